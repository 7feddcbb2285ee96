/*
 * Gathers a device's time zone and module names and formats them as one syslog message.
 * ReadDeviceFacts takes the names from the names file and the zone from the file beside it,
 * falling back to SystemZone when that file gives no valid name. Facts that cannot be found stay
 * empty and do not stop the others, and FactsMessage then writes whatever is there.
 */
#include "host/forward/device_facts.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "host/forward/syslog_message.h"
#include "host/reader/module_names.h"

namespace logpi::forward {
namespace {

// A missing, empty or blank first line gives "", and at most 255 bytes of it are read. Blanks at
// both ends go: "  Europe/Berlin \r\n" gives "Europe/Berlin".
std::string FirstLineOf(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return "";
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    std::string text = read ? line : "";
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A zone the readers can look up by name: one of this device's zone
// database, or where it has none, one of the Area/Location form. A rule of
// POSIX's TZ form ("CET-1CEST,M3.5.0") has no name to pass on.
bool IsKnownZone(const std::string& zone) {
    // The name is checked before it is joined to the database's path, so one with ".." in it is
    // never looked up.
    if (!IsZoneName(zone)) return false;
    const char* directory = std::getenv("TZDIR");
    const std::string database =
        directory != nullptr && *directory != '\0' ? directory : "/usr/share/zoneinfo";
    // With no database to ask, the slash decides: "Europe/Berlin" is taken, "UTC" is not.
    if (access(database.c_str(), X_OK) != 0) return zone.find('/') != std::string::npos;
    return access((database + "/" + zone).c_str(), R_OK) == 0;
}

std::string SystemZone() {
    // A TZ that is set settles the matter, even when its zone is unknown: the system's files may
    // name another zone than the one this process runs in. A leading colon is allowed by POSIX and
    // is no part of the name.
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
        const std::string zone = *tz == ':' ? tz + 1 : tz;
        return IsKnownZone(zone) ? zone : "";
    }
    if (const std::string zone = FirstLineOf("/etc/timezone"); IsKnownZone(zone)) return zone;
    char target[512];
    const ssize_t length = readlink("/etc/localtime", target, sizeof target - 1);
    if (length <= 0) return "";
    // readlink adds no terminating null, so the length has to be passed.
    const std::string link(target, static_cast<size_t>(length));
    const size_t at = link.find("zoneinfo/");
    if (at == std::string::npos) return "";
    // Skips the 9 characters of "zoneinfo/": "/usr/share/zoneinfo/Europe/Berlin" gives
    // "Europe/Berlin".
    const std::string zone = link.substr(at + 9);
    return IsKnownZone(zone) ? zone : "";
}

}  // namespace

bool DeviceFacts::operator==(const DeviceFacts& other) const {
    if (zone != other.zone || names.size() != other.names.size()) return false;
    // Names are compared by position, so the same names in another order count as changed facts.
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].id != other.names[i].id || names[i].name != other.names[i].name) return false;
    }
    return true;
}

bool IsZoneName(const std::string& zone) {
    if (zone.empty() || zone.size() > 64 || zone.front() == '/' || zone.back() == '/') return false;
    if (zone.find("..") != std::string::npos || zone.find("//") != std::string::npos) return false;
    for (const char c : zone) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '+' ||
                           c == '/' || c == '.';
        if (!plain) return false;
    }
    return true;
}

DeviceFacts ReadDeviceFacts(const std::string& logDirectory) {
    std::string folder = logDirectory;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string namesFile = reader::NamesFileOfFolder(folder, true);
    DeviceFacts facts;
    try {
        facts.names = reader::ModuleNamesOf(reader::ReadModuleNamesFile(namesFile, false));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "logcore forward: %s; no module names are sent\n", error.what());
    }
    // Relies on the path ending in "modules.txt", which is cut off by length: "/data/modules.txt"
    // becomes "/data/zone".
    const std::string zoneFile =
        namesFile.substr(0, namesFile.size() - std::string("modules.txt").size()) + "zone";
    const std::string zone = FirstLineOf(zoneFile);
    // The zone file needs only a well-formed name, not one this device's database knows;
    // SystemZone asks for more.
    facts.zone = IsZoneName(zone) ? zone : SystemZone();
    return facts;
}

std::string FactsMessage(const std::string& device, int64_t now, const DeviceFacts& facts) {
    // Facility local0, severity info.
    std::string message = "<134>1 " + LocalTimestamp(now) + " " + HeaderField(device, 255) +
                          " logcore - facts [logpifacts@" + std::to_string(kEnterpriseNumber) +
                          " zone=\"";
    AppendParamValue(&message, facts.zone);
    message += "\" names=\"";
    std::string names;
    for (const reader::ModuleName& module : facts.names) {
        char id[16];
        std::snprintf(id, sizeof id, "0x%x", module.id);
        // The list reads like "0x10000 NetMgr,0x20000 Disk", with a comma between entries and a
        // space after each id.
        names += (names.empty() ? "" : ",") + std::string(id) + " " + module.name;
    }
    AppendParamValue(&message, names);
    // The readable text says "unknown" for an empty zone, while the zone parameter stays empty.
    message += "\"] zone " + (facts.zone.empty() ? std::string("unknown") : facts.zone) + ", " +
               std::to_string(facts.names.size()) + " module names";
    return message;
}

}  // namespace logpi::forward
