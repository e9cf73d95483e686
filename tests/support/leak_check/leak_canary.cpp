// Exits with blocks held only in a loaded module's thread-local storage (of the main thread and of
// threads still parked) and with blocks nothing holds: the leak check must report the latter only.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using Hold = void (*)(void*);

std::atomic<int> gHolding{0};

// Many blocks, so that a stale copy of one pointer in a register or stack slot cannot hide them all.
__attribute__((noinline)) void leak_blocks()
{
    for (int i = 0; i < 64; ++i) {
        void* volatile block = std::malloc(1234);
        block = nullptr;
        (void)block;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    void* module = dlopen(argv[1], RTLD_NOW);
    if (!module) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 2;
    }
    auto const hold = reinterpret_cast<Hold>(dlsym(module, "vz_hold_in_module_tls"));
    if (!hold)
        return 2;
    hold(std::malloc(4242));
    constexpr int kParked = 16;
    for (int i = 0; i < kParked; ++i) {
        std::thread([hold] {
            hold(std::malloc(4243));
            gHolding.fetch_add(1);
            for (;;)
                pause();
        }).detach();
    }
    while (gHolding.load() < kParked)
        std::this_thread::yield();
    leak_blocks();
    std::fprintf(stderr, "canary exits\n");
    return 0;
}
