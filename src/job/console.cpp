/*
 * Formats a job's printf-style output and sends it to the current job's line sink when there is
 * one, otherwise to stdout or stderr. Both entry points hand their argument list to print, which
 * picks the route anew for each call.
 */
#include "job/console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "job/job_context.h"

namespace veldra {

namespace {

// Most lines fit here, so a sink needs no allocation for them.
constexpr int kLineRoom = 512;

void toSink(job::JobContext& context, job::Stream stream, const char* format,
            std::va_list arguments) noexcept {
    char room[kLineRoom];
    std::va_list again;
    // The first vsnprintf uses up `arguments`, so the second pass over a long line needs its own
    // copy, which must be ended on each way out.
    va_copy(again, arguments);
    const int length = std::vsnprintf(room, sizeof room, format, arguments);
    if (length < 0) {
        va_end(again);
        return;
    }
    // vsnprintf returns the full length without the terminator: 511 characters just fit the room
    // of 512, while 512 would lose the last one and so take the second pass.
    if (length < kLineRoom) {
        context.writeConsole(stream, room, static_cast<std::size_t>(length));
    } else {
        try {
            std::vector<char> text(static_cast<std::size_t>(length) + 1);
            std::vsnprintf(text.data(), text.size(), format, again);
            context.writeConsole(stream, text.data(), static_cast<std::size_t>(length));
        } catch (...) {
            // No memory for a long line: its first part is better than none.
            context.writeConsole(stream, room, kLineRoom - 1);
        }
    }
    va_end(again);
}

void print(job::Stream stream, const char* format, std::va_list arguments) noexcept {
    job::JobContext* context = job::currentJob();
    if (context != nullptr && context->hasLineSink()) {
        toSink(*context, stream, format, arguments);
    } else {
        std::vfprintf(stream == job::Stream::out ? stdout : stderr, format, arguments);
    }
}

}  // namespace

void jobPrintf(const char* format, ...) noexcept {
    std::va_list arguments;
    va_start(arguments, format);
    print(job::Stream::out, format, arguments);
    va_end(arguments);
}

void jobErrorPrintf(const char* format, ...) noexcept {
    std::va_list arguments;
    va_start(arguments, format);
    print(job::Stream::err, format, arguments);
    va_end(arguments);
}

}  // namespace veldra
