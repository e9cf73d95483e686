// Runs without any application object (see no_application.cmake).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>

#include "common/qt/qt_helpers.h"

namespace {

TEST(NoApplicationTest, IsGuiThreadIsFalseWithoutAnApplication)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_FALSE(is_gui_thread());
    // Starts true so that false can only come from the worker's call; join() returns before the
    // value is read, so there is no race.
    bool onWorker = true;
    std::thread worker([&] { onWorker = is_gui_thread(); });
    worker.join();
    EXPECT_FALSE(onWorker);
}

} // namespace
