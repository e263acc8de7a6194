/*
 * Checks how command-line arguments become settings, an exit code and leftover arguments. The
 * Parse helper puts a program name in front and hands the list to core::ParseFlags, whose result
 * the tests inspect. An empty exit code means that the program may start; 0 stands for help and 2
 * for a bad flag, both with the usage text in the output. Flags are read from left to right, so an
 * earlier one decides what happens to those after it, and reading ends at the first argument that
 * is not a flag.
 */
#include "core/flags.hpp"

#include <gtest/gtest.h>

namespace {

// Matches the name that Parse puts in front, so it can be compared with the output of any parse
// made through that helper.
const std::string kUsage =
    "Vesperine, Version: 2.0.0\nUSAGE: \n  prog [command options]\nOPTIONS:\n"
    "  --config => AppConfig file path (default: config.toml)\n"
    "  --debug => Enable debug mode (default: true, recommend to set false in production env)\n";

// Argument zero is the program name and is not parsed as a flag, so the tests can list just the
// arguments that matter.
core::FlagsResult Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "prog");
  return core::ParseFlags(args);
}

TEST(Flags, Defaults) {
  auto r = Parse({});
  EXPECT_FALSE(r.exit_code);
  EXPECT_EQ(r.flags.configFile, "config.toml");
  EXPECT_TRUE(r.flags.debugMode);
  EXPECT_TRUE(r.rest.empty());
}

TEST(Flags, UsageText) { EXPECT_EQ(core::UsageText("prog"), kUsage); }

// One dash or two, and "=" or a separate argument, are equivalent for a flag that takes text.
TEST(Flags, OneOrTwoDashesEqualsOrNextArgument) {
  for (auto args : std::vector<std::vector<std::string>>{{"-config", "a.toml"},
                                                         {"--config", "a.toml"},
                                                         {"-config=a.toml"},
                                                         {"--config=a.toml"}}) {
    auto r = Parse(args);
    ASSERT_FALSE(r.exit_code) << args[0];
    EXPECT_EQ(r.flags.configFile, "a.toml") << args[0];
  }
  // The next argument is taken as the value even when it looks like a flag.
  auto r = Parse({"--config", "--debug=false"});
  EXPECT_EQ(r.flags.configFile, "--debug=false");
  // Debug mode stays on because "--debug=false" was used up as the file name and was not read as a
  // flag.
  EXPECT_TRUE(r.flags.debugMode);
  // An empty value joined by '=' is a value.
  EXPECT_EQ(Parse({"--config="}).flags.configFile, "");
  // The last occurrence wins.
  EXPECT_EQ(Parse({"--config=a", "-config", "b"}).flags.configFile, "b");
}

// The true spellings are tried after "--debug=false". As true is the default, a value that was
// ignored would otherwise pass unnoticed.
TEST(Flags, BooleanValues) {
  for (std::string v : {"1", "t", "T", "TRUE", "true", "True"}) {
    auto r = Parse({"--debug=false", "--debug=" + v});
    ASSERT_FALSE(r.exit_code) << v;
    EXPECT_TRUE(r.flags.debugMode) << v;
  }
  for (std::string v : {"0", "f", "F", "FALSE", "false", "False"}) {
    auto r = Parse({"-debug=" + v});
    ASSERT_FALSE(r.exit_code) << v;
    EXPECT_FALSE(r.flags.debugMode) << v;
  }
  // The bare flag sets true, and does so even over an earlier false.
  EXPECT_TRUE(Parse({"--debug=false", "-debug"}).flags.debugMode);
}

// "--debug" takes no separate value, so it means true and "false" ends the parsing. Everything
// from there on is left over, which is why the undeclared "--nope" raises no error.
TEST(Flags, DebugFalseAsTwoArgumentsStopsTheParser) {
  auto r = Parse({"--debug", "false", "--config", "x.toml", "--nope"});
  ASSERT_FALSE(r.exit_code);
  EXPECT_TRUE(r.flags.debugMode);
  EXPECT_EQ(r.flags.configFile, "config.toml");
  EXPECT_EQ(r.rest, (std::vector<std::string>{"false", "--config", "x.toml", "--nope"}));
}

