// What the reader keeps apart for each folder it reads at once: the names
// of its modules, and the device each entry came from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/logcore_process.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using ::testing::HasSubstr;
using testing::ChildRun;
using testing::RunLogcore;

std::string Describe(const ChildRun& run) {
    return "exit " + std::to_string(run.status) + "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

// Devices' folders as copied off them: DEVICE/logs/ with one day file each,
// and what the device keeps beside its logs.
class FolderFacts : public ::testing::Test {
  protected:
    std::string Device(const std::string& name, const std::string& dayFile) {
        const std::string device = scratch_ / name;
        EXPECT_EQ(mkdir(device.c_str(), 0755), 0);
        EXPECT_EQ(mkdir((device + "/logs").c_str(), 0755), 0);
        testing::WriteFile(device + "/logs/20270102.txt", dayFile);
        return device;
    }

    ChildRun Run(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = arguments;
        for (const std::string& device : devices_) all.insert(all.end(), {"-D", device + "/logs"});
        if (all[0] != "names") {
            all.insert(all.end(), {"--since", "2027-01-01", "--until", "2027-01-05"});
        }
        return RunLogcore(all);
    }

    // "folder module text" of each entry of a jsonl search.
    std::vector<std::string> Seen(const std::vector<std::string>& arguments) {
        std::vector<std::string> all{"search", "-o", "jsonl"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const ChildRun run = Run(all);
        EXPECT_EQ(run.status, 0) << Describe(run);
        std::vector<std::string> seen;
        for (const auto& entry : JsonLines(run.out)) {
            seen.push_back(entry.at("folder").get<std::string>() + ' ' +
                           entry.at("module").get<std::string>() + ' ' +
                           entry.at("text").get<std::string>());
        }
        return seen;
    }

    testing::ScopedTimeZone zone_{"UTC0"};
    testing::ScratchDirectory scratch_;
    std::vector<std::string> devices_;
};

TEST_F(FolderFacts, ModuleNamesBelongToTheFolderWhoseFileGivesThem) {
    devices_ = {Device("gw1", "TM=10:00:00;LV=50;PI=90000;TX=one\n"),
                Device("gw2", "TM=11:00:00;LV=50;PI=90000;TX=two\n"),
                Device("gw3", "TM=12:00:00;LV=50;PI=90000;TX=three\n")};
    testing::WriteFile(devices_[0] + "/modules.txt", "0x90000 Modem\n");
    testing::WriteFile(devices_[1] + "/modules.txt", "0x90000 LTE\n");
    using Lines = std::vector<std::string>;
    EXPECT_EQ(Seen({}), (Lines{"gw1 Modem one", "gw2 LTE two", "gw3 0x90000 three"}));
    EXPECT_EQ(Seen({"-u", "LTE"}), (Lines{"gw2 LTE two"}));
    EXPECT_EQ(Seen({"-u", "modem"}), (Lines{"gw1 Modem one"}));
    EXPECT_EQ(Seen({"-u", "0x90000"}).size(), 3u);
    // A name given on the command line stands above every folder's own.
    EXPECT_EQ(Seen({"--module-name", "0x90000=Radio", "-u", "Radio"}),
              (Lines{"gw1 Radio one", "gw2 Radio two", "gw3 Radio three"}));

    const ChildRun unknown = Run({"search", "-u", "Wifi"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_THAT(unknown.err, HasSubstr("(StreamPI, logcore, LogPI, Modem, LTE)"));

    const ChildRun names = Run({"names"});
    EXPECT_EQ(names.status, 0) << Describe(names);
    EXPECT_THAT(names.out, HasSubstr("gw1:\n"));
    EXPECT_THAT(names.out, ::testing::ContainsRegex("0x90000 +LTE +" + devices_[1] + "/modules.txt:1"));
}

}  // namespace
}  // namespace logpi
