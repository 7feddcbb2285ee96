/*
 * Turns a stream of entries into matches with their context: Take shows an entry, holds it in case
 * a match follows, or drops it and records a gap, which the next Show turns into a separator.
 */
#include "host/reader/context_window.h"

#include <utility>

namespace logpi::reader {

ContextWindow::ContextWindow(ContextSize size, std::function<bool(const Entry&)> matches,
                             EntrySink shown, std::function<void()> separator)
    : size_(size),
      matches_(std::move(matches)),
      shown_(std::move(shown)),
      separator_(std::move(separator)),
      input_{[this](const Entry& entry) { Take(entry); }, [this] { shown_.endOfDay(); }} {}

void ContextWindow::Show(const Entry& entry, bool match) {
    if (gap_ && shownAny_ && separator_) separator_();
    gap_ = false;
    shownAny_ = true;
    Entry marked = entry;
    marked.match = match;
    shown_.entry(marked);
}

void ContextWindow::Take(const Entry& entry) {
    if (matches_(entry)) {
        ++matchCount_;
        for (const Entry& before : held_) Show(before, false);
        held_.clear();
        Show(entry, true);
        afterLeft_ = size_.after;
        return;
    }
    // Nothing is held here, since the match that set the count emptied the queue, so showing at
    // once keeps the order.
    if (afterLeft_ > 0) {
        --afterLeft_;
        Show(entry, false);
        return;
    }
    if (size_.before == 0) {
        gap_ = true;
        return;
    }
    // With two entries before, 1, 2, 3 and then a match drop 1 and show 2 and 3.
    if (held_.size() == size_.before) {
        held_.pop_front();
        gap_ = true;
    }
    held_.push_back(entry);
}

}  // namespace logpi::reader
