#pragma once

#include <windows.h>

#include <atomic>

namespace brindlemark {

// Sleeping until an atomic changes, through WaitOnAddress and WakeByAddress. GCC's std::atomic
// wait and notify have no futex on Windows, and their fallback can lose a wake-up, so that a
// waiter sleeps for ever. Same functions as engine/platform/wait/std/AtomicWait.h.

// Blocks while `atomic` holds `old` (it may return spuriously).
template <class T>
void AtomicWait(const std::atomic<T>& atomic, T old, std::memory_order order) noexcept {
    static_assert(std::atomic<T>::is_always_lock_free && sizeof(std::atomic<T>) == sizeof(T) &&
                  (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
    while (atomic.load(order) == old) {
        ::WaitOnAddress(const_cast<std::atomic<T>*>(&atomic), &old, sizeof(T), INFINITE);
    }
}

// Wakes one thread blocked in AtomicWait on `atomic`.
template <class T>
void AtomicNotifyOne(std::atomic<T>& atomic) noexcept {
    ::WakeByAddressSingle(&atomic);
}

// Wakes every thread blocked in AtomicWait on `atomic`.
template <class T>
void AtomicNotifyAll(std::atomic<T>& atomic) noexcept {
    ::WakeByAddressAll(&atomic);
}

}  // namespace brindlemark
