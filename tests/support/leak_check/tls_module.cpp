// A module loaded at run time whose thread-local storage is allocated per thread on first use.
extern "C" __attribute__((visibility("default"))) void vz_hold_in_module_tls(void* block)
{
    static thread_local void* held = nullptr;
    held = block;
    // Keeps the store: the block must stay reachable through this thread's TLS alone.
    asm volatile("" : : "r"(&held) : "memory");
}