// The argument that stops the parser stays in the rest, as "serve" does here, whereas a lone "--"
// is consumed.
TEST(Flags, StopsAtNonFlagAndAfterLoneDoubleDash) {
  auto r = Parse({"--config=a", "serve", "--config=b"});
  EXPECT_EQ(r.flags.configFile, "a");
  EXPECT_EQ(r.rest, (std::vector<std::string>{"serve", "--config=b"}));

  r = Parse({"--", "--config=b"});
  ASSERT_FALSE(r.exit_code);
  EXPECT_EQ(r.flags.configFile, "config.toml");
  EXPECT_EQ(r.rest, (std::vector<std::string>{"--config=b"}));

  // A lone "-" is not a flag.
  r = Parse({"-", "--config=b"});
  EXPECT_EQ(r.flags.configFile, "config.toml");
  EXPECT_EQ(r.rest, (std::vector<std::string>{"-", "--config=b"}));
}

// Help ends parsing at once, so the undeclared "--nope" behind it is not reported. A value, as in
// "-help=x", is ignored.
TEST(Flags, Help) {
  for (std::string h : {"-h", "--h", "-help", "--help", "-help=x"}) {
    auto r = Parse({h, "--nope"});
    ASSERT_TRUE(r.exit_code) << h;
    EXPECT_EQ(*r.exit_code, 0) << h;
    EXPECT_EQ(r.out, kUsage) << h;
    EXPECT_EQ(r.err, "") << h;
  }
  // Flags before the help flag are parsed; a bad one fails first.
  auto r = Parse({"--x", "--help"});
  // "--x" is reached first and ends the parse with 2, so the help flag behind it is not seen.
  EXPECT_EQ(*r.exit_code, 2);
}

// Undeclared and badly valued flags are reported with one dash however they were typed, so
// "--nope=1" becomes "-nope". A syntax error repeats the argument unchanged, because no flag name
// could be read from it.
TEST(Flags, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {{"-x"}, "flag provided but not defined: -x\n"},
           {{"--nope=1"}, "flag provided but not defined: -nope\n"},
           {{"--debug=x"}, "invalid boolean value \"x\" for -debug: parse error\n"},
           {{"-debug=yes"}, "invalid boolean value \"yes\" for -debug: parse error\n"},
           {{"--debug="}, "invalid boolean value \"\" for -debug: parse error\n"},
           {{"--config"}, "flag needs an argument: -config\n"},
           {{"-config=a", "-config"}, "flag needs an argument: -config\n"},
           {{"---x"}, "bad flag syntax: ---x\n"},
           {{"-=x"}, "bad flag syntax: -=x\n"},
       }) {
    auto r = Parse(c.args);
    // Must stop the test when it fails, since the next check dereferences the optional.
    ASSERT_TRUE(r.exit_code) << c.args[0];
    EXPECT_EQ(*r.exit_code, 2) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, kUsage);
  }
}

// Mixed spellings such as "tRUE" are rejected. An unreadable value gives nullopt and not false,
// which lets the parser report it instead of silently switching the flag off.
TEST(Flags, ParseBoolLikeGo) {
  EXPECT_EQ(core::ParseBool("True"), true);
  EXPECT_EQ(core::ParseBool("F"), false);
  EXPECT_EQ(core::ParseBool("tRUE"), std::nullopt);
  EXPECT_EQ(core::ParseBool("yes"), std::nullopt);
  EXPECT_EQ(core::ParseBool(""), std::nullopt);
}

TEST(Flags, ArgvOverload) {
  const char* argv[] = {"prog", "--config", "c.toml", "--debug=0"};
  // The count includes the program name, so the three real arguments are given as 4.
  auto r = core::ParseFlags(4, argv);
  EXPECT_EQ(r.flags.configFile, "c.toml");
  EXPECT_FALSE(r.flags.debugMode);
}

}  // namespace
