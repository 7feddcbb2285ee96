// How a reading puts a date's notes in the order shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "host/reader/log_reader.h"

namespace logpi {
namespace {

using reader::DateIndex;

// The lines of `files` day files (numbered in reverse, so that the number and
// not the place in the index breaks ties), each line's time from `timeOf`.
DateIndex Noted(int files, int linesEach, int32_t (*timeOf)(int file, int line)) {
    DateIndex index;
    for (int f = 0; f < files; ++f) {
        index.files.push_back({files - 1 - f, 0, 0});
        uint64_t offset = 0;
        for (int l = 0; l < linesEach; ++l) {
            DateIndex::Line line{timeOf(f, l), 9, 0, 0};
            line.offset = offset & DateIndex::kMostOffset;
            line.file = static_cast<uint64_t>(f) & (DateIndex::kMostFiles - 1);
            index.lines.push_back(line);
            offset += 10;
        }
    }
    return index;
}

std::vector<std::tuple<int32_t, int, uint64_t>> Keys(const DateIndex& index) {
    std::vector<std::tuple<int32_t, int, uint64_t>> keys;
    for (const DateIndex::Line& line : index.lines) {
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
        std::vector<std::tuple<int32_t, int, uint64_t>> wanted = Keys(index);
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(reader::SortInTimeOrder(index), c.inOrder) << c.name;
        EXPECT_EQ(Keys(index), wanted) << c.name;
    }
}

}  // namespace
}  // namespace logpi
