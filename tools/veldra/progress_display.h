// Per-scale progress lines of a PLU transfer on a terminal's standard error,
// redrawn in place from the job's progress callback. Anything else the
// tool writes to the terminal meanwhile goes through writeAround, which takes
// the lines away and draws them again below the text. A terminal that cannot
// move the cursor (an old Windows console, TERM=dumb) gets plain lines
// instead: a scale's line when it starts, when it ends, and at most about
// once a second between.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console.h"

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
        int printedAcknowledged = -1;  // the state of its last plain line
    };

    void eraseLocked();
    void drawLocked();
    void printChangedLocked();
    std::string lineFor(const Scale& scale) const;

    bool active_;
    std::optional<console::CursorSequences> cursor_;  // while active
    bool inPlace_ = false;
    std::mutex mutex_;
    std::vector<Scale> scales_;  // in the order they first reported
    int drawnLines_ = 0;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace veldra::cli
