// A job's request to stop, seen by every link wait of its scales' clients.
// Owned by the job and outliving its clients; clients only read it.
#pragma once

#include <atomic>

namespace veldra::link {

class CancelToken {
public:
    CancelToken() = default;
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    // Safe from any thread, any number of times.
    void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }
    bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> cancelled_{false};
};

}  // namespace veldra::link
