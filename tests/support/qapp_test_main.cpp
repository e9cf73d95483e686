#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/qt/resident_libraries.h"
#include "support/test_env.h"

namespace {

// Hands an exception that leaves an event handler to the test's handler, when one is set.
class TestApplication : public QApplication
{
public:
    TestApplication(int& argc, char** argv)
        : QApplication(argc, argv)
    {}

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!vz_test::GetEventExceptionHandler())
            return QApplication::notify(receiver, event);
        try {
            return QApplication::notify(receiver, event);
        } catch (std::exception const& e) {
            vz_test::GetEventExceptionHandler()(e);
            return false;
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Listing the tests needs no application object (and no display).
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
#ifndef VZ_TEST_GL
    // Widget tests never need a real display; GL tests do and run under the test X server.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#else
    // Without a display the application object would abort; say why instead.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "GL tests need an X display: run them through ./test.sh (Xvfb).\n");
        return 1;
    }
#endif
    ::testing::InitGoogleTest(&argc, argv);
    vz_test::PrepareTestEnvironment();
    TestApplication app(argc, argv);
    int const status = RUN_ALL_TESTS();
#ifdef VZ_TEST_GL
    keep_loaded_libraries_resident();
#endif
    return status;
}
