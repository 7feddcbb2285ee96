#include "search/search_reply.h"

#include <charconv>
#include <cstring>

#include "base/core_channel.h"

namespace logpi {
namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><Tuka><Logs ID=\"";
constexpr std::string_view kTrailer = "</Logs></Tuka>";

constexpr char kEscaped[3] = {'&', '<', '>'};
constexpr std::string_view kEntities[3] = {"&amp;", "&lt;", "&gt;"};

// The three characters found by memchr, each from where its last one was: a
// text with few of them costs little more than its copy.
class EscapeFinder {
  public:
    explicit EscapeFinder(std::string_view text) : end_(text.data() + text.size()) {
        for (int i = 0; i < 3; ++i) next_[i] = Find(text.data(), i);
    }
    // The next of the three at or after where the last one stood, or the end.
    const char* Next(int* which) const {
        int first = 0;
        for (int i = 1; i < 3; ++i) {
            if (next_[i] < next_[first]) first = i;
        }
        *which = first;
        return next_[first];
    }
    // Moves past the one that Next answered.
    void Pass(int which) { next_[which] = Find(next_[which] + 1, which); }

  private:
    const char* Find(const char* from, int which) const {
        // An empty text may have no address at all, which memchr must not get.
        if (from == end_) return end_;
        const void* found = std::memchr(from, kEscaped[which], static_cast<size_t>(end_ - from));
        return found != nullptr ? static_cast<const char*>(found) : end_;
    }

    const char* const end_;
    const char* next_[3];
};

// Bytes that escaping adds to `text`.
size_t EscapeGrowth(std::string_view text) {
    size_t growth = 0;
    const char* const end = text.data() + text.size();
    EscapeFinder finder(text);
    int which;
    while (finder.Next(&which) != end) {
        growth += kEntities[which].size() - 1;
        finder.Pass(which);
    }
    return growth;
}

char* Put(char* out, std::string_view bytes) {
    if (bytes.empty()) return out;
    std::memcpy(out, bytes.data(), bytes.size());
    return out + bytes.size();
}

char* PutEscaped(char* out, std::string_view text) {
    const char* from = text.data();
    const char* const end = from + text.size();
    EscapeFinder finder(text);
    int which;
    for (const char* at; (at = finder.Next(&which)) != end; from = at + 1) {
        out = Put(out, std::string_view(from, static_cast<size_t>(at - from)));
        out = Put(out, kEntities[which]);
        finder.Pass(which);
    }
    return Put(out, std::string_view(from, static_cast<size_t>(end - from)));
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
