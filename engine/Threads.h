#pragma once

#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "CompareError.h"

namespace brindlemark {

// Starts a thread that runs `f`. A thread the process or the system cannot give (EAGAIN: a
// limit on threads or memory) is CSystemFailure, so that a run ends with a message instead of
// std::terminate.
template <class F>
std::thread StartThread(F&& f) {
    try {
        return std::thread(std::forward<F>(f));
    } catch (const std::system_error& e) {
        throw CSystemFailure(e.code().value(), "cannot start a thread: " + e.code().message());
    }
}

// Runs `f` on a thread of its own, its future added to `parts`, or here and now where no thread
// can be had: a part of a job that would only have been faster apart.
template <class F>
void RunApartOrHere(std::vector<std::future<void>>& parts, F&& f) {
    try {
        parts.push_back(std::async(std::launch::async, f));
    } catch (const std::system_error&) {
        f();
    }
}

}  // namespace brindlemark
