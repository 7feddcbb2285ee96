#include "search/search_reply.h"

#include <charconv>

#include "plugin/core_channel.h"
#include "plugin/identity.h"
#include "plugin/plugin_state.h"

namespace logpi {
namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><Tuka><Logs ID=\"";
constexpr std::string_view kTrailer = "</Logs></Tuka>";

void AppendDecimal(std::string& out, int32_t value) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<size_t>(end - digits));
}

// Copies runs of plain bytes whole; only the three markup characters are replaced.
void AppendEscaped(std::string& out, std::string_view text) {
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* entity;
        switch (text[i]) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            default:
                continue;
        }
        out.append(text.data() + run, i - run);
        out.append(entity);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

}  // namespace

void BeginDocument(SearchReply& reply) {
    reply.text.assign(kHeader);
    AppendDecimal(reply.text, static_cast<int32_t>(kModuleId));
    reply.text.append("\">");
}

void AddEntry(SearchReply& reply, const std::string& moduleName, int32_t level, int32_t time,
              std::string_view text) {
    std::string& out = reply.text;
    out.push_back('<');
    out.append(moduleName);
    out.append(" Level=\"");
    AppendDecimal(out, level);
    out.append("\" Time=\"");
    AppendDecimal(out, time);
    out.append("\">");
    AppendEscaped(out, text);
    out.append("</");
    out.append(moduleName);
    out.push_back('>');
}

bool SendDocument(SearchReply& reply) {
    reply.text.append(kTrailer);
    const CoreAnswer answer = SendToCore(reply.state, reply.text, reply.destination,
                                         kClassSearchResult, kTypeSearchResult);
    BeginDocument(reply);
    return answer.replyStatus == 0;
}

}  // namespace logpi
