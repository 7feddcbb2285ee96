// The collector with the shipped configuration writes nowhere but its tree,
// whatever HOSTNAME and day a sender puts in its messages.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/forward/relp_client.h"
#include "tests/forward_fleet.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

// Every regular file below `folder`, by its path from there.
void FilesBelow(const std::string& folder, const std::string& prefix,
                std::vector<std::string>* files) {
    // A folder that cannot be opened adds nothing and raises no error.
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info;
        // lstat does not follow links, so a link to a directory is listed as an entry of its own
        // instead of being entered, and the search cannot leave `folder` through it.
        if (lstat((folder + "/" + name).c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            FilesBelow(folder + "/" + name, prefix + name + "/", files);
        } else {
            files->push_back(prefix + name);
        }
    }
    closedir(dir);
}

// An RFC 5424 message with `host` as its HOSTNAME and `day` in the structured data. Neither is
// escaped or checked here, so the climbing paths below reach the collector as they stand.
std::string Message(const std::string& host, const std::string& day, const std::string& text) {
    return "<131>1 2026-12-26T09:00:00+01:00 " + host + " app - - [logpi@32473 day=\"" + day +
           "\" tm=\"09:00:00\" lv=\"50\" pi=\"10000\" off=\"1\"] " + text;
}

TEST(CollectorTree, NoHostnameOrDayOfASenderWritesOutsideTheTree) {
    const std::string missing = testing::CollectorMissing();
    if (!missing.empty()) GTEST_SKIP() << missing << ": no collector to run";
    testing::ScratchDirectory scratch;
    // The process id keeps what another run may have left in /tmp or / from being taken for this
    // run's.
    const std::string escape = "escape-" + std::to_string(getpid());
    testing::Collector collector(scratch / "collector");
    ASSERT_TRUE(collector.Start()) << testing::ReadFile(collector.log());

    // Day files lie at collector/fleet/HOST/logs/DAY.txt. Put in unchanged, the host ../../escape
    // would lead from fleet to the scratch directory itself, and the day ../../../escape from
    // gw-2/logs to collector/escape.txt.
    const std::vector<std::string> messages = {
        Message("gw-1", "20261226", "the good one"),
        Message("..", "20261226", "parent"),
        Message(".", "20261226", "itself"),
        Message("../../" + escape, "20261226", "up and out"),
        Message("a/../../../" + escape, "20261226", "down, up and out"),
        Message("gw-2", "../../../" + escape, "a day that climbs"),
        Message("gw-3", "20261226/../../../../" + escape, "a day that dives and climbs"),
        Message("gw-4", "2026122", "a day too short"),
    };
    forward::RelpClient client;
    forward::Endpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = std::to_string(collector.port());
    std::string error;
    ASSERT_EQ(client.Connect(endpoint, 5000, &error), forward::ConnectResult::kOpen) << error;
    for (const std::string& message : messages) client.Queue(message);
    size_t acknowledged = 0;
    bool woken = false;
    for (int turn = 0; turn < 100 && acknowledged < messages.size(); ++turn) {
        ASSERT_TRUE(client.Exchange(50, {}, &woken, &error)) << error;
        acknowledged += client.TakeAcknowledged();
    }
    // The bad messages must be acknowledged like the good one.
    ASSERT_EQ(acknowledged, messages.size());
    const std::string good = collector.fleet() + "/gw-1/logs/20261226.txt";
    // An acknowledgement does not show that the file is written yet, so this waits for it, up to
    // 100 times 50 ms.
    for (int i = 0; i < 100 && !testing::FileExists(good); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The rest has had the time the good one took, and more.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    collector.Stop();

    EXPECT_EQ(testing::ReadFile(good), "TM=09:00:00;LV=50;PI=10000;TX=the good one\n");
    std::vector<std::string> files;
    FilesBelow(scratch.path(), "", &files);
    const std::regex own("collector/(rsyslog\\.conf|rsyslogd\\.out|rsyslogd\\.pid|ledger|work/.*)");
    // Exactly one folder below fleet and exactly eight digits: a file named after gw-4's
    // seven-digit day would not match.
    const std::regex dayFile("collector/fleet/([^/]+)/logs/[0-9]{8}\\.txt");
    for (const std::string& file : files) {
        std::smatch match;
        if (std::regex_match(file, own)) continue;
        EXPECT_TRUE(std::regex_match(file, match, dayFile) && match[1] != "." && match[1] != "..")
            << "written outside a device's folder: " << file;
    }
    // The search above covers the scratch directory alone and lists no empty folders, so the
    // places a climbing path could reach are also asked for by name.
    for (const std::string& outside :
         {scratch / escape, scratch / ("collector/" + escape), "/tmp/" + escape, "/" + escape}) {
        EXPECT_FALSE(testing::FileExists(outside)) << outside;
    }
}

}  // namespace
}  // namespace logpi
