// One tail of a log folder: every entry once in any windows and from any
// cursor it handed out, what it tells of the folder on its way (a new day, a
// replaced or truncated file, bytes removed before they were read), and what
// it does with a folder or a file it cannot read.
#include "host/reader/folder_tail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/reader/module_names.h"
#include "host/reader/read_only_env.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using reader::Cursor;
using reader::FolderTail;
using reader::TailItem;

constexpr int32_t kJan5 = 1704412800;  // 2024-01-05 00:00:00 UTC

std::string Line(const std::string& clock, const std::string& text, int level = 50) {
    return "TM=" + clock + ";LV=" + std::to_string(level) + ";PI=10000;TX=" + text + "\n";
}

using Told = std::vector<std::string>;

// An item as a test names it: an entry's text, or an event in brackets.
std::string Named(const TailItem& item) {
    switch (item.kind) {
        case TailItem::Kind::kEntry:
            return item.entry.text;
        case TailItem::Kind::kNewDay:
            return "[new day " + item.dayFile + "]";
        case TailItem::Kind::kReplaced:
            return std::string(item.resumed ? "[replaced since " : "[replaced ") + item.dayFile +
                   "]";
        case TailItem::Kind::kTruncated:
            return std::string(item.resumed ? "[truncated since " : "[truncated ") + item.dayFile +
                   "]";
        case TailItem::Kind::kGap:
            return "[gap " + item.dayFile + " " + std::to_string(item.from) + "-" +
                   std::to_string(item.to) + "]";
        case TailItem::Kind::kLongLine:
            return "[long line " + item.dayFile + " " + std::to_string(item.from) + "-" +
                   std::to_string(item.to) + "]";
    }
    return "?";
}

// A log folder in a scratch directory, read through the real file system
// with faults at hand. Public, for the lambdas of the tables.
class FolderTailTest : public ::testing::Test {
  public:
    FolderTailTest() : logs(scratch_ / "logs/") { mkdir(logs.c_str(), 0755); }

    void Write(const std::string& name, const std::string& content) {
        testing::WriteFile(logs + name, content);
    }
    void Append(const std::string& name, const std::string& content) {
        std::ofstream(logs + name, std::ios::app) << content;
    }
    // Replaces the file by another of its name, as a copy put in place does.
    void Replace(const std::string& name, const std::string& content) {
        Write(name + ".new", content);
        ASSERT_EQ(rename((logs + name + ".new").c_str(), (logs + name).c_str()), 0);
    }
    void Empty() { ASSERT_EQ(system(("rm -rf '" + logs + "'/*").c_str()), 0); }

    std::unique_ptr<FolderTail> Started(const std::optional<Cursor>& from = std::nullopt,
                                        int32_t since = 0) {
        auto tail = std::make_unique<FolderTail>(
            reading, logs, modules, SearchFilter{since, INT32_MAX, 0}, true,
            [this](const std::string& message) { problems.push_back(message); });
        std::string error;
        EXPECT_TRUE(tail->Start(from, &error)) << error;
        return tail;
    }

    // What one read tells; its items go to `items` too, when given.
    Told Read(FolderTail& tail, size_t max = SIZE_MAX, size_t bytes = SIZE_MAX,
              std::vector<TailItem>* items = nullptr) {
        std::vector<TailItem> read;
        tail.Read(max, bytes, &read);
        Told told;
        for (const TailItem& item : read) told.push_back(Named(item));
        if (items != nullptr) items->insert(items->end(), read.begin(), read.end());
        return told;
    }

  private:
    testing::ScratchDirectory scratch_;
    testing::ScopedTimeZone zone_{"UTC0"};

  public:
    const std::string logs;
    testing::TestEnv env;
    reader::ReadOnlyEnv reading{env};
    const ModuleDirectory modules = reader::DirectoryNaming({});
    Told problems;
};

