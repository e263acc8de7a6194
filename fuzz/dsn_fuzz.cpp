// The database connection text and the durations its options carry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "store/mysql/dsn.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto dsn = store::ParseDsn(text); !dsn)
    fuzz::Check(dsn.error().starts_with("invalid DSN: "), "an error without its prefix");
  store::ParseDuration(text);
  return 0;
}
