// What every answer to a search looks like from the core's side.
#pragma once

#include <string>
#include <vector>

#include "fuzz/fuzz_session.h"

namespace logpi::fuzz {

inline constexpr char kResultHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><Tuka><Logs ID=\"524288\">";
inline constexpr char kResultTrailer[] = "</Logs></Tuka>";

inline bool StartsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

inline bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// No documents at all, or result documents closed by the empty one.
inline void CheckAnswer(const std::vector<std::string>& documents) {
    if (documents.empty()) return;
    for (const std::string& document : documents) {
        Check(StartsWith(document, kResultHeader), "a result document starts with the header");
        Check(EndsWith(document, kResultTrailer), "a result document ends with the trailer");
        // A core's parser would end the document there.
        Check(document.find('\0') == std::string::npos, "a result document holds no zero byte");
    }
    Check(documents.back() == std::string(kResultHeader) + kResultTrailer,
          "the answer ends with the empty document");
}

}  // namespace logpi::fuzz
