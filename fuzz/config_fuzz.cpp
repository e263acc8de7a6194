// The configuration file: any text either fails with the codec's error or gives a
// record whose written part the writer's layout carries back unchanged. The optional
// tables are read when present and never written, so they are not compared.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "core/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = core::DecodeConfig(text, "fuzz.toml");
  if (!config) return 0;
  auto again = core::DecodeConfig(core::EncodeConfig(*config), "again.toml");
  fuzz::Check(again.has_value(), "a written file does not load");
  again->Upstream = config->Upstream;
  again->Http = config->Http;
  again->Chat = config->Chat;
  again->Redis = config->Redis;
  again->Metrics = config->Metrics;
  fuzz::Check(*again == *config, "a written file loads as another record");
  return 0;
}
