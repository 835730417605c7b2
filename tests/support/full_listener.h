// A scale address whose connects never complete, for tests of what stops a
// connect early.
#pragma once

#include <string>
#include <vector>

namespace veldra::test {

// A listener on port 2000 of a fresh loopback address whose accept queue is
// full: the system drops further connection attempts, so a connect to it
// waits (it would end only after the system's SYN retries, minutes later).
class FullListener {
public:
    FullListener();
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    bool ok() const { return listener_ >= 0; }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    int listener_ = -1;
    std::vector<int> fillers_;
};

}  // namespace veldra::test
