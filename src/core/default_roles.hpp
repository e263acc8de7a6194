#pragma once
#include <vector>

#include "store/vo/records.hpp"

// The seventeen roles seeded into an empty role table, in display order; a fresh list per call.
std::vector<vo::ChatRole> getDefaultChatRole();
