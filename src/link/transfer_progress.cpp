#include "link/transfer_progress.h"

#include <climits>

#include "link/progress_slot.h"

namespace veldra::link {

namespace {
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
}

}  // namespace veldra::link
