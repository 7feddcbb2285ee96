// The rows of the messages ingest holds until rsyslog commits them, and
// their storing: each table's rows as one INSERT in RowBinary, the entries
// the store already holds (or the batch holds twice) left out, so that an
// entry is stored and counted once however often it is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/store/clickhouse_client.h"
#include "host/store/received_message.h"

namespace logpi::store {

// What storing batches did, over a run.
struct IngestTally {
    uint64_t entries = 0;     // stored
    uint64_t leftOut = 0;     // entries held already, by the store or earlier in their batch
    uint64_t gaps = 0, manifests = 0, facts = 0, rejects = 0;
    uint64_t lookupMicroseconds = 0;  // spent asking which keys are stored
    uint64_t insertMicroseconds = 0;
};

class IngestBatch {
  public:
    void Add(ReceivedMessage message);
    size_t rows() const {
        return entries_.size() + gaps_.size() + manifests_.size() + facts_.size() +
               rejects_.size();
    }
    void Clear();

    // Stores the rows, `received` (seconds since 1970) their time of
    // arrival, and clears the batch once the store took them all. An answer
    // not ok: what failed (some tables may hold their rows already; a batch
    // sent again stores its entries once all the same).
    StoreAnswer Store(ClickHouseClient& client, uint32_t received, IngestTally* tally);

  private:
    std::vector<EntryRow> entries_;
    std::vector<GapRow> gaps_;
    std::vector<ManifestRow> manifests_;
    std::vector<FactsRow> facts_;
    std::vector<RejectRow> rejects_;
    std::string rows_;  // RowBinary being sent, kept for its capacity
};

}  // namespace logpi::store
