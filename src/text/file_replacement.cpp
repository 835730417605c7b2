/*
 * Replaces a stored file in a fixed order: begin clears leftovers and creates a new file beside
 * the target, the caller writes to it, and commit finishes it and moves it over the target. The
 * name pattern is shared knowledge: what replacementName builds, isReplacementFileOf must
 * recognise, or leftovers would stay on the disk.
 */
#include "text/file_replacement.h"

#include <cctype>

namespace veldra {

namespace {

// A name beside the target: "<target>.<process>-<n>.tmp". The process id
// keeps two processes apart, the number two writers of one process.
std::string replacementName(const std::string& target, unsigned long process, unsigned n) {
    return target + "." + std::to_string(process) + "-" + std::to_string(n) + ".tmp";
}

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
    }
    return true;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "data/plu.txt" gives "data"; a bare "plu.txt" gives ".", so the current directory is searched.
std::string directoryName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void removeAbandonedReplacements(const std::string& target) {
    const std::string directory = directoryName(target);
    const std::string stored = baseName(target);
    for (const std::string& name : platform::directoryEntries(directory)) {
        if (isReplacementFileOf(name, stored)) {
            platform::removeAbandonedFile(directory + "/" + name);
        }
    }
}

}  // namespace

bool isReplacementFileOf(const std::string& name, const std::string& storedName) {
    const std::string_view suffix = ".tmp";
    // Also keeps the length of the middle part below from wrapping. For "plu.txt" a name needs
    // more than 7 + 1 + 4 = 12 characters.
    if (name.size() <= storedName.size() + 1 + suffix.size()) return false;
    if (name.compare(0, storedName.size(), storedName) != 0 || name[storedName.size()] != '.') {
        return false;
    }
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    // "plu.txt.412-3.tmp" leaves "412-3", the process id and the number.
    const std::string_view middle = std::string_view(name).substr(
        storedName.size() + 1, name.size() - storedName.size() - 1 - suffix.size());
    const std::size_t dash = middle.find('-');
    // The split is at the first dash, so a second one lands in the right half and fails the digit
    // test, as does an empty half.
    return dash != std::string_view::npos && allDigits(middle.substr(0, dash)) &&
           allDigits(middle.substr(dash + 1));
}

bool FileReplacement::begin() {
    removeAbandonedReplacements(target_);
    const unsigned long process = platform::processId();
    // Another writer of this process may hold a number; the next one is tried.
    constexpr unsigned kNamesTried = 64;
    for (unsigned n = 0; n < kNamesTried; ++n) {
        if (file_.create(replacementName(target_, process, n))) return true;
    }
    return false;
}

FileReplacement::Outcome FileReplacement::commit() {
    // Finishing comes before the move, so content that did not reach the disk never takes the
    // target's place.
    if (!file_.finish()) {
        file_.discard();
        return Outcome::notWritten;
    }
    if (!platform::replaceFileDurably(file_, target_)) {
        file_.discard();
        return Outcome::notReplaced;
    }
    return Outcome::replaced;
}

}  // namespace veldra
