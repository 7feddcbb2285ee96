/*
 * Reads names files and merges lists of module names into those that apply. ReadModuleNamesFile
 * loads a file's text and passes it to ParseModuleNamesFile, which throws at the first bad line.
 * NamesInForce and NamesOverridden take several such lists as layers, strongest first, and split
 * them into winners and losers. ModuleNamesOf drops the origin of each name, which leaves the form
 * DirectoryNaming takes.
 */
#include "host/reader/module_names.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "host/reader/number_parse.h"
#include "host/reader/command_error.h"
#include "logpi/logpi.h"

namespace logpi::reader {
namespace {

// A names file is a few lines; anything far larger is no names file.
constexpr size_t kMaximumFileBytes = 1 << 20;

// A carriage return counts as blank, so lines ending in CR LF parse like the others. Text of
// blanks alone gives an empty string.
std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::vector<NamedModule> ParseModuleNamesFile(const std::string& text, const std::string& path) {
    std::vector<NamedModule> named;
    std::map<uint32_t, size_t> lineOf;
    size_t number = 0;
    // A last line without a line feed is still read: `end` is then the size of the text, and
    // `start` passes it, which ends the loop.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        // Counted before blank lines and remarks are skipped, so the number in a message is the
        // line's place in the file.
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const std::string where = path + ":" + std::to_string(number);
        const size_t blank = line.find_first_of(" \t");
        const auto bad = [&](const std::string& why) {
            return UsageError(where + ": " + why + " (a names file holds lines of ID NAME)");
        };
        if (blank == std::string::npos) throw bad("'" + line + "' has no name after its id");
        const std::string idText = line.substr(0, blank);
        // The whole rest of the line is the name: "16 a b" gives "a b", which is then checked as
        // one.
        const std::string name = Trimmed(line.substr(blank));
        const auto id = reader::ParseModuleId(idText);
        if (!id) throw bad("'" + idText + "' is no module id (decimal, or hexadecimal with 0x)");
        if (*id == 0) throw bad("module id 0 cannot be named");
        if (!IsElementName(name)) {
            throw bad("'" + name +
                      "' cannot be a module name (letters, digits, '_', '-', '.'; starting with "
                      "a letter or '_')");
        }
        const auto [earlier, fresh] = lineOf.emplace(*id, number);
        if (!fresh) {
            throw bad("names " + idText + " again, after line " + std::to_string(earlier->second));
        }
        named.push_back({*id, name, where});
    }
    return named;
}

std::vector<NamedModule> ReadModuleNamesFile(const std::string& path, bool required) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        // Saved at once, since later library calls may change errno.
        const int error = errno;
        if (!required && (error == ENOENT || error == ENOTDIR)) return {};
        // One that exists but is out of reach, as another user's home is,
        // holds no names for this run; it is no reason to stop.
        if (!required && error == EACCES) {
            std::fprintf(stderr, "logcore: note: %s cannot be read (%s); its names are left out\n",
                         path.c_str(), std::strerror(error));
            return {};
        }
        throw UsageError("cannot read the names file " + path + ": " + std::strerror(error));
    }
    std::string text;
    char buffer[8192];
    size_t got = 0;
    // The size is checked before each append, so an oversized file is not read whole: `text` ends
    // at most one buffer above the limit, enough for the check below to see it.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 &&
           text.size() <= kMaximumFileBytes) {
        text.append(buffer, got);
    }
    const bool failed = std::ferror(file) != 0;
    // Taken before fclose, which may set errno itself.
    const int error = errno;
    std::fclose(file);
    if (failed) {
        throw UsageError("cannot read the names file " + path + ": " + std::strerror(error));
    }
    if (text.size() > kMaximumFileBytes) {
        throw UsageError(path + ": more than 1 MiB, no names file");
    }
    return ParseModuleNamesFile(text, path);
}

std::string NamesFileOfFolder(const std::string& path, bool isLogDirectory) {
    if (!isLogDirectory) return (path.empty() ? std::string(".") : path) + "/modules.txt";
    std::string directory = path;
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    // The names file lies beside a log directory, not in it: "/data/run/logs/" gives
    // "/data/run/modules.txt", and "/" gives "/modules.txt".
    const size_t slash = directory.rfind('/');
    if (slash == std::string::npos) return "modules.txt";
    return directory.substr(0, slash + 1) + "modules.txt";
}

std::string UserNamesFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is passed over and HOME is tried instead; when that is unset or
    // empty too, the path returned is empty.
    if (config != nullptr && config[0] == '/') return std::string(config) + "/logcore/modules";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return std::string();
    return std::string(home) + "/.config/logcore/modules";
}

std::vector<NamedModule> BuiltInModuleNames() {
    return {{0x60000, "StreamPI", "the plug-in"},
            {kLogcoreModuleId, kLogcoreModuleName, "logcore"},
            {LOGPI_MODULE_ID, LOGPI_MODULE_NAME, "the plug-in"}};
}

std::vector<NamedModule> NamesInForce(const std::vector<std::vector<NamedModule>>& layers) {
    std::map<uint32_t, NamedModule> byId;
    for (const auto& layer : layers) {
        // emplace keeps the first name of an id, so an earlier layer wins over a later one. The
        // map also puts the result in ascending order of id.
        for (const NamedModule& named : layer) byId.emplace(named.id, named);
    }
    std::vector<NamedModule> inForce;
    for (auto& [id, named] : byId) inForce.push_back(named);
    return inForce;
}

std::vector<NamedModule> NamesOverridden(const std::vector<std::vector<NamedModule>>& layers) {
    std::set<uint32_t> named;
    std::vector<NamedModule> overridden;
    for (const auto& layer : layers) {
        // Ids of this layer are held apart until it is done, so a name counts as overridden only
        // by an earlier layer, not by its own. With layers {16 a} and {16 b}, the result is b.
        std::set<uint32_t> here;
        for (const NamedModule& module : layer) {
            if (named.count(module.id) != 0) {
                overridden.push_back(module);
            } else {
                here.insert(module.id);
            }
        }
        named.insert(here.begin(), here.end());
    }
    return overridden;
}

std::vector<ModuleName> ModuleNamesOf(const std::vector<NamedModule>& named) {
    std::vector<ModuleName> names;
    for (const NamedModule& module : named) names.push_back({module.id, module.name});
    return names;
}

ModuleDirectory DirectoryNaming(const std::vector<ModuleName>& modules) {
    ModuleDirectory directory;
    directory.Name(static_cast<int32_t>(kLogcoreModuleId), kLogcoreModuleName);
    // Kept as the walk looks a line's id up: as a signed number.
    for (const ModuleName& module : modules) {
        // Ids from 0x80000000 up become negative here: 0xFFFFFFFF is filed as -1.
        directory.Name(static_cast<int32_t>(module.id), module.name);
    }
    return directory;
}

}  // namespace logpi::reader
