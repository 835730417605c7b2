// The subcommand a user typed, found before the parser sees it, so that a
// slip gets a suggestion rather than "a subcommand is required".
#pragma once

#include <string>
#include <vector>

namespace veldra::cli {

// The first argument that is neither one of the tool's own options
// (--workdir DIR, --json, --raw) nor an option's value; empty when there is
// none or another option comes first (the parser then speaks for itself).
std::string typedSubcommand(const std::vector<std::string>& args);

// The name nearest to `typed` by single edits (a letter added, left out,
// changed, or two neighbours swapped), or empty when none is near enough to
// be a slip of the keyboard.
std::string nearestName(const std::string& typed, const std::vector<std::string>& names);

}  // namespace veldra::cli
