#include <gtest/gtest.h>

#include "logger/logger.hpp"

TEST(Logger, SameInstance) { EXPECT_EQ(&logger::GetLogger(), &logger::GetLogger()); }
