/*
 * Walks the calling thread's stack and writes one line per frame, numbered from 0 at the first
 * frame kept. The dynamic linker supplies the module and symbol of an address, and symbol names
 * are demangled where they can be.
 */
#include "logger/stack_trace.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>

namespace logger {
namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

void AppendSymbol(std::string& out, const char* symbol) {
  int status = 0;
  // __cxa_demangle returns memory from malloc, hence the deleter with free(). A name it refuses,
  // such as a plain C one, is printed as it stands.
  std::unique_ptr<char, FreeDeleter> readable(
      abi::__cxa_demangle(symbol, nullptr, nullptr, &status));
  out += status == 0 && readable ? readable.get() : symbol;
}

}  // namespace

std::string StackTrace(std::size_t skip, std::size_t max_frames) {
  std::array<void*, 128> frames{};
  // The extra one is the frame of StackTrace itself: skip 1 and max_frames 64 ask for 66
  // addresses, and the array caps the request at 128.
  const std::size_t wanted = std::min(frames.size(), skip + 1 + max_frames);
  const int depth = ::backtrace(frames.data(), static_cast<int>(wanted));
  std::string out;
  auto sink = std::back_inserter(out);
  for (std::size_t i = skip + 1; i < static_cast<std::size_t>(std::max(depth, 0)); ++i) {
    const auto pc = reinterpret_cast<std::uintptr_t>(frames[i]);
    fmt::format_to(sink, "{:2}# ", i - skip - 1);
    Dl_info info{};
    if (::dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) {
      fmt::format_to(sink, "0x{:x}\n", pc);
      continue;
    }
    fmt::format_to(sink, "{}+0x{:x}", info.dli_fname,
                   pc - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
    if (info.dli_sname != nullptr) {
      out += ' ';
      AppendSymbol(out, info.dli_sname);
      fmt::format_to(sink, "+0x{:x}", pc - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
    }
    out += '\n';
  }
  return out;
}

}  // namespace logger
