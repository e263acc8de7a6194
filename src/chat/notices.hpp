#pragma once
// The fixed texts the chat socket shows the user: those of the one table of texts.
#include "types/texts.hpp"

namespace chat::notice {

using namespace types::text;

}  // namespace chat::notice
