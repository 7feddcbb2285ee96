/*
 * Checks the options, then does one of three things: creates the store's tables, drops old
 * partitions, or runs the session that stores what comes in on standard input. Wrong options throw
 * with status 2 before any of the three starts, a failing store or journal with status 1. The
 * session works on the client and the journal made here, so both are declared before it and
 * outlive it. Its standard output belongs to rsyslog, which is why messages go to standard error
 * there.
 */
#include "host/store/ingest_command.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "host/reader/command_error.h"
#include "host/store/clickhouse_client.h"
#include "host/store/omprog_session.h"
#include "host/store/partition_pruning.h"
#include "host/store/password_file.h"
#include "host/store/store_schema.h"

namespace logpi::store {
namespace {

void Say(const std::string& line) {
    // One write a line: omprog's output file keeps the lines of several
    // instances apart only so.
    const std::string said = "logcore ingest: " + line + "\n";
    // With standard error gone there is nowhere left to report to, so a failed write is dropped.
    if (write(2, said.data(), said.size()) < 0) return;
}

// Needs the user and password again because it makes a second client, on the server's own
// database. The first statement that fails ends the run, and those before it have taken effect by
// then.
int Create(ClickHouseClient& client, const std::string& cluster, const std::string& user,
           const std::string& password) {
    // The statements name their database; the server's own is the one they
    // run in, as the store's may not be there yet.
    StoreAddress server = client.address();
    server.database = "default";
    ClickHouseClient serverClient(server, user, password);
    const std::vector<std::string> statements =
        SchemaStatements(client.address().database, cluster);
    for (const std::string& statement : statements) {
        const StoreAnswer answer = serverClient.Send(statement);
        if (!answer.ok()) throw reader::CommandError(1, answer.Describe(client.address()));
    }
    std::printf("the store's tables are in %s at %s%s\n", client.address().database.c_str(),
                client.address().origin().c_str(),
                cluster.empty() ? "" : (", on every server of cluster " + cluster).c_str());
    return 0;
}

int Prune(ClickHouseClient& client, const std::string& cluster, int64_t days, int64_t now) {
    std::vector<DroppedPartition> dropped;
    const StoreAnswer answer = PruneOlderThan(client, cluster, days, now, &dropped);
    // Printed before the answer is looked at, so that a run failing midway still names the
    // partitions it has listed as dropped.
    for (const DroppedPartition& partition : dropped) {
        std::printf("dropped %s.%s partition %s\n", client.address().database.c_str(),
                    partition.table.c_str(), partition.partition.c_str());
    }
    if (!answer.ok()) throw reader::CommandError(1, answer.Describe(client.address()));
    if (dropped.empty()) std::printf("no month older than %lld days\n", static_cast<long long>(days));
    return 0;
}

}  // namespace

// The order matters: options first, then the two kinds of work on the store alone, which return,
// and only then the limits, journal and session.
int RunIngest(const IngestCommand& command, int64_t now) {
    if (command.to.empty()) throw reader::CommandError(2, "--to: the store is needed");
    StoreAddress address;
    try {
        // A malformed address is the caller's mistake, so its exception becomes status 2 with the
        // option's name in front.
        address = ParseStoreAddress(command.to, command.database);
    } catch (const std::invalid_argument& error) {
        throw reader::CommandError(2, std::string("--to: ") + error.what());
    }
    // pruneDays is tested for being given, not for its value: 0 days is a valid request.
    if (command.create && command.pruneDays) {
        throw reader::CommandError(2, "--create and --prune-older-than are separate runs");
    }
    if (command.pruneDays && *command.pruneDays < 0) {
        throw reader::CommandError(2, "--prune-older-than: DAYS is 0 or more");
    }
    // At 1, each message is stored as soon as it is taken, since the batch is then at its limit.
    if (command.batchRows == 0) throw reader::CommandError(2, "--batch-rows: at least 1");
    if (!command.passwordFile.empty() && command.user.empty()) {
        throw reader::CommandError(2, "--password-file needs --user");
    }
    const std::string password =
        command.passwordFile.empty() ? "" : ReadPasswordFile(command.passwordFile);
    ClickHouseClient client(address, command.user, password);
    // The name is passed on to the code that makes the statements, so it is checked before either
    // kind of work begins.
    if (!command.cluster.empty() && !IsPlainName(command.cluster)) {
        throw reader::CommandError(2, "--cluster: '" + command.cluster + "' is no cluster name");
    }
    if (!command.cluster.empty() && !command.create && !command.pruneDays) {
        throw reader::CommandError(2, "--cluster goes with --create or --prune-older-than");
    }
    // Both kinds of work come before SetTimeouts, so the session's short limits do not apply to
    // them.
    if (command.create) return Create(client, command.cluster, command.user, password);
    if (command.pruneDays) return Prune(client, command.cluster, *command.pruneDays, now);

    // rsyslog's confirmTimeout bounds each answer: a store that hangs is
    // given up on before that, and the batch sent again.
    client.SetTimeouts(3, 25);
    OmprogLimits limits;
    limits.batchRows = command.batchRows;
    limits.batchMilliseconds = command.batchMilliseconds;
    // Declared outside the `if` because the session keeps a pointer to it. Without --journal it is
    // never opened and the session gets a null pointer instead.
    IngestJournal journal;
    if (!command.journal.empty()) {
        std::string error;
        if (!journal.Open(command.journal, &error)) throw reader::CommandError(1, error);
    }
    // The clock is read anew for each batch, as a session may run for long; the `now` given to
    // RunIngest is fixed and serves pruning only.
    OmprogSession session(
        client, limits, [] { return static_cast<int64_t>(std::time(nullptr)); }, Say,
        command.journal.empty() ? nullptr : &journal);
    // Reads descriptor 0 and answers on 1, returning when the input ends or can't be read, or when
    // the answers can't be written.
    const IngestTally tally = session.Run(0, 1);
    std::ostringstream summary;
    // The division drops the remainder: 1999 microseconds are shown as 1 ms.
    summary << "stored " << tally.entries << " entries (" << tally.leftOut
            << " left out, held already), " << tally.gaps << " gaps, " << tally.manifests
            << " manifests, " << tally.facts << " device facts, " << tally.rejects
            << " rejects; " << tally.lookupMicroseconds / 1000
            << " ms asking for stored keys, " << tally.insertMicroseconds / 1000
            << " ms inserting entries";
    Say(summary.str());
    // A store that failed during the session was reported to rsyslog in the answers, and does not
    // change the exit status.
    return 0;
}

}  // namespace logpi::store
