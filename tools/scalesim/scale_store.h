// What a scale makes of the messages and records it receives, what it keeps
// of each frame, and the sales data it answers requests with. Interpreting is
// done without the scale's lock; only applying touches the shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scalesim.h"

namespace veldra::sim {

enum class MessageKind {
    product,
    presetKey,
    labelFormat,
    deletion,
    reportRequest,
    streamRequest,
    other
};

struct MessageEffect {
    MessageKind kind = MessageKind::other;
    std::optional<long long> plu;  // product, deletion: the number it is stored under
    std::string body;              // product: body object text; label format: array contents
    std::string name;              // preset key: key text; label format, deletion: "no" text
    std::string value;             // preset key: PLU text
    std::string startDate;         // report request: "StartDate" (for the generated reply)
    std::string error;             // why a message could not be taken in, if so
};

MessageEffect interpretMessage(const std::string& text);
// Takes the effect's body into the products; `text` goes to messages only
// while every frame is recorded.
void applyMessage(ScaleState& state, const std::string& text, MessageEffect& effect,
                  bool recordFrames);

struct RawRecord {
    std::string text;
    std::optional<long long> plu;
};
// The records of a data frame's payload: each ended by 02, empty ones skipped.
std::vector<RawRecord> splitRecords(const std::uint8_t* data, std::size_t length);
// Takes the records' texts into the products (and rawRecords while every
// frame is recorded).
void applyRecords(ScaleState& state, std::vector<RawRecord>& records, bool recordFrames);

// Counts a frame received or sent and notes it in the ring of recent frames;
// a received frame also goes to ScaleState::frames while recording is on.
void noteFrame(ScaleState& state, const ScaleOptions& options, bool received, const char* kind,
               const std::uint8_t* bytes, std::size_t length, const std::string& message);

ScaleSummary summarize(const ScaleState& state, const ScaleOptions& options);
// `mutex` guards `state`; it is taken for one slice of products at a time.
ProductPage productPage(std::mutex& mutex, const ScaleState& state, const ProductQuery& query);

// Generated sales records: deterministic objects with the report columns.
std::vector<std::string> generatedSalesRecords(const std::string& date);
std::string reportReplyText(const ScaleOptions& options, const std::string& startDate);
std::string streamedReplyText(const ScaleOptions& options);

std::string stateToJson(const ScaleState& state);

}  // namespace veldra::sim
