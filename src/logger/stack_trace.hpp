#pragma once
// The calling thread's stack as text, one line per frame: " N# module+0xOFFSET", followed by
// the symbol and the offset into it when the dynamic linker knows one. Frames are not
// resolved against debug information in the process: a resolver state costs megabytes
// per thread. `addr2line -Cfipe MODULE OFFSET` resolves a frame afterwards (the offset is
// a return address: the call is just before it).
#include <cstddef>
#include <string>

namespace logger {

// Leaves out the frame of StackTrace itself and the skip frames above it; every line ends
// with a line feed.
std::string StackTrace(std::size_t skip, std::size_t max_frames);

}  // namespace logger
