/*
 * Turns what a simulated scale receives into changes of its ScaleState, and builds the replies and
 * views that are read back out. Messages go through interpretMessage, which only parses, and then
 * applyMessage, which changes the state; 02-separated records take the same two steps through
 * splitRecords and applyRecords. The parsing steps touch no shared state and so need no lock,
 * while the functions given a ScaleState expect the caller to hold the scale's mutex. productPage
 * is the exception: it takes the mutex itself, slice by slice, and must be called without it.
 * noteFrame keeps the frame counters, one of which tells productPage whether frames are still
 * arriving.
 */
#include "scale_store.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <limits>
#include <sstream>
#include <thread>

#include "product_number.h"

namespace veldra::sim {
namespace {

// The library joins these messages from fixed pieces; reading them by the
// same pieces keeps values that are not valid JSON (unescaped quotes in a
// key text or a format line) exactly as they were sent.
const std::string kProductHead = R"({"url":"post","type":"product","no":"","body":)";
const std::string kDeleteHead = R"({"url":"delete","type":"product","no":")";
const std::string kDeleteTail = R"(","body":"null"})";
const std::string kLabelHead = R"({"url":"post","type":"labelformat","no":")";
const std::string kLabelMiddle = R"(","body":[)";
const std::string kLabelTail = "]}";
const std::string kKeyHead = R"({"url":"post","type":"presetkey","no":"","body":{"PresetKey":")";
const std::string kKeyMiddle = R"(","PresetPLU":")";
const std::string kKeyTail = R"("}})";

// A text shorter than the head needs no check of its own: compare clamps the length and the
// shorter piece is unequal.
bool startsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

// The size check has to come first: with a tail longer than the text the unsigned subtraction
// would wrap and compare would throw.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A string comes out without its quotes, anything else as compact JSON, so the number 12 gives 12
// and a missing member, which reads as null, gives the text null.
std::string textOf(const Json::Value& value) {
    if (value.isString()) return value.asString();
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

// Returns the value's own bytes from the parsed text, so key order, spacing and number format stay
// as sent, which writing the value out again would not ensure. Offsets that do not describe a
// range inside the text fall back to textOf.
std::string sliceOf(const std::string& text, const Json::Value& value) {
    const auto start = static_cast<std::size_t>(value.getOffsetStart());
    const auto limit = static_cast<std::size_t>(value.getOffsetLimit());
    if (limit <= start || limit > text.size()) return textOf(value);
    return text.substr(start, limit - start);
}

// Messages that do not follow the joined pieces exactly, read as JSON.
MessageEffect interpretJson(const std::string& text) {
    MessageEffect effect;
    Json::Value message;
    if (!parseJson(text, message) || !message.isObject()) {
        effect.error = "message is neither a known command nor valid JSON";
        return effect;
    }
    // The default passed to get covers a missing member only; the isString check turns a url or
    // type of another kind into an empty string, which matches no command.
    const std::string url = message.get("url", "").isString() ? message["url"].asString() : "";
    const std::string type = message.get("type", "").isString() ? message["type"].asString() : "";
    const Json::Value& body = message["body"];
    if (url == "get") {
        // Every type other than report counts as a stream request here, including a missing one.
        effect.kind = type == "report" ? MessageKind::reportRequest : MessageKind::streamRequest;
        // Without a StartDate string the date stays empty, which reportReplyText takes as a
        // request for its default date.
        if (body.isObject() && body["StartDate"].isString()) {
            effect.startDate = body["StartDate"].asString();
        }
        return effect;
    }
    if (url == "delete") {
        effect.kind = MessageKind::deletion;
        effect.name = textOf(message["no"]);
        effect.plu = numberOf(message["no"]);
    } else if (url == "post" && type == "product" && body.isObject()) {
        effect.kind = MessageKind::product;
        effect.body = sliceOf(text, body);
        effect.plu = productNumber(effect.body);
    } else if (url == "post" && type == "presetkey" && body.isObject()) {
        effect.kind = MessageKind::presetKey;
        effect.name = textOf(body["PresetKey"]);
        effect.value = textOf(body["PresetPLU"]);
    } else if (url == "post" && type == "labelformat" && body.isArray()) {
        effect.kind = MessageKind::labelFormat;
        effect.name = textOf(message["no"]);
        const std::string array = sliceOf(text, body);
        // The brackets are cut off so that the body has the same form as in interpretMessage,
        // where they belong to the fixed pieces: [1,2] is kept as 1,2.
        effect.body = array.size() >= 2 ? array.substr(1, array.size() - 2) : std::string();
    } else {
        effect.error = "message of unknown url/type";
    }
    return effect;
}

}  // namespace

