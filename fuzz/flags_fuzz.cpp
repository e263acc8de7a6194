// The command line: zero-separated arguments after the program name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "core/flags.hpp"
#include "split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"vesperine"};
  // Fields returns at least one string, so empty input still passes one empty argument after the
  // program name.
  for (auto& a : fuzz::Fields(data, size)) args.push_back(std::move(a));
  auto result = core::ParseFlags(args);
  if (!result.exit_code)
    fuzz::Check(result.out.empty() && result.err.empty(), "output without exit");
  // The last argument doubles as boolean text; here only a crash counts, not the result.
  core::ParseBool(args.back());
  return 0;
}
