// rsyslog's omprog protocol with useTransactions="on" and
// confirmMessages="on", as `logcore ingest` speaks it on its standard input
// and output. It answers "OK" once at its start; then BEGIN TRANSACTION
// "OK"; each message "DEFER_COMMIT" while its rows wait, or "OK" when the
// batch reached its rows or its age and was stored with it (that message and
// all before it are committed); COMMIT TRANSACTION "OK" once the store
// answered 200 to everything the transaction brought. Anything else it
// writes is an error line: rsyslog keeps what was not committed and sends it
// again, so nothing is confirmed that the store does not hold. While the
// store is asked, a dot a second goes before the answer, which keeps rsyslog
// waiting past its confirmTimeout. A message outside a transaction is
// stored on its own.
// What it took is kept until the store holds it, whatever rsyslog does
// after an error: of a transaction it offers again the message refused,
// not those deferred before it. A message offered again while kept is
// taken once. With a journal, what it took is also on disk, for the next
// ingest should this one die.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "host/store/clickhouse_client.h"
#include "host/store/ingest_batch.h"
#include "host/store/ingest_journal.h"

namespace logpi::store {

struct OmprogLimits {
    size_t batchRows = 50000;  // stored at once when a transaction holds this many
    int64_t batchMilliseconds = 2000;  // or when its oldest row waited this long
};

class OmprogSession {
  public:
    // `now`: seconds since 1970, the rows' time of arrival. `say`: a line
    // for the person running it (standard error), said once per outage.
    OmprogSession(ClickHouseClient& client, OmprogLimits limits, std::function<int64_t()> now,
                  std::function<void(const std::string&)> say, IngestJournal* journal = nullptr);

    // Stores what the journal holds, then reads `in` to its end, answering
    // on `out`; returns what was stored. What the store did not take by the
    // end stays in the journal.
    IngestTally Run(int in, int out);

  private:
    std::string Answer(std::string_view line);
    // Takes a message's line into the batch, once however often it comes.
    void Take(std::string_view line);
    // Stores the batch; the answer line to give for it.
    std::string StoreBatch();

    ClickHouseClient& client_;
    OmprogLimits limits_;
    std::function<int64_t()> now_;
    std::function<void(const std::string&)> say_;
    IngestJournal* journal_;
    IngestBatch batch_;
    std::unordered_set<std::string> taken_;  // the lines of the batch
    IngestTally tally_;
    std::string scratch_;
    bool inTransaction_ = false;
    std::string failure_;  // the error line of this transaction, once it failed
    bool outage_ = false;
    int64_t oldestMs_ = 0;  // when the batch's first row came, steady clock
    int out_ = -1;          // while Run runs
    std::string output_;    // answers not yet written
};

}  // namespace logpi::store
