// The library's fixed directories, relative to the process's current
// directory: hosts put the configuration and read the logs and report data
// there, so the texts never change.
#pragma once

#include <cstddef>

namespace veldra {

// The configuration files, written by the host.
inline constexpr char kConfigDirectory[] = "./dll_config_files/";
// One job log file per job name; the host creates the directory.
inline constexpr char kLogDirectory[] = "./log_files/";
// The report data files; the report job creates the directory when missing.
inline constexpr char kReportDirectory[] = "./report_data";

// A directory and a file name joined at compile time, so that every path
// under a fixed directory spells the directory through its constant.
template <std::size_t N>
struct JoinedPath {
    char text[N] = {};
};

template <std::size_t D, std::size_t F>
constexpr JoinedPath<D + F - 1> joinPath(const char (&directory)[D], const char (&file)[F]) {
    JoinedPath<D + F - 1> path;
    for (std::size_t i = 0; i + 1 < D; ++i) path.text[i] = directory[i];
    for (std::size_t i = 0; i < F; ++i) path.text[D - 1 + i] = file[i];
    return path;
}

}  // namespace veldra
