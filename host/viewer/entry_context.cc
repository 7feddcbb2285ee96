/*
 * Gathers the entries around one entry, crossing into other dates when its own runs short, and
 * turns a position in a filtered list into one in the full list. ContextAround takes what it can
 * from the target's date, then walks outward, earlier dates first, until each side has perSide
 * entries or the dates run out. Each place shares ownership of its day, so the entries stay alive
 * with the answer.
 */
#include "host/viewer/entry_context.h"

#include <algorithm>

namespace logpi::viewer {
namespace {

bool SameEntry(const reader::Entry& a, const std::string& labelA, const reader::Entry& b,
               const std::string& labelB) {
    return a.time == b.time && a.level == b.level && a.moduleId == b.moduleId &&
           a.module == b.module && a.text == b.text && labelA == labelB;
}

const std::string& LabelOf(const std::vector<std::string>& labels, const reader::Entry& entry) {
    return labels[static_cast<size_t>(entry.folder)];
}

}  // namespace

std::optional<EntryContext> ContextAround(const MatchPosition& target,
                                          const std::vector<std::string>& dates,
                                          const EntriesOfDate& entriesOf, size_t perSide) {
    const auto at = std::lower_bound(dates.begin(), dates.end(), target.date);
    const auto middle = at == dates.end() || *at != target.date ? nullptr : entriesOf(target.date);
    if (!middle || target.index >= middle->entries.size()) return std::nullopt;
    EntryContext context;
    std::deque<ContextPlace>& shown = context.places;
    // Clamping to the index keeps the unsigned subtraction from wrapping. With perSide 3 and index
    // 1 of 2 entries, first is 0 and last is 1, so before is 1 and after 0: two more are wanted
    // from earlier dates, three from later ones.
    const size_t first = target.index - std::min(target.index, perSide);
    const size_t last = std::min(middle->entries.size() - 1, target.index + perSide);
    for (size_t i = first; i <= last; ++i) shown.push_back({target.date, i, middle});
    size_t before = target.index - first, after = last - target.index;
    const size_t position = static_cast<size_t>(at - dates.begin());
    for (size_t d = position; d-- > 0 && before < perSide;) {
        const auto day = entriesOf(dates[d]);
        for (size_t i = day ? day->entries.size() : 0; i-- > 0 && before < perSide; ++before) {
            shown.push_front({dates[d], i, day});
        }
    }
    for (size_t d = position + 1; d < dates.size() && after < perSide; ++d) {
        const auto day = entriesOf(dates[d]);
        for (size_t i = 0; day && i < day->entries.size() && after < perSide; ++i, ++after) {
            shown.push_back({dates[d], i, day});
        }
    }
    // Each push_front moved the target back one place and raised before by one, so before is its
    // position.
    context.target = before;
    return context;
}

std::optional<size_t> PlaceAmongAll(const reader::EntryList& all,
                                    const std::vector<std::string>& allLabels,
                                    const reader::EntryList& filtered,
                                    const std::vector<std::string>& filteredLabels, size_t index) {
    if (index >= filtered.size()) return std::nullopt;
    size_t next = 0;
    // One pass pairs each filtered entry with the earliest unused match, so the second of two
    // equal entries gets the second copy in the full list. next never passes index, which keeps
    // filtered[next] in range.
    for (size_t i = 0; i < all.size(); ++i) {
        const reader::Entry& wanted = filtered[next];
        if (!SameEntry(all[i], LabelOf(allLabels, all[i]), wanted,
                       LabelOf(filteredLabels, wanted))) {
            continue;
        }
        if (next == index) return i;
        ++next;
    }
    return std::nullopt;
}

}  // namespace logpi::viewer
