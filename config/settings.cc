#include "config/settings.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "base/env.h"
#include "base/xml_input.h"

namespace logpi {
namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

const TiXmlElement* SettingElement(const TiXmlDocument& document, const char* key) {
    const TiXmlElement* options = document.FirstChildElement("Options");
    return options != nullptr ? options->FirstChildElement(key) : nullptr;
}

// What TinyXML's file loader does to line ends before it parses; like the
// parser, it stops at the first zero byte.
std::string NormaliseLineEnds(const std::string& content) {
    std::string text;
    text.reserve(content.size());
    for (size_t i = 0; i < content.size() && content[i] != '\0'; ++i) {
        if (content[i] != '\r') {
            text += content[i];
            continue;
        }
        text += '\n';
        if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
    }
    return text;
}

bool WriteWhole(WritableFile& file, const std::string& bytes) {
    const bool written = file.Append(bytes) && file.Sync();
    return file.Close() && written;
}

// A power cut leaves the old file or the new one, never a torn one: the new
// bytes go to a file of their own beside the old one, and only once every
// byte is written, flushed, synced and closed is it renamed over it. A link
// at logpi.xml is followed, so that the settings stay where it points.
bool ReplaceSettingsFile(Env& env, const std::string& bytes) {
    std::string target;
    if (!env.ResolveLinks(kSettingsFileName, &target)) return false;
    const FileType type = env.TypeOf(target);
    // A FIFO, a device or a directory at the name is not the plug-in's to replace.
    if (type != FileType::kMissing && type != FileType::kRegular) return false;
    const size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);

    std::string temporary;
    if (std::unique_ptr<WritableFile> file = env.CreateUniqueFile(target + ".", &temporary)) {
        if (WriteWhole(*file, bytes) && env.RenameFile(temporary, target)) {
            env.SyncDirectory(directory);
            return true;
        }
        env.RemoveFile(temporary);
        return false;
    }
    // No file can be made beside it, but the file itself may be written: the
    // only way left is to rewrite it in place.
    if (type != FileType::kRegular || env.IsWritable(directory) || !env.IsWritable(target)) {
        return false;
    }
    std::unique_ptr<WritableFile> file = env.OpenTruncatedFile(target);
    return file != nullptr && WriteWhole(*file, bytes);
}

void AddSetting(TiXmlElement& options, const char* key, const std::string& value) {
    TiXmlElement element(key);
    element.SetAttribute("value", value);
    options.InsertEndChild(element);
}

void AddSetting(TiXmlElement& options, const char* key, int32_t value) {
    TiXmlElement element(key);
    element.SetAttribute("value", value);
    options.InsertEndChild(element);
}

int32_t ReadIntSetting(const TiXmlDocument& document, const char* key, int32_t fallback) {
    const TiXmlElement* element = SettingElement(document, key);
    int value = 0;
    if (element == nullptr || element->QueryIntAttribute("value", &value) != TIXML_SUCCESS) {
        return fallback;
    }
    return value;
}

uint64_t ReadByteCountSetting(const TiXmlDocument& document, const char* key, const char* secondKey,
                              uint64_t fallback) {
    const TiXmlElement* element = SettingElement(document, key);
    if (element == nullptr) element = SettingElement(document, secondKey);
    double value = 0;
    if (element == nullptr || element->QueryDoubleAttribute("value", &value) != TIXML_SUCCESS) {
        return fallback;
    }
    return ToByteCount(value);
}

// Copies the value into `buffer`, cut to fit `capacity` with its zero byte;
// the cut never splits a character as TinyXML reads UTF-8.
bool ReadTextSetting(const TiXmlDocument& document, const char* key, char* buffer,
                     size_t capacity) {
    const TiXmlElement* element = SettingElement(document, key);
    const char* value = element != nullptr ? element->Attribute("value") : nullptr;
    if (value == nullptr || capacity == 0) return false;
    size_t length = std::strlen(value);
    if (length >= capacity) {
        // A sequence cut short would swallow the closing quote when the saved
        // file is read again, and that file would be rejected whole.
        size_t whole = 0;
        while (whole + TinyXmlCharLength(static_cast<unsigned char>(value[whole])) < capacity) {
            whole += TinyXmlCharLength(static_cast<unsigned char>(value[whole]));
        }
        length = whole;
    }
    std::memcpy(buffer, value, length);
    buffer[length] = '\0';
    return true;
}

}  // namespace

std::string ByteCountText(uint64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(bytes));
    return text;
}

uint64_t ToByteCount(double value) {
    // A cast of a value outside the range of uint64_t is undefined.
    if (!(value > 0)) return 0;
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(value);
}

