/*
 * Splits the region text at each '|' and picks fields by position, so "A|B|C|D|E" gives "A-C-D".
 */
#include "utils/region/locate_ip.hpp"

#include <fmt/format.h>

#include <vector>

namespace utils {

std::string LocateIp(const RegionSearcher& searcher, std::string_view ip) {
  auto region = searcher.Search(ip);
  if (!region) return "";
  std::vector<std::string_view> fields;
  std::string_view rest = *region;
  for (size_t bar; (bar = rest.find('|')) != std::string_view::npos; rest.remove_prefix(bar + 1)) {
    fields.push_back(rest.substr(0, bar));
  }
  // The text after the last bar is a field too, so fields[0] exists even when the region is empty.
  fields.push_back(rest);
  if (fields.size() < 4) return std::string(fields[0]);
  return fmt::format("{}-{}-{}", fields[0], fields[2], fields[3]);
}

}  // namespace utils
