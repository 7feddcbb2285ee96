#include "host/forward/forward_status.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "host/forward/syslog_message.h"
#include "host/forward/watched_folder.h"
#include "host/reader/day_file_name.h"
#include "search/day_file_walk.h"

namespace logpi::forward {
namespace {

using Order = bool (*)(const std::string&, const std::string&);

// Compares one day file of the state with what stands at its name.
FileStatusLine Compare(const SentFile& sent, ReadableFile& file, const FileStatus& now) {
    FileStatusLine line{sent.dayFile, "", sent.offset, 0};
    if (sent.inode != 0 && now.identity != sent.inode) {
        line.status = "replaced";
    } else if (now.size < sent.offset) {
        line.status = "rewritten";
    } else if (sent.offset > 0 && sent.hash) {
        const std::optional<uint64_t> hash = HashBefore(file, sent.offset);
        if (hash && *hash != *sent.hash) line.status = "rewritten";
    }
    if (!line.status.empty()) {
        line.sent = 0;
        line.unsent = now.size;
        return line;
    }
    line.unsent = now.size - sent.offset;
    line.status = line.unsent == 0 ? "sent" : "sending";
    return line;
}

}  // namespace

ForwardStatus StatusOf(const ForwardState& state, const std::string& directory, Env& env) {
    ForwardStatus status;
    status.version = state.single ? 1 : 3;
    status.acknowledgedAt = state.acknowledgedAt;
    status.reconnects = state.reconnects;
    status.gaps = state.gaps;
    std::map<std::string, SentFile, Order> sent(DayFileBefore);
    for (const SentFile& file : state.files) sent[file.dayFile] = file;
    std::vector<std::string> names, strays;
    status.folderRead =
        reader::ListDayFiles(env, directory, SearchFilter{0, INT32_MAX, 0}, &names, &strays);
    if (state.single) {
        // The files before the one position of a version 1 cursor were sent whole.
        const Cursor& single = *state.single;
        for (const std::string& name : names) {
            if (!DayFileBefore(name, single.dayFile)) break;
            FileStatus now;
            if (env.StatusOf(directory + name, &now)) {
                sent[name] =
                    SentFile{name, now.identity, now.size, now.size, std::nullopt, 0, std::nullopt};
            }
        }
        sent[single.dayFile] =
            SentFile{single.dayFile, single.inode, single.size, single.offset, std::nullopt, 0,
                     std::nullopt};
    }
    std::map<std::string, FileStatusLine, Order> lines(DayFileBefore);
    for (const std::string& name : names) {
        const auto known = sent.find(name);
        const std::unique_ptr<ReadableFile> file = env.OpenReadableFile(directory + name);
        FileStatus now;
        if (file == nullptr || !file->Status(&now)) {
            const SentFile record = known != sent.end()
                                        ? known->second
                                        : SentFile{name, 0, 0, 0, std::nullopt, 0, std::nullopt};
            lines[name] = FileStatusLine{name, "unreadable", record.offset,
                                         record.size - record.offset};
            continue;
        }
        lines[name] = known == sent.end() ? FileStatusLine{name, "new", 0, now.size}
                                          : Compare(known->second, *file, now);
    }
    for (const auto& [name, file] : sent) {
        if (lines.count(name) > 0) continue;
        // Without the folder, the state's own sizes; with it, a file gone.
        const uint64_t unsent = file.size - file.offset;
        lines[name] = FileStatusLine{name,
                                     !status.folderRead ? (unsent == 0 ? "sent" : "sending")
                                                        : "removed",
                                     file.offset, unsent};
    }
    for (auto& [name, line] : lines) status.files.push_back(std::move(line));
    return status;
}

std::string StatusText(const ForwardStatus& status, const std::string& stateFile,
                       const std::string& directory, bool json) {
    uint64_t unsent = 0;
    for (const FileStatusLine& line : status.files) unsent += line.unsent;
    if (json) {
        nlohmann::ordered_json out;
        out["state"] = stateFile;
        out["version"] = status.version;
        out["folder"] = directory;
        out["folder_read"] = status.folderRead;
        out["acknowledged"] = status.acknowledgedAt > 0
                                  ? nlohmann::ordered_json(LocalTimestamp(status.acknowledgedAt))
                                  : nlohmann::ordered_json();
        out["reconnects"] = status.reconnects;
        out["gaps"] = status.gaps;
        out["unsent_bytes"] = unsent;
        out["files"] = nlohmann::ordered_json::array();
        for (const FileStatusLine& line : status.files) {
            out["files"].push_back({{"file", line.dayFile},
                                    {"status", line.status},
                                    {"sent_bytes", line.sent},
                                    {"unsent_bytes", line.unsent}});
        }
        return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    }
    std::string text = "state file " + stateFile + " (version " +
                       std::to_string(status.version) + ")\nfolder " + directory +
                       (status.folderRead ? "" : " (cannot be read: the state's sizes)") +
                       "\nlast acknowledgement " +
                       (status.acknowledgedAt > 0 ? LocalTimestamp(status.acknowledgedAt)
                                                  : std::string("not recorded")) +
                       "\nreconnects " + std::to_string(status.reconnects) + ", gaps " +
                       std::to_string(status.gaps) + "\nnot yet sent " + std::to_string(unsent) +
                       " bytes (bytes only: entries are not counted)\n";
    char row[512];
    std::snprintf(row, sizeof row, "%-24s %-10s %14s %14s\n", "DAY FILE", "STATUS", "SENT",
                  "NOT SENT");
    text += row;
    for (const FileStatusLine& line : status.files) {
        std::snprintf(row, sizeof row, "%-24s %-10s %14llu %14llu\n", line.dayFile.c_str(),
                      line.status.c_str(), static_cast<unsigned long long>(line.sent),
                      static_cast<unsigned long long>(line.unsent));
        text += row;
    }
    return text;
}

}  // namespace logpi::forward
