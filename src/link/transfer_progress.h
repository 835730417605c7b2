// One PLU transfer's progress, for the host's progress callback and the
// job's own progress sink: which scale, how many data frames it has
// acknowledged of how many.
#pragma once

#include <cstddef>

namespace veldra::link {

class TransferProgress {
public:
    // The scale's IP list entry; it outlives the transfer (the dispatch owns it).
    void setAddress(const char* address) { address_ = address; }
    // The transfer's data frames are about to be sent: reports 0 of `total`.
    void begin(std::size_t total);
    // One more data frame acknowledged.
    void frameAcknowledged();
    // The request is out; the scale's answer is awaited (the job's progress
    // only: the process's callback counts transfers alone).
    void replyAwaited() const;

private:
    void report() const;

    const char* address_ = "";
    std::size_t acknowledged_ = 0;
    std::size_t total_ = 0;
};

}  // namespace veldra::link
