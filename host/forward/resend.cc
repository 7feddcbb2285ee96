/*
 * Sends the entries of one day file to the collector again, over a connection of its own.
 * ParseResendRange turns the option's text into a day and a byte range. Resend finds the file of
 * that day, sets a WatchedFolder at FROM as if a saved position had put it there, and reads it
 * batch by batch. Entries wholly inside the range become messages through EntryFieldsOf and
 * EntryMessage and are queued on the client.
 */
#include "host/forward/resend.h"

#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/forward/entry_fields.h"
#include "host/forward/relp_client.h"
#include "host/forward/watched_folder.h"
#include "host/reader/day_file_name.h"
#include "host/reader/module_names.h"
#include "host/reader/read_only_env.h"

namespace logpi::forward {
namespace {

constexpr int kConnectMilliseconds = 5000;
// Bounds the entry text read, and so queued, before the run stops to wait for acknowledgements.
constexpr size_t kBatchBytes = 1 << 20;

int Fail(const std::string& message) {
    std::fprintf(stderr, "logcore forward: %s\n", message.c_str());
    return 1;
}

// Takes at most 19 digits, so the sum cannot overflow: 9999999999999999999 is still below 2^64,
// while some numbers of 20 digits are not. `value` is left alone on failure.
bool ReadNumber(const std::string& text, uint64_t* value) {
    if (text.empty() || text.size() > 19) return false;
    uint64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = number;
    return true;
}

// The folder as it would be if it held only the one day file: the watched
// folder then reads nothing else.
class OneFileEnv final : public EnvWrapper {
  public:
    OneFileEnv(Env& target, std::string name) : EnvWrapper(target), name_(std::move(name)) {}
    bool ListDirectory(const std::string& path,
                       const std::function<bool(std::string_view name)>& visit) override {
        // Other names answer true without reaching `visit`; only the day file's own name is passed
        // on.
        return target().ListDirectory(
            path, [&](std::string_view name) { return name != name_ || visit(name); });
    }

  private:
    const std::string name_;
};

}  // namespace

bool ParseResendRange(const std::string& text, ResendRange* range, std::string* error) {
    const size_t colon = text.find(':');
    // Without a colon the whole text is the day, and the range stays 0 to UINT64_MAX.
    // "20270103:120-300" gives day 20270103, from 120, to 300.
    range->day = text.substr(0, colon);
    bool valid =
        range->day.size() == 8 && range->day.find_first_not_of("0123456789") == std::string::npos;
    range->from = 0;
    range->to = UINT64_MAX;
    if (valid && colon != std::string::npos) {
        const std::string bytes = text.substr(colon + 1);
        const size_t dash = bytes.find('-');
        // The dash is tested first, as the substr calls rely on it. "120-" fails on its empty
        // second number, "120-120" because the range would hold nothing.
        valid = dash != std::string::npos && ReadNumber(bytes.substr(0, dash), &range->from) &&
                ReadNumber(bytes.substr(dash + 1), &range->to) && range->from < range->to;
    }
    if (!valid) {
        *error =
            "--resend takes DAY or DAY:FROM-TO (YYYYMMDD, bytes FROM below TO), not '" + text + "'";
    }
    return valid;
}

int Resend(const ForwardSettings& settings, const ResendRange& range, Env& env) {
    reader::ReadOnlyEnv reading(env);
    const SearchFilter all{settings.since, INT32_MAX, 0};
    std::vector<std::string> names, strays;
    if (!reader::ListDayFiles(reading, settings.logDirectory, all, &names, &strays)) {
        return Fail("cannot read the log folder " + settings.logDirectory);
    }
    std::string name;
    for (const std::string& candidate : names) {
        if (candidate.compare(0, 8, range.day) == 0) name = candidate;
    }
    FileStatus status;
    if (name.empty() || !reading.StatusOf(settings.logDirectory + name, &status)) {
        return Fail("no day file of " + range.day + " in " + settings.logDirectory);
    }
    OneFileEnv one(reading, name);
    const ModuleDirectory modules(reader::DirectoryNaming(settings.modules));
    // Fail serves only to print here: its result is dropped, so a problem in the folder does not
    // end the run by itself.
    WatchedFolder folder(one, settings.logDirectory, modules, all,
                         [](const std::string& problem) { Fail(problem); });
    // Standing at FROM, as a forwarder whose cursor stood there: a line that
    // begins there is the first read.
    std::string error;
    SentFile file{name, status.identity, status.size, 0, std::nullopt, 0, Tally{}};
    // The forwarder's record of the file, read and never written: what
    // names the file in its messages comes from there.
    ForwardState saved;
    // No state file is fine: the file then goes by its present identity and version 0. One that
    // cannot be read ends the run, since a guessed version could give the entries another `fid`
    // than they were first sent with.
    switch (LoadState(settings.stateFile, &saved, &error, reading)) {
        case LoadResult::kLoaded:
            for (const SentFile& known : saved.files) {
                if (known.dayFile == name) file = known;
            }
            break;
        case LoadResult::kMissing:
            break;
        case LoadResult::kDamaged:
        case LoadResult::kUnreadable:
            return Fail(error);
    }
    file.size = std::max(file.size, status.size);
    // With FROM at 900 in a file of 500 bytes the offset becomes 500 and nothing is left to read.
    // Left at 900, the folder would take the file for truncated and start over at byte 0.
    file.offset = std::min(range.from, file.size);
    // The saved hash covers the bytes before the saved offset, not those before FROM; kept, it
    // would make the folder believe the file was rewritten.
    file.hash.reset();
    // Empty rather than absent: without a tally the folder would first recount the file from its
    // start up to FROM.
    file.tally = Tally{};
    ForwardState at;
    at.files = {file};
    if (!folder.Start(at, &error)) return Fail(error);

    RelpClient client;
    if (client.Connect(settings.collector, kConnectMilliseconds, &error) != ConnectResult::kOpen) {
        return Fail("cannot reach the collector: " + error);
    }
    const std::string day = range.day;
    size_t sent = 0;
    for (bool more = true; more;) {
        std::vector<FolderItem> items;
        folder.Read(settings.window, kBatchBytes, &items);
        // Items that are no entries count as progress too, so a read that brings only those does
        // not end the loop.
        more = !items.empty();
        size_t batch = 0;
        for (const FolderItem& item : items) {
            if (item.kind != FolderItem::Kind::kEntry) continue;
            // Ends the reading, but what this batch has already queued is still waited for below.
            if (item.entry.offset >= range.to) {
                more = false;
                break;
            }
            // Only whole lines count. For 120-300, a line from 100 to 130 and one from 290 to 310
            // are left out, and one from 250 to 300 is sent, as `end` is the byte after the line.
            // The lower check also holds when the folder starts the file over from byte 0.
            if (item.entry.offset < range.from || item.entry.end > range.to) continue;
            client.Queue(EntryMessage(settings.device, EntryFieldsOf(item, day)));
            ++batch;
        }
        // A batch at a time, all acknowledged before the next is read.
        for (size_t acknowledged = 0; acknowledged < batch;) {
            bool woken = false;
            if (!client.Exchange(1000, {}, &woken, &error)) {
                return Fail("lost the collector after " + std::to_string(sent + acknowledged) +
                            " entries: " + error + "; run it again");
            }
            acknowledged += client.TakeAcknowledged();
        }
        sent += batch;
    }
    client.Close(1000);
    std::fprintf(stderr, "logcore forward: sent %zu entries of %s%s again\n", sent,
                 settings.logDirectory.c_str(), name.c_str());
    return 0;
}

}  // namespace logpi::forward
