#pragma once
// Helpers of the entry (src/main.cpp).
#include "core/flags.hpp"

namespace core {

// Parses the command line; when it asks for an exit (help, bad flag) writes the
// parser's error line to standard error and the usage text to standard output and
// ends the process with the parser's status. Otherwise returns the flags.
Flags ParseFlagsOrExit(int argc, const char* const* argv);

}  // namespace core
