// The built server binary on the command line and at a first start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/default_config_text.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using testsupport::RunProcess;
using testsupport::TempDir;

// Builds the complete expected text, since the tests compare standard output as a whole. Only the
// program name varies.
std::string Usage(const std::string& program) {
  return "Vesperine, Version: 2.0.0\nUSAGE: \n  " + program +
         " [command options]\nOPTIONS:\n"
         "  --config => AppConfig file path (default: config.toml)\n"
         "  --debug => Enable debug mode (default: true, recommend to set false in production "
         "env)\n";
}

// Each run starts in an empty temporary directory, so a configuration file created by mistake
// would be visible there.
TEST(Entry, HelpPrintsUsageAndExitsZero) {
  TempDir dir;
  for (std::string h : {"--help", "-h", "-help", "--h"}) {
    auto r = RunProcess(VESPERINE_BINARY, {VESPERINE_BINARY, h}, dir.path());
    EXPECT_EQ(r.status, 0) << h;
    EXPECT_EQ(r.out, Usage(VESPERINE_BINARY)) << h;
    EXPECT_EQ(r.err, "") << h;
  }
  // The program name is argument zero as invoked.
  auto r = RunProcess(VESPERINE_BINARY, {"vesperine", "--help"}, dir.path());
  EXPECT_EQ(r.out, Usage("vesperine"));
  // Help must end the program before the configuration is loaded, because loading would create the
  // default file.
  EXPECT_FALSE(std::filesystem::exists(dir.file("config.toml")));
}

// Flag errors put the message on standard error and the usage text on standard output, and exit
// with 2. Later failures, such as a bad configuration, exit with 1.
TEST(Entry, UndeclaredFlagExitsTwoWithUsage) {
  TempDir dir;
  auto r = RunProcess(VESPERINE_BINARY, {"vesperine", "-x"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "flag provided but not defined: -x\n");
  EXPECT_EQ(r.out, Usage("vesperine"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("config.toml")));

  // The flag is typed with two dashes but reported with one, as "-debug".
  r = RunProcess(VESPERINE_BINARY, {"vesperine", "--debug=maybe"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "invalid boolean value \"maybe\" for -debug: parse error\n");
  EXPECT_EQ(r.out, Usage("vesperine"));

  // "--config" is the last argument here, so no value is left for it to take.
  r = RunProcess(VESPERINE_BINARY, {"vesperine", "--config"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "flag needs an argument: -config\n");
}

// A fatal line of the standard line logger: "YYYY/MM/DD HH:MM:SS text".
testing::Matcher<std::string> HasFatalLine(const std::string& text) {
  // The leading alternative lets other log lines come first, while the closing "\n$" demands that
  // the fatal line is the last output. The text is inserted as a regular expression without
  // escaping, which one caller uses for its ".*"; special characters in a new text would need
  // escaping.
  return testing::ContainsRegex("(^|\n)[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " +
                                text + "\n$");
}

TEST(Entry, FirstStartWritesDefaultFileThenExitsOne) {
  TempDir dir;
  auto r = RunProcess(VESPERINE_BINARY, {"vesperine"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, testing::HasSubstr("\tLoading config file: config.toml\n"));
  EXPECT_THAT(r.err, testing::HasSubstr("\tcreating new config file: config.toml\n"));
  EXPECT_THAT(r.err, HasFatalLine("invalid DSN: missing the slash separating the database name"));

  const std::string path = dir.file("config.toml");
  ASSERT_TRUE(std::filesystem::exists(path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  std::string text = testsupport::ReadAll(path);
  const std::string marker = "  SecretKey = \"";
  const size_t at = text.find(marker);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string key = text.substr(at + marker.size(), 64);
  EXPECT_THAT(key, testing::MatchesRegex("[0-9a-z]{64}"));
  EXPECT_EQ(text, testsupport::DefaultLayout(key));

  // A second start reads the file (no new one) and ends at the same step.
  r = RunProcess(VESPERINE_BINARY, {"vesperine", "--debug=false"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("creating new config file")));
  EXPECT_THAT(r.err, HasFatalLine("invalid DSN: missing the slash separating the database name"));
  EXPECT_EQ(testsupport::ReadAll(path), text);
}

// A boolean flag takes a value only after "=". The separate "false" is therefore the first
// non-flag argument and ends parsing, so "--config other.toml" has no effect and the default path
// is used.
TEST(Entry, DebugFalseAsTwoArgumentsIgnoresLaterFlags) {
  TempDir dir;
  auto r = RunProcess(VESPERINE_BINARY, {"vesperine", "--debug", "false", "--config", "other.toml"},
                      dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, testing::HasSubstr("\tLoading config file: config.toml\n"));
  EXPECT_TRUE(std::filesystem::exists(dir.file("config.toml")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("other.toml")));
}

// An integer where another type is expected makes decoding fail. The program must then exit
// without replacing the user's file by the defaults.
TEST(Entry, ConfigFlagAndUndecodableFile) {
  TempDir dir;
  testsupport::WriteAll(dir.file("bad.toml"), "Listen = 5\n");
  auto r = RunProcess(VESPERINE_BINARY, {"vesperine", "--config", "bad.toml"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, testing::HasSubstr("\tLoading config file: bad.toml\n"));
  EXPECT_THAT(r.err, HasFatalLine("toml: .*incompatible types.*"));
  EXPECT_EQ(testsupport::ReadAll(dir.file("bad.toml")), "Listen = 5\n");

  // A new file that cannot be written is the file system's error.
  r = RunProcess(VESPERINE_BINARY, {"vesperine", "--config=missing/dir/c.toml"}, dir.path());
  // The parent directories are not created for the new file, so opening it fails and the path
  // appears in the message as it was given.
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasFatalLine("open missing/dir/c.toml: no such file or directory"));
}

}  // namespace
