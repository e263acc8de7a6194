#pragma once
// The place of a task's database work in the threads' queue: see turns.hpp.
#include <cstdint>

namespace store::detail {

using Turn = uint64_t;
constexpr Turn kNoTurn = 0;

// Later than every turn handed out before.
Turn NewTurn();

}  // namespace store::detail
