#pragma once
// How many cores this process may really use: its CPU affinity mask, capped by the cgroup's CPU
// quota when one is set. The machine's count says nothing when the process is pinned or in a
// container, and a thread per machine core then only contends.
namespace utils {

unsigned UsableCores();

}  // namespace utils
