// The result documents of one search, built as text and sent through the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace logpi {

class CoreChannel;
struct ParsedLine;

// Told of each line a search answers, right after its entry went into the
// document: for a reader that needs what the documents leave out.
class AnsweredLineObserver {
  public:
    virtual ~AnsweredLineObserver() = default;
    // `line` is the line as stored, without its line feed; `time` its entry's Time.
    virtual void Answered(std::string_view line, const ParsedLine& parsed, int32_t time) = 0;
};

// Room reserved once per search; documents are rebuilt in it without reallocating.
inline constexpr size_t kSearchReplyReserve = 1048576;

struct SearchReply {
    SearchReply(const CoreChannel& channel, uint32_t destinationId)
        : core(channel), destination(destinationId) {}

    const CoreChannel& core;
    uint32_t destination;  // the module that asked
    std::string text;      // the document being built
    AnsweredLineObserver* observer = nullptr;
};

void BeginDocument(SearchReply& reply);
// The text goes in as bytes; only "&", "<" and ">" are escaped.
void AddEntry(SearchReply& reply, const std::string& moduleName, int32_t level, int32_t time,
              std::string_view text);
// Closes the document: what SendDocument sends.
void CloseDocument(SearchReply& reply);
// Closes, sends and begins the next document; true when the requester accepted it.
bool SendDocument(SearchReply& reply);

}  // namespace logpi
