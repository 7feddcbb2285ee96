#include "search/search_reply.h"

#include <charconv>
#include <cstring>

#include "base/core_channel.h"

namespace logpi {
namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><Tuka><Logs ID=\"";
constexpr std::string_view kTrailer = "</Logs></Tuka>";

// Bytes that escaping adds to `text`. Most texts hold none of the three
// characters, which memchr rules out fastest.
size_t EscapeGrowth(std::string_view text) {
    const char* const begin = text.data();
    const size_t size = text.size();
    if (size == 0) return 0;
    if (std::memchr(begin, '&', size) == nullptr && std::memchr(begin, '<', size) == nullptr &&
        std::memchr(begin, '>', size) == nullptr) {
        return 0;
    }
    size_t growth = 0;
    for (const char c : text) {
        growth += static_cast<size_t>((c == '&') * 4 + (c == '<') * 3 + (c == '>') * 3);
    }
    return growth;
}

char* Put(char* out, std::string_view bytes) {
    if (bytes.empty()) return out;
    std::memcpy(out, bytes.data(), bytes.size());
    return out + bytes.size();
}

char* PutEscaped(char* out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out = Put(out, "&amp;");
                break;
            case '<':
                out = Put(out, "&lt;");
                break;
            case '>':
                out = Put(out, "&gt;");
                break;
            default:
                *out++ = c;
        }
    }
    return out;
}

}  // namespace

void BeginDocument(SearchReply& reply) {
    reply.text.assign(kHeader);
    reply.text.append(std::to_string(LOGPI_MODULE_ID));
    reply.text.append("\">");
}

// Sized once and written in place: a search of every line adds an entry per line.
void AddEntry(SearchReply& reply, const std::string& moduleName, int32_t level, int32_t time,
              std::string_view text) {
    char levelDigits[12], timeDigits[12];
    const std::string_view levelText(
        levelDigits,
        static_cast<size_t>(
            std::to_chars(levelDigits, levelDigits + sizeof levelDigits, level).ptr - levelDigits));
    const std::string_view timeText(
        timeDigits,
        static_cast<size_t>(std::to_chars(timeDigits, timeDigits + sizeof timeDigits, time).ptr -
                            timeDigits));
    const size_t textBytes = text.size() + EscapeGrowth(text);
    constexpr std::string_view kLevel = " Level=\"", kTime = "\" Time=\"", kOpenEnd = "\">";
    const size_t entryBytes = 1 + moduleName.size() + kLevel.size() + levelText.size() +
                              kTime.size() + timeText.size() + kOpenEnd.size() + textBytes + 2 +
                              moduleName.size() + 1;

    std::string& document = reply.text;
    const size_t at = document.size();
    document.resize(at + entryBytes);
    char* out = &document[at];
    *out++ = '<';
    out = Put(out, moduleName);
    out = Put(out, kLevel);
    out = Put(out, levelText);
    out = Put(out, kTime);
    out = Put(out, timeText);
    out = Put(out, kOpenEnd);
    out = textBytes == text.size() ? Put(out, text) : PutEscaped(out, text);
    out = Put(out, "</");
    out = Put(out, moduleName);
    *out = '>';
}

void CloseDocument(SearchReply& reply) { reply.text.append(kTrailer); }

bool SendDocument(SearchReply& reply) {
    CloseDocument(reply);
    const CoreAnswer answer = reply.core.SendToCore(
        reply.text, reply.destination, LOGPI_CLASS_SEARCH_RESULT, LOGPI_TYPE_SEARCH_RESULT);
    BeginDocument(reply);
    return answer.replyStatus == 0;
}

}  // namespace logpi
