// Per-scale progress lines of a PLU transfer on a terminal's standard error,
// redrawn in place from the job's progress callback. Anything else the
// tool writes to the terminal meanwhile goes through writeAround, which takes
// the lines away and draws them again below the text.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace veldra::cli {

class ProgressDisplay {
public:
    // Draws only when `active` (standard error is a terminal); otherwise
    // update does nothing and writeAround just writes.
    explicit ProgressDisplay(bool active);
    ~ProgressDisplay();  // the lines drawn last stay on screen
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    void update(const std::string& scale, int acknowledged, int total);
    void writeAround(int fd, const std::string& text);

private:
    struct Scale {
        std::string address;
        int acknowledged = 0;
        int total = 0;
        std::chrono::steady_clock::time_point started;
        std::chrono::steady_clock::time_point last;
    };

    void eraseLocked();
    void drawLocked();
    std::string lineFor(const Scale& scale) const;

    bool active_;
    std::mutex mutex_;
    std::vector<Scale> scales_;  // in the order they first reported
    int drawnLines_ = 0;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace veldra::cli
