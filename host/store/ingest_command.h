// `logcore ingest`: what rsyslog's omprog hands it on standard input, into
// the store at --to, each entry once and confirmed only once stored (see
// omprog_session.h); or, with --create or --prune-older-than, that work on
// the store alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace logpi::store {

struct IngestCommand {
    std::string to;                // http://HOST[:PORT][/DB]
    std::string database;          // --database, over the address's
    std::string user;              // empty: the server's default user
    std::string passwordFile;      // its first line is the password
    size_t batchRows = 50000;
    int64_t batchMilliseconds = 2000;
    bool create = false;
    std::string cluster;
    // Where what was taken and not yet stored is kept, for the next ingest
    // should this one die; empty: nowhere.
    std::string journal;           // --create and --prune on this cluster's servers
    std::optional<int64_t> pruneDays;
};

// Throws reader::CommandError (status 2 for what was given wrong, 1 for a
// store that failed --create or --prune); returns the exit status.
int RunIngest(const IngestCommand& command, int64_t now);

}  // namespace logpi::store
