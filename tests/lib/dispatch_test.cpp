#include <gtest/gtest.h>

#include "lib/dispatch.hpp"
#include "support/test_app.hpp"

using namespace tidemoor;
using tidemoor::testing::TestApp;

TEST(Dispatch, AppVersion) {
    TestApp app;
    EXPECT_EQ(app.call_ok("app_version"), "0.31.0");
}
