// Retention over the watched index of day files decides as retention over a
// listing on every Write: random Writes, clock steps and changes made from
// outside, the two log directories compared after every Write.
#include "logging/day_file_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/local_calendar.h"
#include "config/settings.h"
#include "logging/day_log.h"
#include "logging/retention.h"
#include "logging/write_request.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using Names = std::vector<std::string>;

// One log directory with its own DayLog: the watched one or the listed one.
struct Side {
    Side(const std::string& subdirectory, bool watched) : log(env, settings) {
        env.watchDirectories = watched;
        settings.logSubdirectory = subdirectory;
        settings.maximumLogAge = 3;
        settings.logThreshhold = 0;
    }

    testing::TestEnv env;
    Settings settings;
    DayLog log;
};

// Every entry with its content (a directory as "<dir>"), in name order.
std::string Snapshot(const std::string& directory) {
    std::string all;
    for (const std::string& name : testing::ListNames(directory)) {
        const std::string path = directory + name;
        struct stat info;
        const bool isDirectory = lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        all += name + "\n" + (isDirectory ? "<dir>" : testing::ReadFile(path)) + "\n--\n";
    }
    return all;
}

class Random {
  public:
    explicit Random(uint32_t seed) : state_(seed) {}
    uint32_t Below(uint32_t bound) {
        state_ = state_ * 1103515245u + 12345u;
        return (state_ >> 8) % bound;
    }

  private:
    uint32_t state_;
};

// Names near the cutoff of an age of 3 days, others that only look like day
// files, and foreign ones.
std::string SomeName(Random& random, int64_t now) {
    switch (random.Below(6)) {
        case 0:
            return "notes.txt";
        case 1:
            return random.Below(2) == 0 ? "2024010.txt" : "20240101.txt.old";
        default: {
            const int64_t daysBack = static_cast<int64_t>(random.Below(9)) - 2;
            std::string name = DayFileName(now, daysBack);
            if (random.Below(4) == 0) name.replace(8, 4, ".TXT");
            return name;
        }
    }
}

void Create(const std::string& a, const std::string& b, const std::string& name, bool directory) {
    for (const std::string& root : {a, b}) {
        if (directory) {
            mkdir((root + name).c_str(), 0777);
        } else {
            testing::WriteFile(root + name, "outside " + name + "\n");
        }
    }
}

