// The context of an entry: its neighbours among all entries, across the
// edges of its date, with no more dates read than those it shows; and the
// place of a filtered entry among all entries of its date.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/viewer/entry_context.h"

namespace logpi {
namespace {

using viewer::ContextAround;
using viewer::MatchPosition;
using viewer::DateEntries;
using Names = std::vector<std::string>;

// Dates with a number of entries each; a date of -1 entries is listed but
// no folder holds it any more.
class Dates {
  public:
    // The map hands its keys over in order, so `dates_` comes out ascending. A count of -1 puts
    // the date in `dates_` and not in `days_`, so the reader later answers null for it; a count of
    // 0 would be a held day with no entries.
    explicit Dates(const std::map<std::string, int>& counts) {
        for (const auto& [date, count] : counts) {
            dates_.push_back(date);
            if (count < 0) continue;
            auto day = std::make_shared<DateEntries>();
            for (int i = 0; i < count; ++i) {
                day->entries.emplace_back();
                // The text spells the entry's own date and index, such as "20240103:2", so that
                // PlacesOf can tell whether a place points at the right entry of the right day.
                day->entries.back().text = date + ":" + std::to_string(i);
            }
            days_[date] = day;
        }
    }
    const Names& dates() const { return dates_; }
    viewer::EntriesOfDate Reader() {
        // The reader notes a date before it looks for it, so a date that turns out to be held
        // nowhere is in `asked_` too. It captures `this`: the Dates object must outlive every copy
        // of the reader.
        return [this](const std::string& date) -> std::shared_ptr<const DateEntries> {
            asked_.push_back(date);
            const auto found = days_.find(date);
            return found == days_.end() ? nullptr : found->second;
        };
    }
    const Names& asked() const { return asked_; }

  private:
    Names dates_;
    std::map<std::string, std::shared_ptr<const DateEntries>> days_;
    Names asked_;
};

// Each place shown as "date:index", checked against the entry it holds.
Names PlacesOf(const viewer::EntryContext& context) {
    Names places;
    for (const viewer::ContextPlace& place : context.places) {
        places.push_back(place.date + ":" + std::to_string(place.index));
        // The text comes from the day the place carries, the expected value from its date and
        // index. A place paired with the wrong day fails here even when its date and index are
        // right.
        EXPECT_EQ(place.day->entries[place.index].text, places.back());
    }
    return places;
}

TEST(EntryContext, NeighboursReachAcrossTheEdgesOfTheirDate) {
    struct Case {
        const char* name;
        MatchPosition target;
        Names shown;
        size_t index;  // of the target, in `shown`
        // In the order of reading: the target's own date first, then those a missing neighbour
        // makes necessary. A date read without need, or read twice, fails the comparison.
        Names asked;
    };
    // With two neighbours wanted on either side, 20240103:0 has none before it in its date.
    // 20240102 is asked and gives nothing, so 20240101 is asked and gives its last two, 1 and 2;
    // the target then stands at index 2 of what is shown.
    const Case cases[] = {
        {"within its date",
         {"20240103", 2},
         {"20240103:0", "20240103:1", "20240103:2", "20240103:3", "20240103:4"},
         2,
         {"20240103"}},
        {"back past a date no folder holds",
         {"20240103", 0},
         {"20240101:1", "20240101:2", "20240103:0", "20240103:1", "20240103:2"},
         2,
         {"20240103", "20240102", "20240101"}},
        {"on into the next date",
         {"20240103", 4},
         {"20240103:2", "20240103:3", "20240103:4", "20240104:0", "20240104:1"},
         2,
         {"20240103", "20240104"}},
        {"fewer before the first entry",
         {"20240101", 0},
         {"20240101:0", "20240101:1", "20240101:2"},
         0,
         {"20240101"}},
        {"fewer after the last entry",
         {"20240104", 1},
         {"20240103:4", "20240104:0", "20240104:1"},
         2,
         {"20240104", "20240103"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so that `asked()` holds the reads of this case alone.
        Dates dates({{"20240101", 3}, {"20240102", -1}, {"20240103", 5}, {"20240104", 2}});
        const auto context = ContextAround(c.target, dates.dates(), dates.Reader(), 2);
        ASSERT_TRUE(context);
        EXPECT_EQ(PlacesOf(*context), c.shown);
        EXPECT_EQ(context->target, c.index);
        EXPECT_EQ(dates.asked(), c.asked);
    }
}

TEST(EntryContext, NoContextForAnEntryThatIsNotThere) {
    // Four ways to miss: a date that is not listed, the index just past a date's two entries, a
    // date that is listed but held nowhere, and a date text one digit short that equals no listed
    // date.
    for (const MatchPosition& target : {MatchPosition{"20240105", 0}, MatchPosition{"20240104", 2},
                                 MatchPosition{"20240102", 0}, MatchPosition{"2024010", 0}}) {
        SCOPED_TRACE(MatchPositionText(target));
        Dates dates({{"20240101", 3}, {"20240102", -1}, {"20240104", 2}});
        EXPECT_FALSE(ContextAround(target, dates.dates(), dates.Reader(), 2));
    }
}

reader::Entry Made(const std::string& text, int folder, int32_t level = 25) {
    reader::Entry entry;
    entry.text = text;
    entry.folder = folder;
    entry.level = level;
    return entry;
}

TEST(EntryContext, AFilteredEntryIsFoundAmongAllByItsFieldsAndFolder) {
    const Names both = {"gw1", "gw2"};
    // "a" three times, in either folder; "b" at two levels.
    const reader::EntryList all = {Made("a", 0), Made("b", 0), Made("a", 1), Made("b", 0, 50),
                                   Made("a", 0)};
    struct Case {
        const char* name;
        reader::EntryList filtered;
        Names labels;
        size_t index;
        std::optional<size_t> place;
    };
    // In the first case index 2 is the second "a" of folder 0 in the filtered list, and the second
    // such among all is at 4. In the second case folder 0 is numbered by the filtered list's own
    // labels, so it means "gw2", which is folder 1 among all: place 2.
    const Case cases[] = {
        {"the second of equal entries", {Made("a", 0), Made("a", 1), Made("a", 0)}, both, 2, 4},
        {"one folder, numbered apart", {Made("a", 0)}, {"gw2"}, 0, 2},
        {"one level of two alike texts", {Made("b", 0, 50)}, both, 0, 3},
        {"not among them", {Made("c", 0)}, both, 0, std::nullopt},
        {"beyond the filtered entries", {Made("a", 0)}, both, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(viewer::PlaceAmongAll(all, both, c.filtered, c.labels, c.index), c.place);
    }
}

}  // namespace
}  // namespace logpi
