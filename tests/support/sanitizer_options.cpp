// Default sanitizer options for every test binary, so the same run works from ctest and by hand.
// The suppression files cover reports inside uninstrumented system libraries only.
#ifndef VZ_TESTS_DIR
#define VZ_TESTS_DIR "."
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VZ_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VZ_LEAK_CHECKED 1
#endif

#ifdef VZ_LEAK_CHECKED
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The leak check at exit stops every thread under a tracer. A thread still tearing itself down
// meanwhile can crash the tracer ("Tracer caught signal 11"), failing a run that leaked nothing.
// Such threads are detached ones that were asked to end and not waited for to the last step:
// the toolkit's threads (its wait returns before the thread has gone), and the OpenMP workers of
// a thread that ended. Every thread notes its id as its routine ends; the exit handler below,
// run after the libraries' own teardown and before the leak check, waits until those are gone
// and every other thread is parked.
constexpr unsigned kEndingSlots = 1024;
std::atomic<pid_t> gEnding[kEndingSlots];
std::atomic<unsigned> gEndingCount{0};

pid_t current_thread_id()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

struct ThreadStart
{
    void* (*routine)(void*);
    void* argument;
};

// Notes the thread as ending when its routine returns, and when pthread_exit or a
// cancellation unwinds it.
struct EndingNote
{
    ~EndingNote() { gEnding[gEndingCount.fetch_add(1) % kEndingSlots].store(current_thread_id()); }
};

void* start_noted_thread(void* data)
{
    ThreadStart const start = *static_cast<ThreadStart*>(data);
    delete static_cast<ThreadStart*>(data);
    // A new thread may have the id of one noted long ago: that one has gone.
    pid_t const self = current_thread_id();
    for (std::atomic<pid_t>& slot : gEnding) {
        pid_t expected = self;
        slot.compare_exchange_strong(expected, 0);
    }
    EndingNote const note;
    return start.routine(start.argument);
}

// The thread's scheduler state ('R' running, 'S' sleeping, ...), or 0 once it has gone.
char thread_state(char const* id)
{
    char path[96];
    std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", id);
    FILE* file = std::fopen(path, "r");
    if (!file)
        return 0;
    char line[512];
    std::size_t const length = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[length] = 0;
    // The name in parentheses may hold anything; the state follows its last ')'.
    char const* end = std::strrchr(line, ')');
    return end && end[1] == ' ' ? end[2] : 0;
}

// One look at the threads: true when none of those noted ending is left and every other
// thread sleeps.
bool threads_settled()
{
    pid_t const self = current_thread_id();
    for (std::atomic<pid_t>& slot : gEnding) {
        pid_t const id = slot.load();
        if (id == 0 || id == self)
            continue;
        char name[16];
        std::snprintf(name, sizeof name, "%d", static_cast<int>(id));
        if (thread_state(name) != 0)
            return false;
        pid_t expected = id;
        slot.compare_exchange_strong(expected, 0);
    }
    bool settled = true;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent const* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == self)
                continue;
            char const state = thread_state(entry->d_name);
            if (state == 'R' || state == 'D')
                settled = false;
        }
        closedir(tasks);
    }
    return settled;
}

// Waits by condition; the cap only keeps a thread that never rests from holding the exit.
void wait_for_ending_threads()
{
    timespec const pause{0, 1000000};
    for (int waited = 0; waited < 20000 && !threads_settled(); ++waited)
        nanosleep(&pause, nullptr);
}

// Registered before main, so it runs after the exit handlers that the libraries register as
// they start their threads, and before the leak check, which the runtime registered first.
__attribute__((constructor)) void wait_for_ending_threads_at_exit()
{
    std::atexit(wait_for_ending_threads);
}

} // namespace
#endif

extern "C" {
__attribute__((used)) char const* __asan_default_options()
{
    return "detect_leaks=1";
}
__attribute__((used)) char const* __lsan_default_options()
{
    return "suppressions=" VZ_TESTS_DIR "/lsan.supp:print_suppressions=0";
}
__attribute__((used)) char const* __ubsan_default_options()
{
    return "suppressions=" VZ_TESTS_DIR "/ubsan.supp:print_stacktrace=1:halt_on_error=1";
}
__attribute__((used)) char const* __tsan_default_options()
{
    return "suppressions=" VZ_TESTS_DIR
           "/tsan.supp:halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1";
}

#ifdef VZ_LEAK_CHECKED
// The OpenGL library unloads its DRI driver when the X display closes, before the leak check at
// exit; the driver's own leaks would then come from an unknown module, past lsan.supp's rule for
// swrast_dri.so. With leak checking, DRI drivers stay mapped until exit; all else unloads as usual.
int dlclose(void* handle)
{
    using Close = int (*)(void*);
    static Close const next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
        std::strstr(map->l_name, "/dri/") && std::strstr(map->l_name, "_dri.so"))
        return 0;
    return next(handle);
}

int pthread_create(pthread_t* thread, pthread_attr_t const* attributes, void* (*routine)(void*),
                   void* argument)
{
    using Create = int (*)(pthread_t*, pthread_attr_t const*, void* (*)(void*), void*);
    static Create const next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    auto* start = new (std::nothrow) ThreadStart{routine, argument};
    if (!start)
        return next(thread, attributes, routine, argument);
    int const result = next(thread, attributes, start_noted_thread, start);
    if (result != 0)
        delete start;
    return result;
}
#endif
}