// However the reading is cut (windows of a few items, a budget of bytes, a
// new tail from any cursor handed out), each entry comes once and in order.
TEST_F(FolderTailTest, AnyWindowsAndAnyCursorHandedOutGiveEveryEntryOnce) {
    Write("20240104.txt", Line("23:00:00", "the day before") + "no entry\n");
    // A line longer than a block is an entry; one longer than a reader takes is told of.
    const std::string before = Line("01:00:00", "one") + "TM=01:00:01;LV=7;PI=1f;TX=crlf\r\n" +
                               Line("01:00:00", std::string(70000, 'y'));
    const std::string overlong = Line("10:00:00", std::string(reader::kLongestLine, 'w'));
    Write("20240105.txt", before + overlong + Line("02:00:00", "after the overlong line") +
                              Line("03:00:00", std::string(100, 'z')) +
                              "TM=04:00:00;LV=1;PI=1;TX=still being written");
    Write("20240106.txt", Line("00:00:01", "the day after"));
    const std::string passedOver = "[long line 20240105.txt " + std::to_string(before.size()) +
                                   "-" + std::to_string(before.size() + overlong.size()) + "]";
    const Told whole = {"[new day 20240104.txt]",
                        "the day before",
                        "[new day 20240105.txt]",
                        "one",
                        "crlf\r",
                        std::string(70000, 'y'),
                        passedOver,
                        "after the overlong line",
                        std::string(100, 'z'),
                        "[new day 20240106.txt]",
                        "the day after"};
    {
        const std::unique_ptr<FolderTail> tail = Started();
        EXPECT_EQ(Read(*tail), whole);
    }

    for (const size_t max : {1, 2, 3}) {
        for (const size_t bytes : {1, 20, 1000}) {
            const std::unique_ptr<FolderTail> tail = Started();
            std::vector<TailItem> items;
            Told told;
            for (int reads = 0; reads < 100; ++reads) {
                const Told some = Read(*tail, max, bytes, &items);
                EXPECT_LE(some.size(), max);
                if (some.empty()) break;
                told.insert(told.end(), some.begin(), some.end());
            }
            EXPECT_EQ(told, whole) << max << " items, " << bytes << " bytes";
            // From the cursor after each item on, a new tail hands out the rest.
            for (size_t i = 0; i < items.size(); i += max) {
                const std::unique_ptr<FolderTail> resumed = Started(items[i].after);
                const Told rest(whole.begin() + static_cast<std::ptrdiff_t>(i) + 1, whole.end());
                Told again = Read(*resumed);
                EXPECT_EQ(again, rest) << "after item " << i;
            }
            ASSERT_TRUE(tail->Position().has_value());
            EXPECT_EQ(tail->Position()->dayFile, "20240106.txt");
        }
    }
    // Entries before `since` are passed over as a search from then would.
    const std::unique_ptr<FolderTail> later = Started(std::nullopt, kJan5 + 3600 + 2);
    EXPECT_EQ(Read(*later),
              (Told{"[new day 20240105.txt]", passedOver, "after the overlong line",
                    std::string(100, 'z'), "[new day 20240106.txt]", "the day after"}));
    EXPECT_THAT(problems, ::testing::Contains(::testing::HasSubstr(
                              "20240105.txt: the line at byte " + std::to_string(before.size()) +
                              " holds " + std::to_string(overlong.size() - 1) + " bytes")));
}