// Tries the fixed pieces first and reads the text as JSON only if none fit. The four heads differ,
// so at most one can match and their order does not matter. A label or key message whose middle
// piece is not found falls through to interpretJson too.
MessageEffect interpretMessage(const std::string& text) {
    MessageEffect effect;
    if (startsWith(text, kProductHead) && endsWith(text, "}") &&
        text.size() > kProductHead.size() + 1) {
        effect.kind = MessageKind::product;
        // Only the last brace closes the message; the one before it belongs to the body. A message
        // that goes on with {"a":1}} after the head gives the body {"a":1}.
        effect.body = text.substr(kProductHead.size(), text.size() - kProductHead.size() - 1);
        // A body that is not valid JSON (text in a numeric field) is kept in
        // messages only.
        effect.plu = productNumber(effect.body);
        return effect;
    }
    // Head and tail can share a quote: the head followed directly by ,"body":"null"} passes both
    // tests although it is one character shorter than the two pieces. The size check rejects it,
    // as the length computed for the name would wrap.
    if (startsWith(text, kDeleteHead) && endsWith(text, kDeleteTail) &&
        text.size() >= kDeleteHead.size() + kDeleteTail.size()) {
        effect.kind = MessageKind::deletion;
        effect.name =
            text.substr(kDeleteHead.size(), text.size() - kDeleteHead.size() - kDeleteTail.size());
        effect.plu = leadingInteger(effect.name);
        return effect;
    }
    if (startsWith(text, kLabelHead) && endsWith(text, kLabelTail)) {
        const std::size_t middle = text.find(kLabelMiddle, kLabelHead.size());
        // If the middle is not found this sum wraps, which is harmless for an unsigned type
        // because the npos test below comes before its use.
        const std::size_t bodyStart = middle + kLabelMiddle.size();
        if (middle != std::string::npos && bodyStart + kLabelTail.size() <= text.size()) {
            effect.kind = MessageKind::labelFormat;
            effect.name = text.substr(kLabelHead.size(), middle - kLabelHead.size());
            effect.body = text.substr(bodyStart, text.size() - kLabelTail.size() - bodyStart);
            return effect;
        }
    }
    if (startsWith(text, kKeyHead) && endsWith(text, kKeyTail)) {
        const std::size_t middle = text.find(kKeyMiddle, kKeyHead.size());
        const std::size_t valueStart = middle + kKeyMiddle.size();
        // The middle ends with a quote and the tail starts with one, so a text can match both with
        // a single quote. valueStart plus the tail is then one past the text's size, and the
        // message is left to interpretJson.
        if (middle != std::string::npos && valueStart + kKeyTail.size() <= text.size()) {
            effect.kind = MessageKind::presetKey;
            effect.name = text.substr(kKeyHead.size(), middle - kKeyHead.size());
            effect.value = text.substr(valueStart, text.size() - kKeyTail.size() - valueStart);
            return effect;
        }
    }
    return interpretJson(text);
}

// Counts and records the message, then carries out its effect. The body of a product with a number
// is moved into the state, so the caller must not rely on effect.body afterwards.
void applyMessage(ScaleState& state, const std::string& text, MessageEffect& effect,
                  bool recordFrames) {
    ++state.messagesReceived;
    if (recordFrames) state.messages.push_back(text);
    // Errors are kept even when frames are not recorded; the cut to 200 characters keeps a large
    // bad message from being stored whole.
    if (!effect.error.empty()) state.errors.push_back(effect.error + ": " + text.substr(0, 200));
    switch (effect.kind) {
        case MessageKind::product:
            // A product without a readable number has no key to be stored under, so it shows only
            // in the counter and, if recorded, in messages. Sending the same product again
            // replaces it and still counts as a change.
            if (effect.plu) {
                state.products[*effect.plu] = Product{std::move(effect.body), true};
                ++state.productChanges;
            }
            break;
        case MessageKind::presetKey:
            state.presetKeys[effect.name] = effect.value;
            break;
        case MessageKind::labelFormat:
            state.labelFormats[effect.name] = effect.body;
            break;
        case MessageKind::deletion:
            // The request is noted even if there is no such product, while productChanges moves
            // only when something was really erased.
            state.deletedPlus.push_back(effect.name);
            if (effect.plu && state.products.erase(*effect.plu) > 0) ++state.productChanges;
            break;
        case MessageKind::reportRequest:
        case MessageKind::streamRequest:
        case MessageKind::other:
            break;
    }
}

