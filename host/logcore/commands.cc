#include "host/logcore/commands.h"

#include <ctime>
#include <iostream>
#include <string>

#include "host/logcore/time_parse.h"
#include "logpi/logpi.h"

namespace logpi::logcore {
namespace {

std::string OneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        line += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
    }
    return line;
}

std::string LocalDate(int64_t time) {
    const time_t seconds = static_cast<time_t>(time);
    std::tm broken{};
    localtime_r(&seconds, &broken);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &broken);
    return buffer;
}

std::vector<LevelDefinition> LevelsOf(const Session& session) {
    return session.configuration() ? session.configuration()->levels
                                   : std::vector<LevelDefinition>();
}

}  // namespace

void AnnounceModules(Session& session, const std::vector<ModuleName>& modules) {
    std::vector<ModuleName> all{{kLogcoreModuleId, kLogcoreModuleName}};
    all.insert(all.end(), modules.begin(), modules.end());
    session.Control(ModuleListDocument(all));
}

void WriteMessage(Session& session, const WriteArguments& how, const std::string& text) {
    const std::string line = OneLine(text);
    // Plain text carries neither level nor time.
    if (how.xml || how.level || how.time) {
        session.Write(how.module, LOGPI_TYPE_XML, LogMessageDocument(line, how.level, how.time));
    } else {
        session.Write(how.module, LOGPI_TYPE_TEXT, line);
    }
}

void SearchInto(Session& session, const SearchArguments& arguments, ResultPrinter& printer) {
    ProgressCounter progress;
    bool unreadable = false;
    const size_t documents = session.Search(
        kLogcoreModuleId, SearchRequestDocument(arguments.since, arguments.until, arguments.level),
        [&](const std::string& document) {
            std::vector<Entry> entries;
            if (!ParseSearchResult(document, &entries)) unreadable = true;
            progress.Add(entries.size());
            printer.Document(document, entries);
        });
    progress.Clear();
    if (documents == 0) {
        throw Failure("Read answered nothing: the log directory could not be listed");
    }
    printer.Finish();
    if (unreadable) throw Failure("Read sent a result document that does not parse");
}

Configuration ChangeConfiguration(Session& session, const ConfigArguments& arguments) {
    const size_t before = session.configurationCount();
    session.Control(
        ConfigurationChangeDocument(arguments.maximumLogAge, arguments.minimumFreeBytes));
    if (session.configurationCount() == before || !session.configuration()) {
        throw Failure("IOCTL: the plug-in did not answer the configuration change");
    }
    return *session.configuration();
}

void RunVersion(const SessionSetup& setup) {
    Session session(setup);
    if (!session.version()) throw Failure("Open: the plug-in sent no registration");
    std::printf("LogPI %s\n", session.version()->c_str());
    session.Finish();
}

void RunWrite(const SessionSetup& setup, const WriteArguments& arguments) {
    if (arguments.time) {
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        if (LocalDate(*arguments.time) != LocalDate(now)) {
            std::fprintf(stderr,
                         "logcore: note: --time lies on %s; the log files every message under "
                         "the day it is written, with the given time of day\n",
                         LocalDate(*arguments.time).c_str());
        }
    }
    Session session(setup);
    if (!arguments.texts.empty()) {
        for (const std::string& text : arguments.texts) WriteMessage(session, arguments, text);
    } else {
        std::ios::sync_with_stdio(false);
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty()) WriteMessage(session, arguments, line);
        }
    }
    session.Finish();
}

void RunSearch(const SessionSetup& setup, const SearchArguments& arguments) {
    Session session(setup);
    AnnounceModules(session, arguments.modules);
    const bool color = arguments.format == Format::kTable && WantColor(stdout, arguments.noColor);
    auto printer = MakeResultPrinter(arguments.format, stdout, LevelsOf(session), color);
    SearchInto(session, arguments, *printer);
    session.Finish();
}

void RunConfig(const SessionSetup& setup, const ConfigArguments& arguments) {
    Session session(setup);
    Configuration configuration;
    if (arguments.maximumLogAge || arguments.minimumFreeBytes) {
        configuration = ChangeConfiguration(session, arguments);
    } else if (session.configuration()) {
        configuration = *session.configuration();
    } else {
        throw Failure("Open: the plug-in broadcast no configuration");
    }
    session.Finish();
    PrintConfiguration(stdout, configuration);
}

}  // namespace logpi::logcore