// What happens to the folder while it is followed, and what the tail tells.
TEST_F(FolderTailTest, ItTellsWhatHappensToTheFolderWhileItIsFollowed) {
    struct Case {
        const char* name;
        std::function<void(FolderTailTest&)> change;
        Told told;
        std::function<void(FolderTailTest&)> then;  // a second change, when given
        Told thenTold;
    };
    const std::vector<Case> cases = {
        {"lines appended, the last one unfinished, then finished",
         [](FolderTailTest& t) { t.Append("20240105.txt", Line("02:00:00", "two") + "TM=03"); },
         {"two"},
         [](FolderTailTest& t) { t.Append("20240105.txt", ":00:00;LV=50;PI=1;TX=three\n"); },
         {"three"}},
        {"the next day begun",
         [](FolderTailTest& t) { t.Write("20240106.txt", Line("00:00:01", "next day")); },
         {"[new day 20240106.txt]", "next day"},
         nullptr,
         {}},
        {"replaced by another file",
         [](FolderTailTest& t) { t.Replace("20240105.txt", Line("05:00:00", "renewed")); },
         {"[replaced 20240105.txt]", "renewed"},
         nullptr,
         {}},
        {"truncated and written again",
         [](FolderTailTest& t) {
             ASSERT_EQ(truncate((t.logs + "20240105.txt").c_str(), 0), 0);
             t.Append("20240105.txt", Line("06:00:00", "rewritten"));
         },
         {"[truncated 20240105.txt]", "rewritten"},
         nullptr,
         {}},
        {"removed and made anew",
         [](FolderTailTest& t) {
             ASSERT_EQ(unlink((t.logs + "20240105.txt").c_str()), 0);
             t.Write("20240105.txt", Line("07:00:00", "made anew"));
         },
         {"[replaced 20240105.txt]", "made anew"},
         nullptr,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Empty();
        // Longer than what a truncated file is written again with: a file that
        // grows past what was read of it before it is read again is not told.
        Write("20240105.txt", Line("01:00:00", "one, and a long one"));
        const std::unique_ptr<FolderTail> tail = Started();
        ASSERT_TRUE(tail->watched());
        EXPECT_EQ(Read(*tail), (Told{"[new day 20240105.txt]", "one, and a long one"}));
        pollfd news{tail->descriptor(), POLLIN, 0};
        EXPECT_EQ(poll(&news, 1, 0), 0);

        c.change(*this);
        EXPECT_EQ(poll(&news, 1, 2000), 1) << "the folder's news wakes a follower";
        EXPECT_EQ(Read(*tail), c.told);
        EXPECT_EQ(poll(&news, 1, 0), 0) << "Read takes the news in";
        if (c.then) {
            c.then(*this);
            EXPECT_EQ(Read(*tail), c.thenTold);
        }
        EXPECT_EQ(Read(*tail), Told{});
    }
    EXPECT_EQ(problems, Told{});
}

TEST_F(FolderTailTest, ADayRemovedBeforeItWasReachedIsAGap) {
    Write("20240104.txt", Line("01:00:00", "a") + Line("02:00:00", "b"));
    Write("20240105.txt", Line("01:00:00", "lost"));
    Write("20240106.txt", Line("01:00:00", "c"));
    const std::unique_ptr<FolderTail> tail = Started();
    std::vector<TailItem> items;
    EXPECT_EQ(Read(*tail, 2, SIZE_MAX, &items), (Told{"[new day 20240104.txt]", "a"}));
    const uint64_t size = Line("01:00:00", "lost").size();
    ASSERT_EQ(unlink((logs + "20240105.txt").c_str()), 0);
    EXPECT_EQ(Read(*tail, SIZE_MAX, SIZE_MAX, &items),
              (Told{"b", "[gap 20240105.txt 0-" + std::to_string(size) + "]",
                    "[new day 20240106.txt]", "c"}));
    // The gap's cursor stands where reading stood, past the lost file.
    EXPECT_EQ(items[3].after.dayFile, "20240104.txt");
}

// A forwarder stopped and started again takes up its cursor, whatever
// happened to the file meanwhile.
TEST_F(FolderTailTest, ACursorIsTakenUpWhateverHappenedToItsFileMeanwhile) {
    const std::string one = Line("01:00:00", "one"), two = Line("02:00:00", "two");
    struct Case {
        const char* name;
        std::function<void(FolderTailTest&)> meanwhile;
        Told told;
    };
    const std::vector<Case> cases = {
        {"nothing", [](FolderTailTest&) {}, {"two", "[new day 20240106.txt]", "next"}},
        {"grown",
         [](FolderTailTest& t) { t.Append("20240105.txt", Line("03:00:00", "three")); },
         {"two", "three", "[new day 20240106.txt]", "next"}},
        {"replaced",
         [&](FolderTailTest& t) { t.Replace("20240105.txt", one + two); },
         {"[replaced since 20240105.txt]", "one", "two", "[new day 20240106.txt]", "next"}},
        {"truncated",
         [](FolderTailTest& t) { ASSERT_EQ(truncate((t.logs + "20240105.txt").c_str(), 3), 0); },
         {"[truncated since 20240105.txt]", "[new day 20240106.txt]", "next"}},
        {"removed",
         [](FolderTailTest& t) { ASSERT_EQ(unlink((t.logs + "20240105.txt").c_str()), 0); },
         {"[gap 20240105.txt " + std::to_string(one.size()) + "-" +
              std::to_string(one.size() + two.size()) + "]",
          "[new day 20240106.txt]", "next"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Empty();
        Write("20240104.txt", Line("01:00:00", "passed"));
        Write("20240105.txt", one + two);
        std::optional<Cursor> cursor;
        {
            const std::unique_ptr<FolderTail> tail = Started();
            std::vector<TailItem> items;
            Read(*tail, 4, SIZE_MAX, &items);
            ASSERT_EQ(Named(items.back()), "one");
            cursor = items.back().after;
        }
        // Seen at its full size, as a forwarder's saved cursor is.
        cursor->size = one.size() + two.size();
        Write("20240106.txt", Line("00:00:01", "next"));
        c.meanwhile(*this);
        const std::unique_ptr<FolderTail> tail = Started(cursor);
        EXPECT_EQ(Read(*tail), c.told);
    }
}

// A file that cannot be read holds the tail where it stands, told once,
// until it can be read; nothing after it is read before it.
TEST_F(FolderTailTest, AFileThatCannotBeReadHoldsTheTailUntilItCan) {
    Write("20240105.txt", Line("01:00:00", "one"));
    Write("20240106.txt", Line("01:00:00", "two"));
    int refusals = 0;
    const auto refuse = [&](testing::IoCall refused) {
        env.fault = [&refusals, refused](testing::IoCall call, const std::string& path) {
            const bool refusing = call == refused && path.find("20240105") != std::string::npos;
            refusals += refusing;
            return refusing ? EACCES : 0;
        };
    };
    for (const testing::IoCall call : {testing::IoCall::kOpen, testing::IoCall::kRead}) {
        problems.clear();
        refusals = 0;
        refuse(call);
        const std::unique_ptr<FolderTail> tail = Started();
        const Told before = Read(*tail);
        EXPECT_EQ(Read(*tail), Told{});
        EXPECT_GE(refusals, 2);
        ASSERT_EQ(problems.size(), 1u) << "told once";
        EXPECT_NE(problems[0].find(logs + "20240105.txt"), std::string::npos) << problems[0];
        env.fault = nullptr;
        Told after = Read(*tail);
        after.insert(after.begin(), before.begin(), before.end());
        EXPECT_EQ(after, (Told{"[new day 20240105.txt]", "one", "[new day 20240106.txt]", "two"}));
    }
}

// A watch that hears nothing, as one of a folder another machine writes to.
class DeafWatchEnv final : public EnvWrapper {
  public:
    using EnvWrapper::EnvWrapper;
    std::unique_ptr<DirectoryWatch> WatchDirectoryAndWrites(const std::string&) override {
        struct Deaf final : DirectoryWatch {
            bool Changed() override { return false; }
        };
        return std::make_unique<Deaf>();
    }
};

TEST_F(FolderTailTest, ADayFileTheWatchDidNotHearOfIsFoundWithinASecond) {
    DeafWatchEnv deaf(env);
    reader::ReadOnlyEnv deafReading(deaf);
    FolderTail tail(deafReading, logs, modules, SearchFilter{0, INT32_MAX, 0}, false, nullptr);
    Write("20240105.txt", Line("01:00:00", "one"));
    std::string error;
    ASSERT_TRUE(tail.Start(std::nullopt, &error)) << error;
    EXPECT_EQ(Read(tail), (Told{"[new day 20240105.txt]", "one"}));
    Write("20240106.txt", Line("01:00:00", "two"));
    Append("20240105.txt", Line("02:00:00", "appended"));
    EXPECT_EQ(Read(tail), Told{"appended"}) << "the open file is read all the same";
    ++env.now;
    EXPECT_EQ(Read(tail), (Told{"[new day 20240106.txt]", "two"}));
}

TEST_F(FolderTailTest, AFolderThatCannotBeListedIsAnErrorFirstAndAProblemAfter) {
    env.fault = [](testing::IoCall call, const std::string&) {
        return call == testing::IoCall::kList ? EACCES : 0;
    };
    FolderTail tail(reading, logs, modules, SearchFilter{0, INT32_MAX, 0}, false,
                    [this](const std::string& message) { problems.push_back(message); });
    std::string error;
    EXPECT_FALSE(tail.Start(std::nullopt, &error));
    EXPECT_EQ(error, "cannot read the log folder " + logs + ": " + std::strerror(EACCES));

    Write("20240105.txt", Line("01:00:00", "one"));
    EXPECT_EQ(Read(tail), Told{});
    EXPECT_EQ(Read(tail), Told{});
    EXPECT_EQ(problems, Told{error});
    env.fault = nullptr;
    EXPECT_EQ(Read(tail), (Told{"[new day 20240105.txt]", "one"}));
}

}  // namespace
}  // namespace logpi
