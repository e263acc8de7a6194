// The counting itself and its text: bucket edges, cumulative counts, the exposition format.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>

#include "metrics/catalogue.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Histogram, BucketsHoldWhatIsAtMostTheirBound) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    std::vector<uint64_t> cumulative;  // for bounds 1 ms, 10 ms
    uint64_t count;
  };
  // Bounds are inclusive: exactly 1 ms falls in the first bucket, one nanosecond more only in the
  // second. Buckets are cumulative, so whatever is in the first is also in the second. At 11 ms
  // both stay at 0 while the count is still 1.
  const std::vector<Case> cases = {
      {0ns, {1, 1}, 1},  {-5ms, {1, 1}, 1},  // a clock that went back counts as no time
      {1ms, {1, 1}, 1},  {1ms + 1ns, {0, 1}, 1},
      {10ms, {0, 1}, 1}, {11ms, {0, 0}, 1},  // only in +Inf
  };
  for (const auto& c : cases) {
    // Bounds are given in seconds, observations as durations; a new histogram for each row keeps
    // the rows apart.
    metrics::Histogram h{0.001, 0.01};
    h.Observe(c.elapsed);
    auto r = h.Read();
    EXPECT_EQ(r.cumulative, c.cumulative) << c.elapsed.count();
    EXPECT_EQ(r.count, c.count) << c.elapsed.count();
  }
  metrics::Histogram h{0.001, 0.01};
  // The values are 0.5, 2, 3 and 1000 ms. One is within 1 ms, three are within 10 ms, and the last
  // raises only count and sum: 0.0005 + 0.002 + 0.003 + 1 = 1.0055 seconds.
  for (std::chrono::nanoseconds d : {500us, 2000us, 3000us, 1000000us}) h.Observe(d);
  auto r = h.Read();
  EXPECT_EQ(r.cumulative, (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(r.count, 4u);
  EXPECT_DOUBLE_EQ(r.sum, 1.0055);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TextFormat, EverySampleFollowsItsDescription) {
  // A catalogue of its own, not the one shared by the process, so exact values can be expected.
  metrics::Catalogue c;
  c.http_connections.Add(3);
  c.chat_sockets.Add(2);
  c.chat_sockets.Add(-1);
  c.prompts_started.Add(5);
  c.prompts_answered.Add(3);
  c.prompts_failed[static_cast<size_t>(metrics::Cause::NoKey)].Add(2);
  c.upstream_piece.Observe(3ms);
  c.db_errors.Add();
  // Readings are values supplied at the time of the scrape. One without a value keeps its TYPE
  // line but gets no sample, so a failed read does not look like zero.
  const std::vector<metrics::Reading> readings = {
      {"vesperine_pool_keys_available", "Keys.", 4.0},
      {"vesperine_unread", "Could not be read.", std::nullopt},
  };
  const std::string text = metrics::RenderText(c, readings);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');

  const auto lines = Lines(text);
  // Whole lines are compared, so a sample with further digits would not pass. Causes that never
  // occurred must still be written, with 0.
  for (const auto& want : {
           "vesperine_http_connections 3",
           "vesperine_chat_sockets 1",
           "vesperine_prompts_started_total 5",
           "vesperine_prompts_answered_total 3",
           "vesperine_prompts_failed_total{cause=\"account\"} 0",
           "vesperine_prompts_failed_total{cause=\"no_key\"} 2",
           "vesperine_prompts_failed_total{cause=\"internal\"} 0",
           "# TYPE vesperine_upstream_piece_seconds histogram",
           "vesperine_upstream_piece_seconds_bucket{le=\"0.001\"} 0",
           "vesperine_upstream_piece_seconds_bucket{le=\"0.005\"} 1",
           "vesperine_upstream_piece_seconds_bucket{le=\"+Inf\"} 1",
           "vesperine_upstream_piece_seconds_sum 0.003",
           "vesperine_upstream_piece_seconds_count 1",
           "vesperine_db_errors_total 1",
           "vesperine_redis_errors_total 0",
           "# TYPE vesperine_pool_keys_available gauge",
           "vesperine_pool_keys_available 4",
           "# TYPE vesperine_unread gauge",
       })
    EXPECT_THAT(lines, testing::Contains(std::string(want)));
  // The leading line break and the trailing blank pick out a sample line; the name alone also
  // occurs in the TYPE line.
  EXPECT_EQ(text.find("\nvesperine_unread "), std::string::npos) << "no value, no sample";
  for (size_t i = 0; i < metrics::kCauses; ++i)
    EXPECT_THAT(text, testing::HasSubstr(
                          "cause=\"" + std::string(metrics::CauseName(metrics::Cause(i))) + "\"}"));

  // Each family is described once, before its samples; a sample is a name, labels maybe,
  // one blank and a number.
  std::set<std::string> described;
  // The family named by the latest TYPE line; samples must belong to it until the next one.
  std::string family;
  for (const auto& line : lines) {
    if (line.starts_with("# HELP ")) continue;
    if (line.starts_with("# TYPE ")) {
      // Skips the seven characters of "# TYPE ", leaving the name and the kind.
      std::istringstream words(line.substr(7));
      std::string name, kind;
      words >> name >> kind;
      EXPECT_THAT(kind, testing::AnyOf("counter", "gauge", "histogram")) << line;
      EXPECT_TRUE(described.insert(name).second) << "described twice: " << line;
      family = name;
      continue;
    }
    // Names consist of lower-case letters and underscores only, so the first other character is
    // the opening brace or the blank before the value.
    const size_t name_end = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz_");
    ASSERT_NE(name_end, std::string::npos) << line;
    const std::string name = line.substr(0, name_end);
    size_t value_at = name_end;
    if (line[name_end] == '{') {
      // Searching for brace and blank together finds the end of the labels. The index stands on
      // the brace, which the checked substring includes, and then moves on to the blank.
      value_at = line.find("} ", name_end);
      ASSERT_NE(value_at, std::string::npos) << line;
      EXPECT_THAT(line.substr(name_end, value_at + 1 - name_end),
                  testing::MatchesRegex("\\{[a-z]+=\"[^\"]*\"\\}"))
          << line;
      ++value_at;
    }
    ASSERT_EQ(line[value_at], ' ') << line;
    const std::string value = line.substr(value_at + 1);
    size_t used = 0;
    if (value != "+Inf") {
      (void)std::stod(value, &used);
      // Parsing stops at the first character that does not fit, so the whole value must have been
      // used; "3x" would use only one character.
      EXPECT_EQ(used, value.size()) << line;
    }
    // A histogram writes its samples under three suffixes of the family name, the other kinds
    // under the name itself.
    EXPECT_TRUE(name == family || name == family + "_bucket" || name == family + "_sum" ||
                name == family + "_count")
        << line << " under " << family;
  }
}

}  // namespace
