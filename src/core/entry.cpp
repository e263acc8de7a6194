/*
 * Ends the process for help or a bad flag, flushing the error line before the usage text so they
 * appear in that order.
 */
#include "core/entry.hpp"

#include <cstdio>
#include <cstdlib>

namespace core {

Flags ParseFlagsOrExit(int argc, const char* const* argv) {
  FlagsResult r = ParseFlags(argc, argv);
  if (r.exit_code) {
    std::fwrite(r.err.data(), 1, r.err.size(), stderr);
    std::fflush(stderr);
    std::fwrite(r.out.data(), 1, r.out.size(), stdout);
    std::fflush(stdout);
    std::exit(*r.exit_code);
  }
  return r.flags;
}

}  // namespace core
