/*
 * Sorts received messages into one list of rows per kind, then sends each list that is not empty
 * to its table, entries first. Entries are checked against the batch itself and against the keys
 * the store holds; the other kinds are sent as they are. A list is tallied and emptied once its
 * insert went through, and the first answer not ok ends the call, so a later Store goes on with
 * the lists still held. All inserts share the buffer rows_, which each one overwrites.
 */
#include "host/store/ingest_batch.h"

#include <chrono>
#include <unordered_set>

#include "host/store/stored_keys.h"

namespace logpi::store {
namespace {

// The steady clock never runs backwards, so the difference is not negative and the cast to
// unsigned keeps its value.
uint64_t MicrosecondsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
}

// The row type picks the AppendRow that writes it, and `table` must be the one with that layout.
// `body` is cleared, not replaced, to reuse its memory.
template <typename Row>
StoreAnswer Insert(ClickHouseClient& client, const char* table, const std::vector<Row>& rows,
                   uint32_t received, std::string* body) {
    body->clear();
    for (const Row& row : rows) AppendRow(body, row, received);
    return client.Send("INSERT INTO " + client.address().database + "." + table + " FORMAT RowBinary",
                       *body);
}

}  // namespace

void IngestBatch::Add(ReceivedMessage message) {
    std::visit(
        [this](auto&& row) {
            using Row = std::decay_t<decltype(row)>;
            // The branches are chosen at compile time, as a row fits only the list of its own
            // type. The last one takes whatever type is left, so a new kind of message needs a
            // branch of its own before it.
            if constexpr (std::is_same_v<Row, EntryRow>) {
                entries_.push_back(std::move(row));
            } else if constexpr (std::is_same_v<Row, GapRow>) {
                gaps_.push_back(std::move(row));
            } else if constexpr (std::is_same_v<Row, ManifestRow>) {
                manifests_.push_back(std::move(row));
            } else if constexpr (std::is_same_v<Row, FactsRow>) {
                facts_.push_back(std::move(row));
            } else {
                rejects_.push_back(std::move(row));
            }
        },
        std::move(message));
}

void IngestBatch::Clear() {
    entries_.clear();
    gaps_.clear();
    manifests_.clear();
    facts_.clear();
    rejects_.clear();
}

StoreAnswer IngestBatch::Store(ClickHouseClient& client, uint32_t received, IngestTally* tally) {
    StoreAnswer answer;
    // An empty batch sends nothing, so this is the answer it returns.
    answer.status = 200;
    if (!entries_.empty()) {
        // Points into entries_, which must therefore stay unchanged until the rows are written out
        // below.
        std::vector<const EntryRow*> fresh;
        fresh.reserve(entries_.size());
        std::unordered_set<std::string> seen;
        seen.reserve(entries_.size());
        for (const EntryRow& row : entries_) {
            // The first row of a key stays: keys A, B, A leave A and B.
            if (seen.insert(KeyOf(row)).second) fresh.push_back(&row);
        }
        const auto asked = std::chrono::steady_clock::now();
        std::unordered_set<std::string> stored;
        for (const std::string& query : StoredKeysQueries(client.address().database, fresh)) {
            // In the body: a batch's list of keys outgrows what a URL may hold.
            answer = client.Send("", query);
            if (!answer.ok()) return answer;
            // The request went well but its body could not be read; status 0 turns it into a
            // failure, and the entries stay for the next try.
            if (!ReadStoredKeys(answer.body, &stored)) {
                answer.status = 0;
                answer.error = "the store's answer of the keys it holds is no RowBinary of them";
                return answer;
            }
        }
        tally->lookupMicroseconds += MicrosecondsSince(asked);
        rows_.clear();
        size_t kept = 0;
        for (const EntryRow* row : fresh) {
            // With nothing stored, no key needs to be built a second time.
            if (!stored.empty() && stored.count(KeyOf(*row)) != 0) continue;
            AppendRow(&rows_, *row, received);
            ++kept;
        }
        if (kept > 0) {
            const auto sent = std::chrono::steady_clock::now();
            answer = client.Send(
                "INSERT INTO " + client.address().database + ".entries FORMAT RowBinary", rows_);
            // Added before the answer is checked, so the time of failed inserts counts too,
            // whereas the entries below count only once stored.
            tally->insertMicroseconds += MicrosecondsSince(sent);
            if (!answer.ok()) return answer;
        }
        tally->entries += kept;
        // Covers both kinds left out: of 5 entries, one a repeat within the batch and one stored
        // already, 3 are kept and 2 are left out.
        tally->leftOut += entries_.size() - kept;
        entries_.clear();
    }
    // Re-sent, these replace rows of the same key: no count depends on them.
    if (!gaps_.empty()) {
        answer = Insert(client, "gaps", gaps_, received, &rows_);
        if (!answer.ok()) return answer;
        tally->gaps += gaps_.size();
        gaps_.clear();
    }
    if (!manifests_.empty()) {
        answer = Insert(client, "manifests", manifests_, received, &rows_);
        if (!answer.ok()) return answer;
        tally->manifests += manifests_.size();
        manifests_.clear();
    }
    if (!facts_.empty()) {
        answer = Insert(client, "devices", facts_, received, &rows_);
        if (!answer.ok()) return answer;
        tally->facts += facts_.size();
        facts_.clear();
    }
    if (!rejects_.empty()) {
        answer = Insert(client, "rejects", rejects_, received, &rows_);
        if (!answer.ok()) return answer;
        tally->rejects += rejects_.size();
        rejects_.clear();
    }
    return answer;
}

}  // namespace logpi::store
