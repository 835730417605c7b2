// Reads the input as SendPrintFormat's format file and builds the message
// and frame pieces the scales are sent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "link/frames.h"
#include "link/messages.h"
#include "setup/setup_files.h"

namespace {

using namespace veldra;
using fuzz::check;
using fuzz::linesOf;

// The body of `lines`: each quoted and followed by a comma, the last comma
// dropped.
std::string bodyOf(const std::vector<std::string>& lines) {
    std::string body;
    for (const std::string& line : lines) body += "\"" + line + "\",";
    if (!body.empty()) body.pop_back();
    return body;
}

// What the job sends: the message whole, or in its two pieces, which give
// back the frame.
void checkFrames(const std::string& body) {
    const std::string message = link::labelFormatMessage(body, 7);
    const link::Frame frame = link::messageFrame(message);
    if (frame.size() <= link::kPieceLimit) return;
    const link::FramePieces pieces = link::splitMessageFrame(frame);
    check(pieces.first.size() == link::kPieceLimit + 2);
    check(pieces.first[link::kPieceLimit] == 0xFF && pieces.first[link::kPieceLimit + 1] == 0xEE);
    check(pieces.second.size() >= 2 && pieces.second[0] == 0xFF && pieces.second[1] == 0xFE);
    link::Frame joined(pieces.first.begin(), pieces.first.begin() + link::kPieceLimit);
    joined.insert(joined.end(), pieces.second.begin() + 2, pieces.second.end());
    check(joined == frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::WorkDirectory workDirectory("veldra-fuzz-format-file");
    const std::string text = fuzz::textOf(data, size);
    fuzz::writeFile("format.txt", text);

    std::string body;
    const SetupStatus status = setup::readPrintFormatFile("format.txt", body);
    // A text-mode reader may end the file at a Ctrl-Z.
    const std::string whole = bodyOf(linesOf(text));
    const std::string cut = bodyOf(linesOf(text.substr(0, text.find('\x1A'))));
    if (status == setup::kNothingToDo) {
        check(body.empty() && (whole.size() + 1 < 20 || cut.size() + 1 < 20));
        return 0;
    }
    check(status == setup::kReady);
    check(body == whole || body == cut);
    check(body.size() + 1 >= 20);
    checkFrames(body);
    return 0;
}
