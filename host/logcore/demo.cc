// logcore demo: a small gateway's modules log a morning's worth of trouble.
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "host/logcore/commands.h"
#include "host/reader/color.h"
#include "host/reader/configuration_text.h"
#include "host/reader/entry_printer.h"
#include "host/reader/level_names.h"
#include "host/reader/reading.h"
#include "host/reader/time_parse.h"

namespace logpi::logcore {
namespace {

// The ids here are the ones kMessages and the plain message use. The same list is announced to the
// session, names the table's column and goes to the viewer, so a new module has to be added here
// to get its name in all three.
const std::vector<reader::ModuleName> kModules = {
    {0x10000, "NetMgr"}, {0x20000, "Firmware"}, {0x30000, "Sensors"}, {0x40000, "WebUI"}};

// One scripted entry. Its time is stored as an offset back from now, and the text points at a
// string literal, so nothing is owned.
struct DemoMessage {
    uint32_t module;
    int minutesAgo;
    int32_t level;
    const char* text;
};

// Listed oldest first, from 48 minutes ago down to 1, and written in that order. The literals are
// split after \xB0 because a hex escape takes in every hex digit that follows: "\xB0C" would read
// as one oversized escape, not as a degree sign's last byte and a C.
const DemoMessage kMessages[] = {
    {0x20000, 48, 25, "Bootloader 2.4.1: image slot B verified"},
    {0x20000, 47, 50, "Running image 5.12.3 from slot B, slot A marked bad after 3 failed boots"},
    {0x10000, 45, 25, "eth0: link up, 1000 Mb/s full duplex"},
    {0x10000, 44, 25, "WAN: DHCP lease 203.0.113.47/24 via 203.0.113.1 for 86400 s"},
    {0x30000, 40, 25,
     "Board temperature 41.5 \xC2\xB0"
     "C, fan 2200 rpm"},
    {0x40000, 36, 25, "Listening on https://192.168.1.1:443"},
    {0x40000, 31, 50, "Login failed for user \"admin\" from 192.168.1.23 (3rd attempt)"},
    {0x30000, 27, 50,
     "Board temperature 71.0 \xC2\xB0"
     "C above the warning limit of 70 \xC2\xB0"
     "C"},
    {0x10000, 22, 75, "WAN: carrier lost on eth0"},
    {0x10000, 21, 50, "WAN: failing over to the LTE backup on wwan0"},
    {0x10000, 18, 25, "wwan0: registered, signal -87 dBm"},
    {0x20000, 12, 75, "Update check failed: <https://updates.example.net/> timed out after 30 s"},
    {0x30000, 9, 100,
     "Board temperature 86.5 \xC2\xB0"
     "C above the shutdown limit of 85 \xC2\xB0"
     "C, "
     "radio throttled"},
    {0x40000, 6, 75, "Certificate for gateway.local expires in 3 days"},
    {0x10000, 3, 25, "WAN: carrier back on eth0, leaving the LTE backup"},
    {0x30000, 1, 60, "Fan at 4800 rpm & rising"},
};

std::string MakeFreshFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/logcore-demo-XXXXXX";
    // mkdtemp replaces the six X's inside the string's own buffer, so afterwards the pattern is
    // the name of the new folder.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw reader::Failure("demo: cannot make a folder " + pattern + ": " + std::strerror(errno));
    }
    return pattern;
}

// Where the plug-in keeps its day files: LogSubdirectory of logpi.xml below
// the working directory.
std::string LogDirectory(const std::string& folder) {
    // Stays in force when the file does not load or the element or its attribute is absent.
    std::string subdirectory = "logs";
    TiXmlDocument settings((folder + "/logpi.xml").c_str());
    if (settings.LoadFile()) {
        const TiXmlElement* options = settings.FirstChildElement("Options");
        const TiXmlElement* element =
            options ? options->FirstChildElement("LogSubdirectory") : nullptr;
        if (const char* value = element ? element->Attribute("value") : nullptr) {
            subdirectory = value;
        }
    }
    // A leading slash still means below the working directory: "/var/log" gives folder +
    // "/var/log", and "logs" gives folder + "/logs".
    if (!subdirectory.empty() && subdirectory[0] == '/') return folder + subdirectory;
    return folder + "/" + subdirectory;
}

// The day is taken in local time, as is the midnight that message times are held to. tm_year
// counts from 1900 and tm_mon from 0, so both are shifted before printing.
std::string DayFileName(int64_t time) {
    const time_t seconds = static_cast<time_t>(time);
    std::tm broken{};
    localtime_r(&seconds, &broken);
    char name[32];
    std::snprintf(name, sizeof name, "%04d%02d%02d.txt", broken.tm_year + 1900, broken.tm_mon + 1,
                  broken.tm_mday);
    return name;
}

