// Context as grep gives it: the entries before and after each match, the
// filters aside, with a separator between groups that do not touch.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>

#include "host/reader/documents.h"
#include "host/reader/reading.h"
#include "host/reader/reading_query.h"

namespace logpi::reader {

// Fed the whole stream in the order it is shown (unfiltered), hands to
// `shown` each match with its context, each entry once, and calls
// `separator` where entries were left out between two groups. The ends of
// days pass through, so that what was shown goes out; context reaches
// across them, and across folders, as the stream does.
class ContextWindow {
  public:
    ContextWindow(ContextSize size, std::function<bool(const Entry&)> matches, EntrySink shown,
                  std::function<void()> separator);
    ContextWindow(const ContextWindow&) = delete;
    ContextWindow& operator=(const ContextWindow&) = delete;

    // What the stream is fed to; valid while the window lives.
    const EntrySink& sink() const { return input_; }

    // Entries that matched so far.
    size_t matches() const { return matchCount_; }

  private:
    void Take(const Entry& entry);
    void Show(const Entry& entry, bool match);

    ContextSize size_;
    std::function<bool(const Entry&)> matches_;
    EntrySink shown_;
    std::function<void()> separator_;
    EntrySink input_;
    std::deque<Entry> held_;  // the last entries not shown, at most size_.before
    size_t afterLeft_ = 0;
    bool shownAny_ = false;
    bool gap_ = false;  // entries were left out since the last one shown
    size_t matchCount_ = 0;
};

}  // namespace logpi::reader
