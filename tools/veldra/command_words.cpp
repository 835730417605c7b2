#include "command_words.h"

#include <algorithm>

namespace veldra::cli {

namespace {

// Optimal string alignment distance: edits, with a swap of two neighbouring
// letters counted as one ("sned" is one edit from "send").
std::size_t editDistance(const std::string& a, const std::string& b) {
    const std::size_t rows = a.size() + 1;
    const std::size_t columns = b.size() + 1;
    std::vector<std::size_t> d(rows * columns);
    const auto at = [columns, &d](std::size_t i, std::size_t j) -> std::size_t& {
        return d[i * columns + j];
    };
    for (std::size_t i = 0; i < rows; ++i) at(i, 0) = i;
    for (std::size_t j = 0; j < columns; ++j) at(0, j) = j;
    for (std::size_t i = 1; i < rows; ++i) {
        for (std::size_t j = 1; j < columns; ++j) {
            const std::size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + changed});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        }
    }
    return at(rows - 1, columns - 1);
}

}  // namespace

std::string typedSubcommand(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--workdir") {
            ++i;  // its value
        } else if (arg.rfind("--workdir=", 0) == 0 || arg == "--json" || arg == "--raw") {
            continue;
        } else if (!arg.empty() && arg[0] == '-') {
            return {};
        } else {
            return arg;
        }
    }
    return {};
}

std::string nearestName(const std::string& typed, const std::vector<std::string>& names) {
    // A third of the word may be wrong, at least one letter and at most three.
    const std::size_t allowed = std::clamp<std::size_t>(typed.size() / 3, 1, 3);
    std::string nearest;
    std::size_t best = allowed + 1;
    for (const std::string& name : names) {
        const std::size_t distance = editDistance(typed, name);
        if (distance < best) {
            best = distance;
            nearest = name;
        }
    }
    return nearest;
}

}  // namespace veldra::cli