// Prints at most the given number of lines, fewer if the file ends sooner. A file that cannot be
// opened is reported in the output and the demo goes on.
void ShowHead(const std::string& title, const std::string& path, size_t lines) {
    std::printf("\n%s %s, first lines:\n", title.c_str(), path.c_str());
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::printf("  (cannot be read)\n");
        return;
    }
    std::string line;
    for (size_t i = 0; i < lines && std::getline(file, line); ++i) {
        std::printf("  %s\n", line.c_str());
    }
}

// The gateway's modules, announced, and their messages of the morning.
void WriteTheMorning(Session& session, int64_t now) {
    AnnounceModules(session, kModules);
    std::printf("Announced modules:");
    for (const reader::ModuleName& module : kModules) {
        std::printf(" %s (0x%x)", module.name.c_str(), module.id);
    }
    std::printf("\n");

    // A message earlier than midnight would be filed under today, later than now.
    const int64_t midnight = reader::LocalMidnight(now);
    size_t written = 0;
    for (const DemoMessage& message : kMessages) {
        WriteArguments how;
        how.module = message.module;
        how.level = message.level;
        // At 00:10 the message of 48 minutes ago would fall on the day before, so it gets 00:00,
        // while the one of 3 minutes ago keeps 00:07.
        how.time = static_cast<int32_t>(std::max(midnight, now - 60 * message.minutesAgo));
        WriteMessage(session, how, message.text);
        ++written;
    }
    // Level and time stay unset here, unlike in the loop above.
    WriteArguments plain;
    plain.module = 0x40000;
    WriteMessage(session, plain, "Session of 192.168.1.23 expired");
    ++written;
    std::printf("Wrote %zu messages, from Verbose to Critical (the last as plain text).\n",
                written);
}

// The search through the session's Read, which ends the session.
void ShowTheLastHour(Session& session, const DemoArguments& arguments, int64_t now) {
    SearchArguments search;
    search.since = static_cast<int32_t>(std::max(reader::LocalMidnight(now), now - 3600));
    search.until = static_cast<int32_t>(now);
    search.level = 50;
    std::printf("\nThe last hour at Warning and above:\n");
    reader::Presentation how;
    // Copied into the presentation before the search, since the session is over by the time the
    // table is printed. Without a configuration the list is empty.
    how.levels =
        session.configuration() ? session.configuration()->levels : std::vector<reader::LevelDefinition>();
    how.moduleNames = KnownModuleNames(kModules);
    how.color = reader::WantColor(stdout, arguments.noColor);
    std::fflush(stdout);
    std::vector<reader::Entry> found;
    SearchInto(session, search, [&](const std::string&, std::vector<reader::Entry>& entries) {
        // Entries are moved out of each document's list and gathered, so that the sort below
        // covers all documents together.
        for (reader::Entry& entry : entries) found.push_back(std::move(entry));
    });
    session.Finish();
    reader::SortByTime(found, false);
    auto printer = reader::MakeEntryPrinter(reader::Format::kTable, stdout, std::move(how));
    for (const reader::Entry& entry : found) printer->Print(entry);
    printer->Finish();
}

}  // namespace

// Runs one session from start to end in a new folder, then reads the files it left there. The
// order matters: messages and the configuration change need the open session, and the search ends
// it.
void RunDemo(const SessionSetup& setup, const DemoArguments& arguments, int64_t now) {
    SessionSetup here = setup;
    here.directory = MakeFreshFolder();
    std::printf("Working in %s\n", here.directory.c_str());

    Session session(here);
    std::printf("Plug-in LogPI %s loaded and opened.\n",
                session.version() ? session.version()->c_str() : "(no version)");
    WriteTheMorning(session, now);

    // Only the age limit is set; the free space limit stays empty. What gets printed is the
    // configuration the plug-in broadcasts in answer, not the values requested.
    ConfigArguments limits;
    limits.maximumLogAge = 30;
    std::printf("\nAge limit set to 30 days; the plug-in answers:\n");
    reader::PrintConfiguration(stdout, ChangeConfiguration(session, limits));

    ShowTheLastHour(session, arguments, now);

    // The time passed is the same now that the messages were dated from, so the name is that of
    // the day they were held to.
    ShowHead("Day file", LogDirectory(here.directory) + "/" + DayFileName(now), 6);
    ShowHead("Settings file", here.directory + "/logpi.xml", 9);

    if (arguments.serve) {
        std::printf("\nThe folder in the viewer; Ctrl-C ends it.\n");
        // RunServe does not return until a signal ends it, so buffered text would otherwise stay
        // unseen when the output is a pipe.
        std::fflush(stdout);
        SearchArguments folder;
        folder.givenFolders = {{here.directory, false, here.directory}};
        folder.modules = kModules;
        // Everything but the address keeps its default; the empty store makes the viewer read the
        // folder.
        ServeArguments serve;
        serve.listen = arguments.listen;
        RunServe(folder, serve);
    }
}

}  // namespace logpi::logcore
