/*
 * Runs a callable under GoogleTest's stream capture and returns what it wrote.
 */
#include "support/capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

namespace veldra::test {

std::string captureStdout(const std::function<void()>& body) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    body();
    // Text still held in the C or C++ buffers would miss the capture, so both are flushed before
    // it ends.
    std::fflush(stdout);
    std::cout.flush();
    return testing::internal::GetCapturedStdout();
}

std::string captureStderr(const std::function<void()>& body) {
    std::fflush(stderr);
    testing::internal::CaptureStderr();
    body();
    std::fflush(stderr);
    std::cerr.flush();
    return testing::internal::GetCapturedStderr();
}

}  // namespace veldra::test
