#pragma once

#include <atomic>

namespace brindlemark {

// Sleeping until an atomic changes, through the standard library's wait and notify, which Linux
// serves with futexes. The other builds have an AtomicWait.h of their own with the same three
// functions (engine/platform/CMakeLists.txt picks one).

// Blocks while `atomic` holds `old` (it may return spuriously, as std::atomic::wait may not).
template <class T>
void AtomicWait(const std::atomic<T>& atomic, T old, std::memory_order order) noexcept {
    atomic.wait(old, order);
}

// Wakes one thread blocked in AtomicWait on `atomic`.
template <class T>
void AtomicNotifyOne(std::atomic<T>& atomic) noexcept {
    atomic.notify_one();
}

// Wakes every thread blocked in AtomicWait on `atomic`.
template <class T>
void AtomicNotifyAll(std::atomic<T>& atomic) noexcept {
    atomic.notify_all();
}

}  // namespace brindlemark
