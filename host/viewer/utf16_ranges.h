// Entry texts as the page's JavaScript holds them: strings of UTF-16 code
// units. The server finds matches in bytes; these turn both the text and the
// byte ranges into what the page indexes.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "host/viewer/text_matcher.h"

namespace logpi::viewer {

bool IsUtf8(const std::string& text);

// `text` with each maximal ill-formed subsequence (as Unicode defines it, and
// as browsers' decoders and the JSON writer replace them) put as one U+FFFD.
std::string WithReplacements(const std::string& text);

// The ranges in UTF-16 code units of WithReplacements(text); a range that
// starts or ends inside a character widens to hold all of it.
std::vector<std::pair<size_t, size_t>> Utf16Ranges(const std::string& text,
                                                   const std::vector<ByteRange>& ranges);

}  // namespace logpi::viewer
