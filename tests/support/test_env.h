#pragma once
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <exception>
#include <functional>

namespace vz_test {
// How long a test's wait for an effect may take at most: generous, as a run may share a busy
// machine (several sanitized suites at once slow a pass a lot). It catches hangs, not slowness.
constexpr int WAIT_CAP_MS = 60000;

// A build with the address or the thread sanitizer, many times slower than the plain one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Points QSettings at a fresh temporary folder so tests never touch the user's settings.
void PrepareTestEnvironment();
// While set, an exception that leaves an event handler goes to it, as the application's own
// object reports such exceptions, instead of ending the test program (the entry points with
// an application object). Null restores that.
void SetEventExceptionHandler(std::function<void(std::exception const&)> handler);
std::function<void(std::exception const&)> const& GetEventExceptionHandler();
// A per-process scratch folder under the build tree (or the system temp folder).
QString ScratchDir();
// Pages of [data, data + bytes) that the system has provided (written or, on some systems,
// read); -1 when it does not say.
long ResidentPages(void const* data, std::size_t bytes);

// A new empty home for the object's life: HOME and XDG_DATA_HOME point into it, so the per-user
// data location (which the test mode of the standard paths derives from HOME) is new too.
class NewHome
{
public:
    NewHome();
    ~NewHome();
    NewHome(NewHome const&) = delete;
    NewHome& operator=(NewHome const&) = delete;
    QString Path() const { return mDir.path(); }

private:
    QTemporaryDir mDir;
    QByteArray mOldHome;
    QByteArray mOldDataHome;
};
} // namespace vz_test
