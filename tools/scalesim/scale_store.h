// What a scale makes of the messages and records it receives, and the sales
// data it answers requests with. Interpreting is done without the
// simulator's lock; only applying touches the shared state.
#pragma once

#include <cstddef>
#include <cstdint>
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
void applyMessage(ScaleState& state, const std::string& text, const MessageEffect& effect);

struct RawRecord {
    std::string text;
    std::optional<long long> plu;
};
// The records of a data frame's payload: each ended by 02, empty ones skipped.
std::vector<RawRecord> splitRecords(const std::uint8_t* data, std::size_t length);
void applyRecords(ScaleState& state, const std::vector<RawRecord>& records);

// The decimal integer at the start of text (after blanks, with an optional sign).
std::optional<long long> leadingInteger(const std::string& text);

// Generated sales records: deterministic objects with the report columns.
std::vector<std::string> generatedSalesRecords(const std::string& date);
std::string reportReplyText(const ScaleOptions& options, const std::string& startDate);
std::string streamedReplyText(const ScaleOptions& options);

std::string stateToJson(const ScaleState& state);

}  // namespace veldra::sim
