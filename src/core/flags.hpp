#pragma once
// The command line of the entry: flags `config` and `debug`, parsed with
// the rules of Go's flag package, and the usage text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Values set by the command line.
struct Flags {
  std::string configFile = "config.toml";  // flag `config`
  bool debugMode = true;                   // flag `debug`
};

// What parsing yields. When `exit_code` is set the process must end with that status
// after writing `err` to standard error and then `out` to standard output; otherwise
// `out` and `err` are empty and `flags` holds the parsed values.
struct FlagsResult {
  Flags flags;
  std::vector<std::string> rest;  // the arguments after parsing stopped (ignored)
  std::optional<int> exit_code;
  std::string out;
  std::string err;
};

// The usage text with `program` (argument zero) in place of %s.
std::string UsageText(std::string_view program);

// Go's strconv.ParseBool: 1 t T TRUE true True 0 f F FALSE false False.
std::optional<bool> ParseBool(std::string_view text);

// Parses the arguments after the program name; args[0] is the program name.
FlagsResult ParseFlags(const std::vector<std::string>& args);
FlagsResult ParseFlags(int argc, const char* const* argv);

}  // namespace core
