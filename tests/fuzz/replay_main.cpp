// Replays a fuzz target's seed corpus once, so the default test run proves every seed still
// passes through the reader without a crash or sanitizer report.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size);
// Weak, so a target that defines no initializer still links; the symbol's address is then null,
// which main tests before calling.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv)
{
    // Runs before the arguments are read, since it gets both by address and may change them.
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path const root(argv[i]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(root)) {
            for (auto const& e : std::filesystem::recursive_directory_iterator(root))
                if (e.is_regular_file())
                    files.push_back(e.path());
        } else if (std::filesystem::is_regular_file(root)) {
            files.push_back(root);
        }
        for (auto const& f : files) {
            std::ifstream in(f, std::ios::binary);
            // The extra parentheses keep this from being parsed as a function declaration. An
            // empty file gives size 0, and data() may then be null.
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
            // The result is ignored: a failing seed shows by ending the process, as a trap does.
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++count;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    // A path that is neither directory nor regular file adds nothing, so a mistyped corpus path
    // fails here instead of passing with nothing run.
    if (count == 0) {
        std::fprintf(stderr, "no seed inputs found: a fuzz target needs a seed corpus\n");
        return 1;
    }
    return 0;
}
