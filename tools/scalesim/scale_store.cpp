#include "scale_store.h"

#include <json/json.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>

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

bool startsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool parseJson(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = false;
    builder["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

std::optional<long long> numberOf(const Json::Value& value) {
    if (value.isIntegral()) return value.asLargestInt();
    if (value.isDouble() && std::isfinite(value.asDouble())) {
        return static_cast<long long>(value.asDouble());
    }
    if (value.isString()) return leadingInteger(value.asString());
    return std::nullopt;
}

// The product's number: its "PLU" member, else its first member as written.
std::optional<long long> productNumber(const std::string& bodyText) {
    Json::Value body;
    if (!parseJson(bodyText, body) || !body.isObject() || body.empty()) return std::nullopt;
    if (body.isMember("PLU")) return numberOf(body["PLU"]);
    const Json::Value* first = nullptr;
    for (const auto& name : body.getMemberNames()) {
        const Json::Value& member = body[name];
        if (first == nullptr || member.getOffsetStart() < first->getOffsetStart()) first = &member;
    }
    return numberOf(*first);
}

std::string textOf(const Json::Value& value) {
    if (value.isString()) return value.asString();
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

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
    const std::string url = message.get("url", "").isString() ? message["url"].asString() : "";
    const std::string type = message.get("type", "").isString() ? message["type"].asString() : "";
    const Json::Value& body = message["body"];
    if (url == "get") {
        effect.kind = type == "report" ? MessageKind::reportRequest : MessageKind::streamRequest;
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
        effect.body = array.size() >= 2 ? array.substr(1, array.size() - 2) : std::string();
    } else {
        effect.error = "message of unknown url/type";
    }
    return effect;
}

}  // namespace

std::optional<long long> leadingInteger(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t digits = i;
    if (digits < text.size() && (text[digits] == '-' || text[digits] == '+')) ++digits;
    if (digits >= text.size() || !std::isdigit(static_cast<unsigned char>(text[digits]))) {
        return std::nullopt;
    }
    errno = 0;
    const long long value = std::strtoll(text.c_str() + i, nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

MessageEffect interpretMessage(const std::string& text) {
    MessageEffect effect;
    if (startsWith(text, kProductHead) && endsWith(text, "}") &&
        text.size() > kProductHead.size() + 1) {
        effect.kind = MessageKind::product;
        effect.body = text.substr(kProductHead.size(), text.size() - kProductHead.size() - 1);
        // A body that is not valid JSON (text in a numeric field) is kept in
        // messages only.
        effect.plu = productNumber(effect.body);
        return effect;
    }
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
        if (middle != std::string::npos && valueStart + kKeyTail.size() <= text.size()) {
            effect.kind = MessageKind::presetKey;
            effect.name = text.substr(kKeyHead.size(), middle - kKeyHead.size());
            effect.value = text.substr(valueStart, text.size() - kKeyTail.size() - valueStart);
            return effect;
        }
    }
    return interpretJson(text);
}

void applyMessage(ScaleState& state, const std::string& text, const MessageEffect& effect) {
    state.messages.push_back(text);
    if (!effect.error.empty()) state.errors.push_back(effect.error + ": " + text.substr(0, 200));
    switch (effect.kind) {
        case MessageKind::product:
            if (effect.plu) state.products[*effect.plu] = Product{std::string(), effect.body};
            break;
        case MessageKind::presetKey:
            state.presetKeys[effect.name] = effect.value;
            break;
        case MessageKind::labelFormat:
            state.labelFormats[effect.name] = effect.body;
            break;
        case MessageKind::deletion:
            state.deletedPlus.push_back(effect.name);
            if (effect.plu) state.products.erase(*effect.plu);
            break;
        case MessageKind::reportRequest:
        case MessageKind::streamRequest:
        case MessageKind::other:
            break;
    }
}

std::vector<RawRecord> splitRecords(const std::uint8_t* data, std::size_t length) {
    std::vector<RawRecord> records;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= length; ++i) {
        // A trailing record without its 02 is still kept: the bytes arrived.
        if (i < length && data[i] != 0x02) continue;
        if (i > start) {
            RawRecord record;
            record.text.assign(reinterpret_cast<const char*>(data + start), i - start);
            record.plu = leadingInteger(record.text.substr(0, record.text.find(',')));
            records.push_back(std::move(record));
        }
        start = i + 1;
    }
    return records;
}

void applyRecords(ScaleState& state, const std::vector<RawRecord>& records) {
    for (const auto& record : records) {
        state.rawRecords.push_back(record.text);
        if (record.plu) state.products[*record.plu] = Product{record.text, std::string()};
    }
}

std::vector<std::string> generatedSalesRecords(const std::string& date) {
    // Values are exact in binary so that their decimal text is short.
    std::vector<std::string> records;
    const std::string quotedDate = Json::valueToQuotedString(date.c_str());
    for (int i = 1; i <= 3; ++i) {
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

std::string reportReplyText(const ScaleOptions& options, const std::string& startDate) {
    if (!options.reportReply.empty()) return options.reportReply;
    std::string text = "[";
    for (const auto& record : generatedSalesRecords(startDate.empty() ? "2024-01-01" : startDate)) {
        if (text.size() > 1) text += ",";
        text += record;
    }
    return text + "]";
}

std::string streamedReplyText(const ScaleOptions& options) {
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

std::string stateToJson(const ScaleState& state) {
    Json::Value root(Json::objectValue);
    root["address"] = state.address;
    root["connections"] = state.connections;
    root["closedConnections"] = state.closedConnections;
    Json::Value products(Json::arrayValue);
    for (const auto& [plu, product] : state.products) {
        Json::Value item(Json::objectValue);
        item["plu"] = static_cast<Json::Int64>(plu);
        if (product.jsonBody.empty()) {
            item["record"] = product.record;
        } else {
            item["body"] = product.jsonBody;
        }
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
    root["frames"] = static_cast<Json::UInt64>(state.frames.size());
    root["messages"] = static_cast<Json::UInt64>(state.messages.size());
    root["rawRecords"] = static_cast<Json::UInt64>(state.rawRecords.size());
    root["recordAcks"] = static_cast<Json::UInt64>(state.recordAcks.size());
    Json::Value errors(Json::arrayValue);
    for (const auto& error : state.errors) errors.append(error);
    root["errors"] = errors;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, root);
}

}  // namespace veldra::sim
