// The settings file read at Load. Whatever it held, Load leaves it in its
// normal form for the values in force, and a second Load reads those values.
#include <cstdint>
#include <string>

#include "config/settings.h"
#include "fuzz/fuzz_session.h"

namespace {

using logpi::fuzz::Check;

constexpr size_t kMaxFile = 1 << 20;

bool SameSettings(const logpi::Settings& a, const logpi::Settings& b) {
    return a.logSubdirectory == b.logSubdirectory && a.maximumLogAge == b.maximumLogAge &&
           a.logThreshhold == b.logThreshhold && a.defaultLevel == b.defaultLevel &&
           a.maxSearchResultSize == b.maxSearchResultSize &&
           a.minimumFreeBytes == b.minimumFreeBytes;
}

// The XML library takes a UTF-8 lead byte with the bytes after it, markup
// included, so a file that is not valid UTF-8 need not read back the same.
bool IsValidUtf8(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size;) {
        const uint8_t lead = data[i];
        size_t length = lead < 0x80         ? 1
                        : (lead >> 5) == 6  ? 2
                        : (lead >> 4) == 14 ? 3
                        : (lead >> 3) == 30 ? 4
                                            : 0;
        if (length == 0 || i + length > size) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxFile) return 0;
    logpi::fuzz::Session& session = logpi::fuzz::TheSession(false);
    const std::string path = session.directory() + "/" + logpi::kSettingsFileName;
    logpi::testing::WriteFile(path, std::string(reinterpret_cast<const char*>(data), size));

    logpi::Settings first;
    logpi::LoadSettings(first, session.env());
    Check(first.logSubdirectory.size() <= 99, "LogSubdirectory is cut to 99 bytes");
    const std::string written = logpi::testing::ReadFile(path);
    Check(written == logpi::SettingsDocument(first, false) ||
              written == logpi::SettingsDocument(first, true),
          "Load leaves logpi.xml in its normal form");

    if (!IsValidUtf8(data, size)) return 0;
    logpi::Settings second;
    logpi::LoadSettings(second, session.env());
    if (!SameSettings(first, second)) {
        std::fprintf(stderr, "first LogSubdirectory (%zu bytes): %s\nsecond (%zu bytes): %s\n",
                     first.logSubdirectory.size(), first.logSubdirectory.c_str(),
                     second.logSubdirectory.size(), second.logSubdirectory.c_str());
        logpi::fuzz::Fail("the rewritten file reads back as the same settings");
    }
    Check(logpi::testing::ReadFile(path) == written, "a second Load writes the same bytes");
    return 0;
}
