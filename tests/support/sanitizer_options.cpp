// Default sanitizer options for every test binary, so the same run works from ctest and by hand.
// The suppression files cover reports inside uninstrumented system libraries only.
#ifndef VZ_TESTS_DIR
#define VZ_TESTS_DIR "."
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
}
