#include "utils/cpu.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace utils {
namespace {

std::optional<unsigned> AffinityCores() {
  // Masks of machines with more than 1024 CPUs need a larger set.
  for (int cpus = 1024; cpus <= 1 << 16; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return std::nullopt;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const bool ok = sched_getaffinity(0, size, set) == 0;
    const int count = ok ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (ok) return count > 0 ? std::optional<unsigned>(count) : std::nullopt;
    if (errno != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

// Whole cores the quota allows, rounded up; none when there is no quota.
std::optional<unsigned> QuotaCores(double quota, double period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  return static_cast<unsigned>(std::max(1.0, std::ceil(quota / period)));
}

std::optional<unsigned> CgroupCores() {
  // cgroup v2: "max 100000" or "<quota> <period>".
  if (std::ifstream v2("/sys/fs/cgroup/cpu.max"); v2) {
    std::string quota;
    double period = 0;
    if (v2 >> quota >> period && quota != "max") {
      try {
        return QuotaCores(std::stod(quota), period);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
  // cgroup v1: a quota of -1 means none.
  std::ifstream quota_file("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
  std::ifstream period_file("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
  double quota = 0, period = 0;
  if (quota_file >> quota && period_file >> period) return QuotaCores(quota, period);
  return std::nullopt;
}

}  // namespace

unsigned UsableCores() {
  unsigned cores = AffinityCores().value_or(std::max(1u, std::thread::hardware_concurrency()));
  if (auto quota = CgroupCores()) cores = std::min(cores, *quota);
  return std::max(1u, cores);
}

}  // namespace utils
