#include <gtest/gtest.h>

#include <QApplication>

#include "support/test_env.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vz_test::PrepareTestEnvironment();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
