#include "updater/utils.h"

#include <gtest/gtest.h>

using namespace vardel;

TEST(StripLastChar, Cases) { EXPECT_EQ(StripLastChar("2.0/"), "2.0"); }
