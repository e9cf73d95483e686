// The leak check of sanitizer builds, as the test binaries and the application are configured:
// what nothing holds is reported; what a loaded module's thread-local storage holds is not, also
// for threads still running at exit.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct CanaryRun
{
    int status = -1;
    std::string output;
};

CanaryRun run_canary()
{
    CanaryRun run;
    std::string const command = std::string("'") + VZ_LEAK_CANARY + "' '" + VZ_TLS_MODULE + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, got);
    run.status = pclose(pipe);
    return run;
}

TEST(LeakCheck, ReportsWhatNothingHoldsAndNotWhatModuleTlsHolds)
{
    // Several runs: the heap's layout differs from run to run.
    for (int attempt = 0; attempt < 5; ++attempt) {
        CanaryRun const run = run_canary();
        SCOPED_TRACE(run.output);
        ASSERT_NE(run.output.find("canary exits"), std::string::npos);
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_NE(WEXITSTATUS(run.status), 0);
        EXPECT_NE(run.output.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos);
        // Every report is of the 1234-byte blocks (reports of one stack add up).
        int reports = 0;
        for (std::size_t at = run.output.find(" leak of "); at != std::string::npos;
             at = run.output.find(" leak of ", at + 1), ++reports) {
            long bytes = 0;
            long objects = 0;
            ASSERT_EQ(
                std::sscanf(run.output.c_str() + at, " leak of %ld byte(s) in %ld object", &bytes, &objects),
                2);
            EXPECT_EQ(bytes, 1234 * objects) << run.output.substr(at, 60);
        }
        EXPECT_GE(reports, 1);
        EXPECT_EQ(run.output.find("LeakSanitizer has encountered a fatal error"), std::string::npos);
        if (HasFailure())
            return;
    }
}

} // namespace
