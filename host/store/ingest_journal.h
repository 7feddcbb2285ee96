// What ingest took and the store does not hold yet, on disk beside it: an
// ingest that dies (killed, out of memory) in the middle of a transaction
// is offered again only the message rsyslog was writing, not those it
// deferred before it, so the next ingest stores those from here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace logpi::store {

class IngestJournal {
  public:
    IngestJournal() = default;
    ~IngestJournal();
    IngestJournal(const IngestJournal&) = delete;
    IngestJournal& operator=(const IngestJournal&) = delete;

    // Takes the first of PATH, PATH.1 ... PATH.15 that no other ingest holds
    // (rsyslog runs one a worker) and reads what it holds; false, with why,
    // when none can be had.
    bool Open(const std::string& path, std::string* error);
    const std::string& path() const { return path_; }

    // The lines a dead ingest left, once, after Open.
    std::vector<std::string> TakeLeft();

    // The ingests that share the journal's name (rsyslog's workers) store in
    // turns, so that two never find the same key missing and both insert it:
    // Lock waits for the turn, Unlock ends it. Without a journal, no turns.
    void Lock();
    void Unlock();

    // Keeps `line` until Clear; false when it could not be written.
    bool Append(std::string_view line);
    // Everything kept is in the store.
    bool Clear();

  private:
    std::string path_;
    int fd_ = -1;
    int turns_ = -1;  // PATH.lock, of the name given
    std::vector<std::string> left_;
};

}  // namespace logpi::store
