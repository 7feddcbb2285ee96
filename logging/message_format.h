// printf-style message formats that pass through the translation catalogue.
// A catalogue is data from outside: a translated format is used only when it
// converts exactly the arguments of the original, in the same order, so that
// no catalogue can make the formatter read an argument that is not there.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace logpi {

// One value for one conversion: %d takes `number` as a signed 32-bit value,
// %x as an unsigned one, %s takes `text` as raw bytes (NUL bytes included).
struct FormatArgument {
    int64_t number = 0;
    std::string_view text;
    // `text` is a field of a log line: every ";" goes out as "-" and every
    // line feed as a blank, so that one message stays one line that the
    // search can read back.
    bool lineField = false;
};

// Appends `text` as a log line's field: every ";" as "-", every line feed as a blank.
void AppendLineField(std::string* out, std::string_view text);

// True when both formats hold the same conversions, spelled
// alike and in the same order; "%%" counts as text. A format that ends inside
// a directive matches nothing.
bool SameConversions(std::string_view format, std::string_view original);

// Appends `format` to `out`, "%%" as "%" and each conversion filled from the
// next argument. Handles the conversions that the plug-in's own formats use:
// d, x and s, with an optional "0" flag and a width. Anything else, or a
// conversion without an argument left, is copied as it stands.
void AppendFormatted(std::string* out, std::string_view format, const FormatArgument* args,
                     size_t count);

// The translated form of one format, checked once per change of catalogue.
class TranslatedFormat {
  public:
    explicit TranslatedFormat(const char* original);

    // The translation when it is safe, else the original; valid until the next call.
    std::string_view Get();

  private:
    const char* original_;
    wxString key_;
    wxString lastTranslation_;
    std::string format_;
    bool looked_up_ = false;
    // format_ holds the original because no translations object was set.
    bool untranslated_ = false;
};

}  // namespace logpi
