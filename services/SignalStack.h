#pragma once

// The alternate signal stacks of our threads. A fatal signal's handler runs on
// the stack of the thread that faulted; after a stack overflow that stack has
// no room left, and without a stack of its own the handler never runs and the
// process ends without a report. Every thread the programs start calls
// EnsureSignalStack first thing (TWThread does; jobs for the thread pool are
// wrapped in WithSignalStack).

#include <cstddef>
#include <utility>

// Bytes of each thread's signal stack: the crash report (stack walk with
// symbols, system and module lists) is built on it.
inline constexpr std::size_t SignalStackSize = 512 * 1024;

// Gives the calling thread an alternate signal stack of its own, unless it has
// one already; it is released when the thread ends. False when the system
// refused it.
bool EnsureSignalStack();
// Whether the calling thread has an alternate signal stack.
bool HasSignalStack();

// A job for a thread pool that first gives its thread a signal stack.
template <class F> auto WithSignalStack(F job)
{
    return [job = std::move(job)]() mutable {
        EnsureSignalStack();
        return job();
    };
}