void RunSequence(uint32_t seed, const char* zone, int64_t start) {
    const testing::ScopedTimeZone scoped(zone);
    testing::ScratchDirectory scratch;
    Side watched("watched", true);
    Side listed("listed", false);
    Random random(seed);
    int64_t now = start;
    for (Side* side : {&watched, &listed}) {
        side->env.now = now;
        ASSERT_TRUE(side->log.PrepareDirectory());
        ASSERT_TRUE(side->log.OpenDayFile(side->log.DayFileName()));
    }
    const std::string a = watched.log.directory();
    const std::string b = listed.log.directory();
    int writes = 0;
    for (int step = 0; step < 600; ++step) {
        const uint32_t what = random.Below(21);
        if (what < 9) {
            const std::string text = "message " + std::to_string(step);
            LogRequest request{};
            request.text = text.c_str();
            request.length = static_cast<uint32_t>(text.size());
            request.moduleId = 0x30000;
            request.typeFlags = LOGPI_TYPE_TEXT;
            // Now and then a Write finds the disk short of space.
            const bool short_ = random.Below(15) == 0;
            for (Side* side : {&watched, &listed}) {
                side->env.freeSpace = short_ ? 0 : uint64_t{1} << 40;
                HandleWrite(side->log, side->settings, request);
            }
            ++writes;
            ASSERT_EQ(Snapshot(a), Snapshot(b))
                << zone << " seed " << seed << " step " << step << " at " << now;
        } else if (what < 13) {
            // Steps within the second, across midnight and the changes of
            // offset, and back.
            static constexpr int64_t kSteps[] = {0,     1,      59,      3600,     -3600,
                                                 86400, -86400, 3 * 86400, -2 * 86400, 1800,
                                                 43199, 7200};
            now += kSteps[random.Below(sizeof kSteps / sizeof kSteps[0])];
            if (random.Below(5) == 0) {
                // To the last second before a local midnight.
                const std::tm local = LocalCalendar(now);
                now += 86399 - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
            }
            watched.env.now = listed.env.now = now;
        } else if (what < 16) {
            Create(a, b, SomeName(random, now), random.Below(8) == 0);
        } else if (what < 17) {
            // Moved in from elsewhere: the directory sees the arrival alone.
            const std::string name = SomeName(random, now);
            for (const std::string& root : {a, b}) {
                const std::string elsewhere = scratch.path() + "/elsewhere";
                testing::WriteFile(elsewhere, "moved in as " + name + "\n");
                std::rename(elsewhere.c_str(), (root + name).c_str());
            }
        } else if (what < 18) {
            const std::string name = SomeName(random, now);
            for (const std::string& root : {a, b}) {
                if (rmdir((root + name).c_str()) != 0) unlink((root + name).c_str());
            }
        } else if (what < 20) {
            const std::string from = SomeName(random, now);
            const std::string to = SomeName(random, now);
            for (const std::string& root : {a, b}) std::rename((root + from).c_str(), (root + to).c_str());
        } else {
            // Moved out: the directory sees the departure alone.
            const std::string name = SomeName(random, now);
            for (const std::string& root : {a, b}) {
                const std::string gone = scratch.path() + "/gone-" + std::to_string(step) +
                                         (root == a ? "a" : "b");
                std::rename((root + name).c_str(), gone.c_str());
            }
        }
    }
    EXPECT_GT(writes, 100);
}

TEST(DayFileIndex, RetentionDecidesAsTheListingDoes) {
    const struct {
        const char* zone;
        int64_t start;
    } cases[] = {
        {"UTC0", 1704456000},           // 2024-01-05 12:00
        {"Europe/Berlin", 1711746000},  // 2024-03-29 22:00, before summer time
        {"Europe/Berlin", 1729900800},  // 2024-10-26 02:00, before winter time
        {"America/Santiago", 1725667200},
    };
    for (const auto& c : cases) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            RunSequence(seed, c.zone, c.start);
            if (HasFatalFailure()) return;
        }
    }
}

// A watch that never tells of a change, as for a change no watch can see.
class BlindWatchEnv final : public EnvWrapper {
  public:
    using EnvWrapper::EnvWrapper;
    std::unique_ptr<DirectoryWatch> WatchDirectory(const std::string&) override {
        struct Blind final : DirectoryWatch {
            bool Changed() override { return false; }
        };
        return std::make_unique<Blind>();
    }
};

TEST(DayFileIndex, WhatTheWatchMissesIsSeenWithinASecond) {
    const testing::ScopedTimeZone utc("UTC0");
    testing::ScratchDirectory scratch;
    testing::TestEnv clock;
    clock.now = 1704456000;  // 2024-01-05 12:00, the cutoff 20240102.txt
    BlindWatchEnv env(clock);
    Settings settings;
    settings.maximumLogAge = 3;
    DayLog log(env, settings);
    ASSERT_TRUE(log.PrepareDirectory());
    ASSERT_TRUE(log.OpenDayFile(log.DayFileName()));
    PurgeLogFiles(log, settings);
    testing::WriteFile(log.directory() + "20240101.txt", "expired\n");
    PurgeLogFiles(log, settings);
    // Within the second, only the watch could have told.
    EXPECT_TRUE(testing::FileExists(log.directory() + "20240101.txt"));
    ++clock.now;
    PurgeLogFiles(log, settings);
    EXPECT_FALSE(testing::FileExists(log.directory() + "20240101.txt"));
}

}  // namespace
}  // namespace logpi