// Splits at each 02 byte and drops empty pieces: 1,a 02 02 2,b gives the two records 1,a and 2,b.
std::vector<RawRecord> splitRecords(const std::uint8_t* data, std::size_t length) {
    std::vector<RawRecord> records;
    std::size_t start = 0;
    // Runs one step past the data so that the end acts as a last separator; data[i] is not read
    // there, because the length is tested first.
    for (std::size_t i = 0; i <= length; ++i) {
        // A trailing record without its 02 is still kept: the bytes arrived.
        if (i < length && data[i] != 0x02) continue;
        if (i > start) {
            RawRecord record;
            record.text.assign(reinterpret_cast<const char*>(data + start), i - start);
            // The number is looked for only in front of the first comma, so digits in later fields
            // cannot be taken for it. Without a comma the whole record is searched.
            const std::size_t comma = record.text.find(',');
            record.plu = leadingInteger(record.text.data(),
                                        comma == std::string::npos ? record.text.size() : comma);
            records.push_back(std::move(record));
        }
        start = i + 1;
    }
    return records;
}

// Stores each record under its number, replacing whatever product was there. Records without a
// number are counted but not stored as products. The texts of the stored ones are moved out, so
// the vector is used up by the call.
void applyRecords(ScaleState& state, std::vector<RawRecord>& records, bool recordFrames) {
    state.recordsReceived += records.size();
    for (auto& record : records) {
        // The copy has to be made before the move below empties the text.
        if (recordFrames) state.rawRecords.push_back(record.text);
        if (record.plu) {
            state.products[*record.plu] = Product{std::move(record.text), false};
            ++state.productChanges;
        }
    }
}

void noteFrame(ScaleState& state, const ScaleOptions& options, bool received, const char* kind,
               const std::uint8_t* bytes, std::size_t length, const std::string& message) {
    // One sequence runs through both directions, so the notes show how received and sent frames
    // followed each other.
    ++state.lastSequence;
    if (!received) {
        ++state.framesSent;
    } else if (std::strcmp(kind, "record ack") == 0) {
        // Few and small: kept whether or not frames are recorded.
        state.recordAcks.emplace_back(bytes, bytes + length);
    } else {
        // Record acks do not reach this counter, so productPage does not take them for arriving
        // frames.
        ++state.framesReceived;
        if (options.recordFrames) state.frames.emplace_back(bytes, bytes + length);
    }
    // Zero turns the notes off. The return is also needed for the loop below, whose condition
    // would hold for an empty list too and pop from it.
    if (options.recentFrames == 0) return;
    while (state.recentFrames.size() >= options.recentFrames) state.recentFrames.pop_front();
    FrameNote& note = state.recentFrames.emplace_back();
    note.sequence = state.lastSequence;
    note.received = received;
    note.kind = kind;
    // The full length is kept beside the shortened head, so a reader can tell that bytes were left
    // out.
    note.length = length;
    std::copy(bytes, bytes + std::min(length, kFrameNoteHead), note.head.begin());
    note.text = message.substr(0, kFrameNoteText);
    note.unixTimeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
}

namespace {

template <typename Item>
std::vector<Item> tailOf(const std::vector<Item>& items) {
    // Tested before subtracting because the sizes are unsigned; a list no longer than kSummaryTail
    // is copied whole, and the order stays oldest first.
    const std::size_t from = items.size() > kSummaryTail ? items.size() - kSummaryTail : 0;
    return std::vector<Item>(items.begin() + static_cast<long>(from), items.end());
}

// The casts matter: tolower is undefined for negative values, which a plain char can hold for
// bytes above 127.
bool equalFolded(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
}

// Compares byte by byte, so characters of several bytes are not folded as a unit.
bool containsFolded(const std::string& text, const std::string& part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(), equalFolded) !=
           text.end();
}

// The number is tried first because it is cheap, and any part of it will do: 23 finds product
// 1234. This runs under the scale's lock, so searchedText must not take that lock itself.
bool productMatches(long long plu, const Product& product, const ProductQuery& query) {
    const std::string& search = query.search;
    if (search.empty() || std::to_string(plu).find(search) != std::string::npos) return true;
    if (query.searchedText == nullptr) return containsFolded(product.text, search);
    return containsFolded(query.searchedText(product.text), search);
}

