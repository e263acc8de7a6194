# The heavy library headers parsed once per target instead of once per file: Asio's
# coroutines, Beast and the JSON and formatting libraries dominate every build.
set(VESPERINE_PCH_HEADERS
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/use_awaitable.hpp>
  <boost/asio/io_context.hpp> <boost/asio/strand.hpp> <boost/asio/post.hpp>
  <boost/beast/core.hpp> <boost/beast/http.hpp> <boost/beast/websocket.hpp>
  <boost/describe.hpp> <boost/mp11/algorithm.hpp> <nlohmann/json.hpp> <fmt/format.h>
  <expected> <string> <vector> <map> <memory> <functional> <optional>)
target_precompile_headers(vesperine_lib PRIVATE ${VESPERINE_PCH_HEADERS})
