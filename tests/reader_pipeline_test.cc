// How a reading puts a date's notes in the order shown.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "host/reader/date_windows.h"
#include "host/reader/log_reader.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using reader::DateIndex;

// The lines of `files` day files (numbered in reverse, so that the number and
// not the place in the index breaks ties), each line's time from `timeOf`.
DateIndex Noted(int files, int linesEach, int32_t (*timeOf)(int file, int line)) {
    DateIndex index;
    for (int f = 0; f < files; ++f) {
        // With three files the index places 0, 1, 2 carry the day file numbers 2, 1, 0, so a sort
        // that broke ties by place would come out the wrong way round.
        index.files.push_back({files - 1 - f, 0, 0});
        uint64_t offset = 0;
        for (int l = 0; l < linesEach; ++l) {
            DateIndex::Line line{timeOf(f, l), 9, 0, 0};
            line.offset = offset & DateIndex::kMostOffset;
            // The mask changes nothing as long as kMostFiles is a power of two and `f` lies below
            // it.
            line.file = static_cast<uint64_t>(f) & (DateIndex::kMostFiles - 1);
            index.lines.push_back(line);
            // Offsets grow down a file, so among equal times in one file the offset alone gives
            // the order of the lines.
            offset += 10;
        }
    }
    return index;
}

std::vector<std::tuple<int32_t, int, uint64_t>> Keys(const DateIndex& index) {
    std::vector<std::tuple<int32_t, int, uint64_t>> keys;
    for (const DateIndex::Line& line : index.lines) {
        // The day file number is looked up through the index, since `line.file` is only a place in
        // `index.files`. Tuples compare member by member: time, then number, then offset.
        keys.emplace_back(line.time, index.files[line.file].dayFile, line.offset);
    }
    return keys;
}

TEST(DateOrder, EveryShapeOfADateComesOutByTimeThenDayFileThenPlace) {
    struct Case {
        const char* name;
        int files, linesEach;
        int32_t (*timeOf)(int, int);
        bool inOrder;  // as noted: what was copied as noted may be shown so
    };
    const Case cases[] = {
        {"one file in order", 1, 500, [](int, int l) { return l * 3; }, true},
        {"files one after another", 3, 100, [](int f, int l) { return f * 1000 + l; }, true},
        {"equal times across files", 5, 200, [](int, int l) { return l / 50; }, false},
        {"sixteen folders in order", 16, 300, [](int f, int l) { return l * 16 + f % 5; }, false},
        {"a line in five hundred stamped earlier than the one above", 1, 4000,
         [](int, int l) { return l % 500 == 499 ? l * 20 - 1000 : l * 20; }, false},
        {"more runs than are merged", 1, 3000, [](int, int l) { return (l % 7) * 100 - l / 7; },
         false},
        {"more files than are merged", 80, 40, [](int f, int l) { return l * 3 + f % 3; }, false},
        {"empty", 3, 0, [](int, int l) { return l; }, true},
    };
    for (const Case& c : cases) {
        DateIndex index = Noted(c.files, c.linesEach, c.timeOf);
        // The keys are taken before the sort, which rearranges the index itself. No two are equal,
        // as file and offset differ, so there is one right order and std::sort need not be stable.
        std::vector<std::tuple<int32_t, int, uint64_t>> wanted = Keys(index);
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(reader::SortInTimeOrder(index), c.inOrder) << c.name;
        EXPECT_EQ(Keys(index), wanted) << c.name;
    }
}

// A day file of 2024-01-05 (UTC) whose line `l` is stamped `secondOf(l)`.
std::string DayOf(int lines, int (*secondOf)(int line)) {
    std::string day;
    char line[80];
    for (int l = 0; l < lines; ++l) {
        const int second = secondOf(l);
        std::snprintf(line, sizeof line, "TM=%02d:%02d:%02d;LV=50;PI=10000;TX=line %d%s\n",
                      second / 3600, second / 60 % 60, second % 60, l, l % 3 == 0 ? " x" : "");
        day += line;
    }
    return day;
}

// A date read a window at a time comes out as one whole note of it sorted
// would, and no window holds more than asked but the lines of one second,
// which come a part of a file at a time.
TEST(DateOrder, ADateReadAWindowAtATimeIsTheWholeDateInOrder) {
    struct Case {
        const char* name;
        int folders, lines;
        int (*secondOf)(int);
        const char* grep;
    };
    const Case cases[] = {
        {"one file in order", 1, 2000, [](int l) { return l * 40; }, ""},
        {"small enough for one window", 1, 40, [](int l) { return l; }, ""},
        {"three folders in order", 3, 700, [](int l) { return l * 100; }, ""},
        {"a clock that went back an hour twice", 1, 3000,
         [](int l) { return 7200 + l * 20 - (l / 1000) * 3600; }, ""},
        {"every line of two folders in one second", 2, 900, [](int) { return 43200; }, ""},
        {"a busy second between quiet ones", 1, 1500,
         [](int l) { return l < 500 || l >= 1000 ? l * 50 : 30000; }, ""},
        {"a filter that lets a third through", 2, 1800, [](int l) { return l * 30; }, " x"},
    };
    constexpr size_t kMostLines = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stamps are local clock times and the filter's bounds are UTC seconds; the zone makes
        // them speak of the same day.
        testing::ScopedTimeZone zone{"UTC0"};
        testing::ScratchDirectory scratch;
        std::vector<reader::FolderSpec> folders;
        for (int f = 0; f < c.folders; ++f) {
            const std::string logs = scratch / ("logs" + std::to_string(f) + "/");
            ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
            testing::WriteFile(logs + "20240105.txt", DayOf(c.lines, c.secondOf));
            folders.push_back({"gw" + std::to_string(f), logs});
        }
        reader::Problems problems([](const reader::Problem&) {});
        reader::LogReader reader(folders, {}, SearchFilter{1704412800, 1704412800 + 86399, 0},
                                 false, problems);
        reader.Dates();
        const reader::EntryFilter filter({}, {}, c.grep, false);
        DateIndex whole;
        reader::ReadLimits limits;
        limits.filter = &filter;
        limits.index = &whole;
        // With `limits.index` set the lines are noted in `whole`, and this list is not looked at.
        reader::EntryList unused;
        reader.ReadDate("20240105", &unused, false, limits);
        reader::SortInTimeOrder(whole);

        reader::DateWindows windows(reader, filter, "20240105", kMostLines, 2048);
        std::vector<std::tuple<int32_t, int, uint64_t>> joined;
        DateIndex window;
        size_t count = 0;
        while (windows.Next(&window)) {
            ++count;
            const std::vector<std::tuple<int32_t, int, uint64_t>> keys = Keys(window);
            // Within a window in time order, equal first and last times mean that the whole window
            // is one second.
            const bool oneSecond =
                !keys.empty() && std::get<0>(keys.front()) == std::get<0>(keys.back());
            if (!oneSecond) {
                EXPECT_LE(keys.size(), kMostLines);
            }
            // Keys are joined, not lines: a line's file place holds only within its own index,
            // while the day file number can be compared across windows.
            joined.insert(joined.end(), keys.begin(), keys.end());
        }
        EXPECT_EQ(joined, Keys(whole));
        // More than one window must come exactly when there are more than 64 notes; the case of 40
        // lines has to fit in one.
        EXPECT_EQ(count > 1, whole.lines.size() > kMostLines);
    }
}

}  // namespace
}  // namespace logpi
