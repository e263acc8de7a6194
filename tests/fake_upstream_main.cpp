// The fake upstream as a program of its own, for the demo mode and the benchmarks:
//   fake_upstream [--port N] [--threads N] [--pieces-per-second R] [--stamped N]
// prints the bound port on its first line and serves until killed. Without --stamped it
// echoes the prompt; with it every answer is N pieces stamped with their write time. Either
// answer comes in the form of the kind the request's path asks as (openai, azure,
// anthropic, gemini).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/fake_upstream.hpp"

int main(int argc, char** argv) {
  unsigned port = 0;
  unsigned threads = 1;
  double per_second = 20;
  size_t stamped = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", argv[i]);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--port")
      port = static_cast<unsigned>(std::strtoul(value(), nullptr, 10));
    else if (arg == "--threads")
      threads = static_cast<unsigned>(std::strtoul(value(), nullptr, 10));
    else if (arg == "--pieces-per-second")
      per_second = std::strtod(value(), nullptr);
    else if (arg == "--stamped")
      stamped = std::strtoul(value(), nullptr, 10);
    else {
      std::fprintf(stderr,
                   "usage: fake_upstream [--port N] [--threads N] [--pieces-per-second R] "
                   "[--stamped N]\n");
      return 2;
    }
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the server threads inherit the mask

  fake::FakeUpstream upstream(static_cast<uint16_t>(port), threads);
  // Built once per kind: thousands of prompts in a second would otherwise wait behind the
  // encoding of every answer's pieces before their requests are even accepted.
  std::vector<fake::Scenario> stamped_answers;
  for (fake::Kind kind : fake::kKinds)
    stamped_answers.push_back(fake::Stamped(stamped, per_second, kind));
  upstream.SetScript([&stamped_answers, per_second, stamped](const fake::RecordedRequest& r) {
    return stamped ? stamped_answers[static_cast<size_t>(r.AskedAs())] : fake::Echo(r, per_second);
  });
  std::printf("%u\n", upstream.Port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
