/*
 * Keeps one entry per scale and shows transfer progress on standard error, with all entries
 * guarded by one mutex. An update stores the new counts first and only then decides whether to
 * show them, so a held-back count still appears in the next output. With cursor control the whole
 * block is erased and drawn again; without it, only scales whose count changed are printed. The
 * methods ending in Locked expect the caller to hold the mutex.
 */
#include "progress_display.h"

#include <cstdio>

#include "console.h"

namespace veldra::cli {

namespace {

// Redraws are bounded to this rate, plain lines to the slower one; a scale
// that starts or finishes is drawn at once.
constexpr std::chrono::milliseconds kRedrawInterval{100};
constexpr std::chrono::milliseconds kPlainLineInterval{1000};

}  // namespace

ProgressDisplay::ProgressDisplay(bool active) : active_(active) {
    if (!active_) return;
    cursor_.emplace(console::kStderr);
    inPlace_ = cursor_->enabled();
}

// The body runs before cursor_ is destroyed, so the last output still has cursor control. Without
// cursor control, this prints the counts that the interval held back.
ProgressDisplay::~ProgressDisplay() {
    if (!active_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (inPlace_) {
        drawLocked();
    } else {
        printChangedLocked();
    }
}

void ProgressDisplay::update(const std::string& scale, int acknowledged, int total) {
    if (!active_) return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    Scale* entry = nullptr;
    for (Scale& known : scales_) {
        if (known.address == scale) entry = &known;
    }
    bool milestone = acknowledged == 0 || acknowledged == total;
    if (entry == nullptr) {
        // printedAcknowledged is left at its default of -1, so a scale still at 0 counts as
        // changed and gets its first plain line.
        scales_.push_back({scale, 0, total, now, now});
        entry = &scales_.back();
        milestone = true;
    }
    // A report of 0 restarts the clock, so time spent before it does not lower the frame rate.
    if (acknowledged == 0) entry->started = now;
    entry->acknowledged = acknowledged;
    entry->total = total;
    entry->last = now;
    if (!inPlace_) {
        if (milestone || now - lastDraw_ >= kPlainLineInterval) {
            printChangedLocked();
            lastDraw_ = now;
        }
        return;
    }
    if (milestone || now - lastDraw_ >= kRedrawInterval) {
        eraseLocked();
        drawLocked();
        lastDraw_ = now;
    }
}

void ProgressDisplay::writeAround(int fd, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Text bound for a file or pipe does not disturb the screen, so the lines can stay.
    const bool onTerminal = inPlace_ && console::isTerminal(fd);
    if (onTerminal) eraseLocked();
    console::writeAll(fd, text.data(), text.size());
    if (onTerminal) drawLocked();
}

void ProgressDisplay::eraseLocked() {
    // Terminals commonly treat a cursor-up count of 0 as 1, which would wipe a row that is not
    // part of the block.
    if (drawnLines_ == 0) return;
    // Up to the first progress line, then clear to the end of the screen.
    const std::string erase = "\x1b[" + std::to_string(drawnLines_) + "A\r\x1b[J";
    console::writeAll(console::kStderr, erase.data(), erase.size());
    drawnLines_ = 0;
}

void ProgressDisplay::drawLocked() {
    // A second block on top of a drawn one would leave the first out of reach of the next erase.
    if (!inPlace_ || drawnLines_ > 0 || scales_.empty()) return;
    std::string block;
    for (const Scale& scale : scales_) block += lineFor(scale) + "\n";
    console::writeAll(console::kStderr, block.data(), block.size());
    drawnLines_ = static_cast<int>(scales_.size());
}

void ProgressDisplay::printChangedLocked() {
    std::string lines;
    for (Scale& scale : scales_) {
        if (scale.printedAcknowledged == scale.acknowledged) continue;
        lines += lineFor(scale) + "\n";
        scale.printedAcknowledged = scale.acknowledged;
    }
    console::writeAll(console::kStderr, lines.data(), lines.size());
}

std::string ProgressDisplay::lineFor(const Scale& scale) const {
    const double seconds = std::chrono::duration<double>(scale.last - scale.started).count();
    // 100LL widens the product before it can overflow an int. The division truncates, so 199 of
    // 200 shows 99%; a total of 0 shows 100%.
    const int percent =
        scale.total > 0 ? static_cast<int>(100LL * scale.acknowledged / scale.total) : 100;
    const double rate = seconds > 0 ? scale.acknowledged / seconds : 0.0;
    char line[160];
    std::snprintf(line, sizeof line, "%-15s %6d/%-6d frames %3d%%  %8.1f frames/s  %6.1f s",
                  scale.address.c_str(), scale.acknowledged, scale.total, percent, rate, seconds);
    return line;
}

}  // namespace veldra::cli
