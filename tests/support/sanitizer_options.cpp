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
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#endif

extern "C" {
// intercept_tls_get_addr=0: the leak checker's own record of dynamic TLS blocks guesses a block's
// bounds from the 16 bytes before it whenever the block starts 16 bytes into a page; for a block
// from the sanitizer's allocator those bytes are its chunk header, so now and then the check at
// exit scanned a made-up range and crashed ("Tracer caught signal 11"). Without the record those
// blocks are still roots: the loader allocates them, and its allocations are scanned as roots.
__attribute__((used)) char const* __asan_default_options()
{
    return "detect_leaks=1:intercept_tls_get_addr=0";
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
#endif
}
