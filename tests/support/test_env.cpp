/*
 * Isolates a test process from the user's settings and home folder, and holds the event exception
 * handler and a memory probe that tests share. One scratch folder, created by the first ScratchDir
 * call, is the parent of the settings folder and of each NewHome folder. PrepareTestEnvironment
 * changes process-wide state and has to run before any QSettings object is built, since existing
 * ones keep their paths.
 */
#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vz_test {

namespace {
std::function<void(std::exception const&)>& event_exception_handler()
{
    // A function-local static is built at first use, so setting a handler does not depend on the
    // initialisation order of other globals.
    static std::function<void(std::exception const&)> handler;
    return handler;
}
} // namespace

void SetEventExceptionHandler(std::function<void(std::exception const&)> handler)
{
    event_exception_handler() = std::move(handler);
}

std::function<void(std::exception const&)> const& GetEventExceptionHandler()
{
    return event_exception_handler();
}

long ResidentPages(void const* data, std::size_t bytes)
{
    long const page = sysconf(_SC_PAGESIZE);
    // mincore needs a page-aligned start, so the range grows down to its page. With 4096-byte
    // pages, 4096 bytes at address 4100 become 4096 to 8196, which touches 2 pages and needs 2 map
    // entries.
    auto const begin = reinterpret_cast<std::uintptr_t>(data) / page * page;
    auto const end = reinterpret_cast<std::uintptr_t>(data) + bytes;
    std::vector<unsigned char> map((end - begin + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, map.data()) != 0)
        return -1;
    // Only the lowest bit of a map entry tells whether the page is resident; the other bits are
    // reserved.
    return static_cast<long>(std::count_if(map.begin(), map.end(), [](unsigned char m) { return m & 1; }));
}

QString ScratchDir()
{
    // A static object, not a leaked pointer: its destructor removes the folder when the
    // process ends, so test runs leave nothing in the temporary folder.
    static QTemporaryDir dir([] {
        QString base = qEnvironmentVariable("VZ_TEST_TMP");
        if (base.isEmpty())
            base = QDir::tempPath();
        // QTemporaryDir creates only the last folder of its template, so the base has to exist
        // first.
        QDir().mkpath(base);
        return base + "/vz-XXXXXX";
    }());
    return dir.path();
}

void PrepareTestEnvironment()
{
    const QString settings = ScratchDir() + "/settings";
    QDir().mkpath(settings);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings);
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, settings + "/system");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings);
    QStandardPaths::setTestModeEnabled(true);
    // No test ever reaches a real hand-tracking service: a client built without its own server
    // goes to a closed loopback port.
    if (qEnvironmentVariableIsEmpty("VZ_HAND_TRACKING_URL"))
        qputenv("VZ_HAND_TRACKING_URL", "ws://127.0.0.1:9/v2.json");
    QCoreApplication::setOrganizationName("VantuTest");
    QCoreApplication::setApplicationName("VantuZezuverTest");
}

NewHome::NewHome()
    : mDir(ScratchDir() + "/home-XXXXXX")
    , mOldHome(qgetenv("HOME"))
    , mOldDataHome(qgetenv("XDG_DATA_HOME"))
{
    // The member initialisers have already saved the old values, so the destructor can put them
    // back.
    qputenv("HOME", mDir.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (mDir.path() + "/.local/share").toLocal8Bit());
}

NewHome::~NewHome()
{
    qputenv("HOME", mOldHome);
    qputenv("XDG_DATA_HOME", mOldDataHome);
}

} // namespace vz_test
