/*
 * Keeps a transfer's frame counts and passes them, on the calling thread, first to the host's
 * callback and then to the current job, skipping whichever is absent. begin must precede the first
 * frameAcknowledged, or the counts continue from the previous transfer.
 */
#include "link/transfer_progress.h"

#include <climits>

#include "job/job_context.h"
#include "link/progress_slot.h"

namespace veldra::link {

namespace {
// Saturates instead of wrapping: with a 32-bit int, 3000000000 becomes 2147483647, not a negative
// count.
int clampedCount(std::size_t count) { return count > INT_MAX ? INT_MAX : static_cast<int>(count); }
}  // namespace

void TransferProgress::begin(std::size_t total) {
    acknowledged_ = 0;
    total_ = total;
    report();
}

void TransferProgress::frameAcknowledged() {
    ++acknowledged_;
    report();
}

void TransferProgress::report() const {
    // Nothing but this load when no host asked for progress.
    const VeldraProgressCallback callback = currentProgressCallback();
    if (callback != nullptr) callback(address_, clampedCount(acknowledged_), clampedCount(total_));
    // The job takes long long, so its counts go unclamped.
    if (const job::JobContext* context = job::currentJob()) {
        context->reportProgress(address_, job::Phase::sending,
                                static_cast<long long>(acknowledged_),
                                static_cast<long long>(total_));
    }
}

void TransferProgress::replyAwaited() const {
    if (const job::JobContext* context = job::currentJob()) {
        context->reportProgress(address_, job::Phase::receiving, 0, 0);
    }
}

}  // namespace veldra::link
