// The host's progress callback (VeldraSetProgressCallback), read by the
// transfers' progress (transfer_progress.cpp). It is the library's one piece
// of process-wide state; everything else a job needs is its own.
#pragma once

#include <atomic>

#include "VELDRADLL1.h"

namespace veldra::link {

// Constant-initialised, so no start-up order matters; one per module (the
// shared library or the DLL).
inline std::atomic<VeldraProgressCallback> progressCallback{nullptr};

inline void setProgressCallback(VeldraProgressCallback callback) {
    progressCallback.store(callback, std::memory_order_release);
}

// Null when no host registered one: one atomic load per call.
inline VeldraProgressCallback currentProgressCallback() {
    return progressCallback.load(std::memory_order_acquire);
}

}  // namespace veldra::link
