// The exception guard around a job's steps. Whatever ends the steps early,
// running out of memory included, prints its message and ends the job there
// (so no log is written unless the writer had finished); nothing leaves the
// guard, so the export always returns to its host.
#pragma once

#include <cstdio>
#include <exception>
#include <utility>

#include "job/console.h"

namespace veldra {

namespace detail {

template <class Ended>
void reportEarlyEnd(const char* message, Ended& ended) noexcept {
    jobPrintf("%s\n", message);
    // What the job does about its early end may need memory itself; if that
    // fails too, the printed message is all the job leaves.
    try {
        ended(message);
    } catch (...) {
    }
}

}  // namespace detail

// Runs `steps`; on an exception prints its message and calls `ended` with it.
template <class Steps, class Ended>
void guardJob(Steps&& steps, Ended&& ended) noexcept {
    try {
        steps();
    } catch (const std::exception& error) {
        detail::reportEarlyEnd(error.what(), ended);
    } catch (...) {
        detail::reportEarlyEnd("unknown exception", ended);
    }
}

template <class Steps>
void guardJob(Steps&& steps) noexcept {
    guardJob(std::forward<Steps>(steps), [](const char*) {});
}

}  // namespace veldra
