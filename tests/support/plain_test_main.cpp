/*
 * Prepares the test environment, then runs the linked GoogleTest tests without an application
 * object.
 */
#include <gtest/gtest.h>

#include "support/test_env.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    vz_test::PrepareTestEnvironment();
    return RUN_ALL_TESTS();
}
