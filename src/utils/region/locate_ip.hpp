#pragma once
#include <string>
#include <string_view>

#include "utils/region/searcher.hpp"

namespace utils {

// The place recorded for a login: country-province-city from the five-field region
// text, the first field of a shorter text, empty when the address is not found.
std::string LocateIp(const RegionSearcher& searcher, std::string_view ip);

}  // namespace utils