// Products looked at per hold of the scale's lock: a few hundred
// microseconds. Smaller slices cost more: every time a frame finds the lock
// taken, its thread sleeps and is woken, whatever the slice's length.
constexpr std::size_t kProductsPerSlice = 4096;
// While frames arrive, the walk pauses after each slice for this many times
// what the slice took, so it holds the lock for at most about 1/40 of the
// time: a search over 100k products during a transfer takes about a second.
constexpr int kPauseFactor = 39;

}  // namespace

// Copies everything it returns, so the summary stays valid after the lock is released. Deletions
// and errors are given as full counts plus their last few entries, which bounds what is copied of
// those lists.
ScaleSummary summarize(const ScaleState& state, const ScaleOptions& options) {
    ScaleSummary summary;
    summary.address = state.address;
    summary.connections = state.connections;
    summary.closedConnections = state.closedConnections;
    summary.products = state.products.size();
    summary.productChanges = state.productChanges;
    summary.presetKeys = state.presetKeys;
    summary.labelFormats = state.labelFormats;
    summary.deletions = state.deletedPlus.size();
    summary.lastDeletions = tailOf(state.deletedPlus);
    summary.errors = state.errors.size();
    summary.lastErrors = tailOf(state.errors);
    summary.faults = options.faults;
    summary.recordFrames = options.recordFrames;
    summary.framesReceived = state.framesReceived;
    summary.framesSent = state.framesSent;
    summary.messagesReceived = state.messagesReceived;
    summary.recordsReceived = state.recordsReceived;
    summary.recentFrames.assign(state.recentFrames.begin(), state.recentFrames.end());
    return summary;
}

// Walks the products in number order, one slice per hold of the lock, and copies the matches that
// fall on the page. With 10000 products and a search it takes three rounds, of 4096, 4096 and 1808
// products.
ProductPage productPage(std::mutex& mutex, const ScaleState& state, const ProductQuery& query) {
    ProductPage page;
    // Tells the first round apart from later ones; resumeAfter alone cannot, since starting past 0
    // would skip a product numbered 0 or below.
    bool started = false;
    long long resumeAfter = 0;
    // Each round looks at one slice past resumeAfter; the products may
    // change between slices, which a page taken during a job accepts.
    std::uint64_t framesBefore = 0;
    for (bool more = true; more;) {
        // Taken before locking, so time spent waiting for the lock lengthens the pause as well.
        const auto sliceStart = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex);
        page.total = state.products.size();
        page.productChanges = state.productChanges;
        // The place is remembered as a number and not as an iterator, which could be invalid once
        // the lock has been released. upper_bound finds the next product even if the remembered
        // one has been deleted meanwhile.
        auto it = started ? state.products.upper_bound(resumeAfter) : state.products.begin();
        std::size_t looked = 0;
        for (; it != state.products.end() && looked < kProductsPerSlice; ++it, ++looked) {
            if (!productMatches(it->first, it->second, query)) continue;
            // With offset 20 and limit 10, the matches counted 20 to 29 are copied. Later ones are
            // still counted, so a search walks on to the end for its total.
            if (page.matches >= query.offset && page.items.size() < query.limit) {
                page.items.emplace_back(it->first, it->second);
            }
            ++page.matches;
        }
        more = it != state.products.end();
        // Stepping back is valid because more is true only after a full slice, so at least one
        // product lies before it.
        if (more) resumeAfter = std::prev(it)->first;
        started = true;
        // Without a search every product matches: the count is known.
        if (query.search.empty() && page.items.size() >= query.limit) {
            page.matches = state.products.size();
            more = false;
        }
        const std::uint64_t framesNow = state.framesReceived;
        // Released before the pause, so that frames can be handled while this thread sleeps.
        lock.unlock();
        if (more && started && framesNow != framesBefore) {
            // A slice that took 0.3 ms is followed by a pause of about 11.7 ms.
            std::this_thread::sleep_for((std::chrono::steady_clock::now() - sliceStart) *
                                        kPauseFactor);
        }
        framesBefore = framesNow;
    }
    return page;
}

