#include "SignalStack.h"

#include <csignal>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// One thread's stack: a guard page below it, so that a handler overrunning it
// faults instead of writing over other memory.
class TThreadSignalStack
{
public:
    bool Install()
    {
        if (FMemory)
            return true;
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        void* memory = mmap(nullptr, SignalStackSize + page, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED)
            return false;
        if (mprotect(memory, page, PROT_NONE) != 0) {
            munmap(memory, SignalStackSize + page);
            return false;
        }
        stack_t ss{};
        ss.ss_sp = static_cast<char*>(memory) + page;
        ss.ss_size = SignalStackSize;
        if (sigaltstack(&ss, nullptr) != 0) {
            munmap(memory, SignalStackSize + page);
            return false;
        }
        FMemory = memory;
        FPage = page;
        return true;
    }

    ~TThreadSignalStack()
    {
        if (!FMemory)
            return;
        // Off the stack before it goes; a handler running on it now (none can:
        // the thread is ending normally) would keep it.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        stack_t old{};
        if (sigaltstack(&off, &old) == 0 && !(old.ss_flags & SS_ONSTACK))
            munmap(FMemory, SignalStackSize + FPage);
    }

private:
    void* FMemory = nullptr;
    std::size_t FPage = 0;
};

thread_local TThreadSignalStack GStack;

} // namespace

bool HasSignalStack()
{
    stack_t ss{};
    return sigaltstack(nullptr, &ss) == 0 && !(ss.ss_flags & SS_DISABLE) && ss.ss_size > 0;
}

bool EnsureSignalStack()
{
    if (HasSignalStack())
        return true;
    return GStack.Install();
}