// TinyXML reads a file under a bare declaration as UTF-8 and takes a lead
// byte and the bytes after it as one character, whatever they are: a value in
// which a lead byte stands without its continuation bytes would swallow the
// markup after it when the file is read again.
bool ReadsBackAsUtf8(const std::string& value) {
    for (size_t i = 0; i < value.size();) {
        const size_t length = TinyXmlCharLength(static_cast<unsigned char>(value[i]));
        if (i + length > value.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(value[i + k]);
            if (byte < 0x80 || byte > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

std::string SettingsDocument(const Settings& settings, bool byteOrderMark) {
    TiXmlElement options("Options");
    AddSetting(options, "LogSubdirectory", settings.logSubdirectory);
    AddSetting(options, "MaximumLogAge", settings.maximumLogAge);
    AddSetting(options, "LogThreshhold", settings.logThreshhold);
    AddSetting(options, "DefaultLevel", settings.defaultLevel);
    AddSetting(options, "MaxSearchResultSize", settings.maxSearchResultSize);
    // SetDoubleAttribute prints with "%g", which would lose the six decimals.
    AddSetting(options, "MinimumFreeBytes", ByteCountText(settings.minimumFreeBytes));

    TiXmlDocument document;
    // Such a value is kept byte for byte under a single-byte declaration, which
    // TinyXML reads a byte at a time; a byte-order mark means UTF-8 whatever
    // the declaration says, and a value read under one reads back under one.
    const bool singleByte = !byteOrderMark && !ReadsBackAsUtf8(settings.logSubdirectory);
    document.InsertEndChild(TiXmlDeclaration("", singleByte ? "ISO-8859-1" : "", ""));
    document.InsertEndChild(options);
    // The same bytes as TiXmlDocument::SaveFile, but into memory, so that the
    // file can be written through Env and replaced atomically.
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    document.Accept(&printer);
    return (byteOrderMark ? std::string(kByteOrderMark) : std::string()) + printer.Str();
}

void SaveSettings(const Settings& settings, Env& env) {
    // What an unread file holds is not known: saving over it would lose it.
    if (settings.fileUnread) return;
    ReplaceSettingsFile(env, SettingsDocument(settings));
}

namespace {

// The six settings from the file at `path` over what `settings` holds; false
// when the file is there but cannot be read. A missing or damaged file reads
// as empty.
bool ReadSettingsFile(Settings& settings, Env& env, const std::string& path, bool* byteOrderMark) {
    std::string content;
    if (!env.ReadWholeFile(path, kMaxSettingsFileBytes, &content)) {
        std::string target;
        return env.ResolveLinks(path, &target) && env.TypeOf(target) == FileType::kMissing;
    }
    const std::string text = NormaliseLineEnds(content);
    *byteOrderMark = text.compare(0, 3, kByteOrderMark) == 0;
    TiXmlDocument document;
    if (text.empty() || !ParseXml(text, TIXML_ENCODING_UNKNOWN, &document)) return true;
    char subdirectory[100];
    if (ReadTextSetting(document, "LogSubdirectory", subdirectory, sizeof subdirectory)) {
        settings.logSubdirectory = subdirectory;
    }
    settings.maximumLogAge = ReadIntSetting(document, "MaximumLogAge", settings.maximumLogAge);
    settings.logThreshhold = ReadIntSetting(document, "LogThreshhold", settings.logThreshhold);
    settings.defaultLevel = ReadIntSetting(document, "DefaultLevel", settings.defaultLevel);
    settings.maxSearchResultSize =
        ReadIntSetting(document, "MaxSearchResultSize", settings.maxSearchResultSize);
    settings.minimumFreeBytes = ReadByteCountSetting(
        document, "MinimumFreeBytes", "MinimumFreeDiskSpace", settings.minimumFreeBytes);
    return true;
}

void ResetToDefaults(Settings& settings) {
    Settings defaults;
    defaults.moduleDirectory = std::move(settings.moduleDirectory);
    settings = std::move(defaults);
}

}  // namespace

void LoadSettings(Settings& settings, Env& env) {
    ResetToDefaults(settings);
    bool byteOrderMark = false;
    // A file that is there but cannot be read (an I/O error, a FIFO, one far
    // larger than the plug-in writes) is left as it is, and the defaults hold.
    settings.fileUnread = !ReadSettingsFile(settings, env, kSettingsFileName, &byteOrderMark);
    if (!settings.fileUnread) ReplaceSettingsFile(env, SettingsDocument(settings, byteOrderMark));
}

bool RereadSettings(Settings& settings, Env& env) {
    if (!settings.fileUnread) return true;
    Settings fresh;
    bool byteOrderMark = false;
    if (!ReadSettingsFile(fresh, env, kSettingsFileName, &byteOrderMark)) return false;
    fresh.moduleDirectory = std::move(settings.moduleDirectory);
    settings = std::move(fresh);
    return true;
}

void ReadSettings(Settings& settings, Env& env, const std::string& path) {
    ResetToDefaults(settings);
    bool byteOrderMark = false;
    settings.fileUnread = !ReadSettingsFile(settings, env, path, &byteOrderMark);
}

std::string LogDirectoryPath(const std::string& workingDirectory, const std::string& subdirectory) {
    // A leading "/" is no way out: the directory stays below the working one.
    std::string path = workingDirectory;
    if (subdirectory.empty() || subdirectory[0] != '/') path += '/';
    path += subdirectory;
    return path;
}

}  // namespace logpi