std::vector<std::string> generatedSalesRecords(const std::string& date) {
    // Values are exact in binary so that their decimal text is short.
    std::vector<std::string> records;
    // Quoted and escaped by the library, since the date may come from a request and could hold
    // quotes.
    const std::string quotedDate = Json::valueToQuotedString(date.c_str());
    for (int i = 1; i <= 3; ++i) {
        // The first record has gross 1.25 and total 3.125, the third 1.75 and 4.375. All of these
        // fit the stream's default six digits, so nothing is rounded in the text.
        const double gross = 1.0 + 0.25 * i;
        const double unitPrice = 2.5;
        std::ostringstream out;
        out << "{\"SerialNumber\":" << i << ",\"Date\":" << quotedDate << ",\"Time\":\"08:0" << i
            << ":00\",\"ScaleNumber\":1,\"Gross\":" << gross << ",\"Tare\":0.5,\"Mode\":0"
            << ",\"PLUNumber\":" << 1000 + i << ",\"ProductCode\":\"" << 1000 + i
            << "\",\"Pcs\":0,\"PrintQuantity\":1,\"UnitPrice\":" << unitPrice
            << ",\"TotalPrice\":" << gross * unitPrice << ",\"SalePrice\":" << unitPrice
            << ",\"SaleTotalPrice\":" << gross * unitPrice
            << ",\"PriceUnit\":\"kg\",\"SaleValid\":1,\"TotalPCS\":0}";
        records.push_back(out.str());
    }
    return records;
}

// A configured reply is sent as it stands; an empty one means that the generated records are used.
std::string reportReplyText(const ScaleOptions& options, const std::string& startDate) {
    if (!options.reportReply.empty()) return options.reportReply;
    std::string text = "[";
    for (const auto& record : generatedSalesRecords(startDate.empty() ? "2024-01-01" : startDate)) {
        // Anything beyond the opening bracket means that a record is already there and a comma is
        // due.
        if (text.size() > 1) text += ",";
        text += record;
    }
    return text + "]";
}

std::string streamedReplyText(const ScaleOptions& options) {
    // Here it counts whether a reply is set, not whether it has text, so an empty reply can be
    // chosen, unlike in reportReplyText.
    if (options.transactionReply) return *options.transactionReply;
    const std::vector<std::string> records = options.transactionRecords.empty()
                                                 ? generatedSalesRecords("2024-01-01")
                                                 : options.transactionRecords;
    std::string text = "[";
    for (const auto& record : records) {
        if (text.size() > 1) text += ",";
        text += record;
    }
    return text + "]";
}

// Writes the state as one line of JSON. Frames, messages and rawRecords are the running counters,
// not the sizes of the recorded lists, so they are right even when recording is off.
std::string stateToJson(const ScaleState& state) {
    Json::Value root(Json::objectValue);
    root["address"] = state.address;
    root["connections"] = state.connections;
    root["closedConnections"] = state.closedConnections;
    // Created as an array, and the maps below as objects, so that an empty one is written as [] or
    // {} and not as null.
    Json::Value products(Json::arrayValue);
    for (const auto& [plu, product] : state.products) {
        Json::Value item(Json::objectValue);
        item["plu"] = static_cast<Json::Int64>(plu);
        // The member's name tells how the product arrived: body for a JSON message, record for a
        // raw record. Either way the text is written as a string, so a body that is not valid JSON
        // cannot break the output.
        item[product.json ? "body" : "record"] = product.text;
        products.append(item);
    }
    root["products"] = products;
    Json::Value keys(Json::objectValue);
    for (const auto& [key, plu] : state.presetKeys) keys[key] = plu;
    root["presetKeys"] = keys;
    Json::Value formats(Json::objectValue);
    for (const auto& [no, body] : state.labelFormats) formats[no] = body;
    root["labelFormats"] = formats;
    Json::Value deleted(Json::arrayValue);
    for (const auto& no : state.deletedPlus) deleted.append(no);
    root["deleted"] = deleted;
    root["frames"] = static_cast<Json::UInt64>(state.framesReceived);
    root["messages"] = static_cast<Json::UInt64>(state.messagesReceived);
    root["rawRecords"] = static_cast<Json::UInt64>(state.recordsReceived);
    root["recordAcks"] = static_cast<Json::UInt64>(state.recordAcks.size());
    Json::Value errors(Json::arrayValue);
    for (const auto& error : state.errors) errors.append(error);
    root["errors"] = errors;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, root);
}

}  // namespace veldra::sim
