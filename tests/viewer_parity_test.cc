// The viewer's API against logcore search over the same folder and names:
// what one accepts the other accepts with the same entries, and what one
// refuses the other refuses in the same words.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/viewer/viewer_server.h"
#include "tests/logcore_process.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using Json = nlohmann::json;

class ViewerParityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(logs_.c_str(), 0755), 0);
        testing::WriteFile(logs_ + "20241230.txt",
                           "TM=08:00:00;LV=25;PI=10000;TX=eth0: link up\n"
                           "TM=08:00:05;LV=50;PI=30000;TX=Board temperature high\n"
                           "TM=09:15:30;LV=75;PI=10000;TX=WAN: carrier lost\n"
                           "TM=09:15:31;LV=100;PI=30000;TX=shutdown limit\n"
                           "TM=09:15:32;LV=25;PI=50000;TX=Relay board polled\n");
        viewer::ViewerSetup setup;
        setup.folders = {{"gw1", logs_}};
        setup.modules = {{0x10000, "NetMgr"}, {0x30000, "Sensors"}};
        server_ = std::make_unique<viewer::ViewerServer>(std::move(setup));
        port_ = server_->Bind({"127.0.0.1", 0});
        running_ = std::thread([this] { server_->Run(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    }

    void TearDown() override {
        server_->Stop();
        running_.join();
    }

    testing::ChildRun Search(std::vector<std::string> options) {
        std::vector<std::string> arguments = {"search",        "-D",    logs_,
                                              "--label",       "gw1=" + logs_,
                                              "--format",      "jsonl", "--module-name",
                                              "0x10000=NetMgr", "--module-name", "0x30000=Sensors"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return testing::RunLogcore(arguments);
    }

    httplib::Result Get(const std::string& target) { return client_->Get(target.c_str()); }

    testing::ScopedTimeZone zone_{"Europe/Berlin"};
    testing::ScratchDirectory scratch_;
    std::string logs_ = scratch_ / "logs/";
    std::unique_ptr<viewer::ViewerServer> server_;
    int port_ = 0;
    std::thread running_;
    std::unique_ptr<httplib::Client> client_;
};

struct ParityCase {
    const char* name;
    const char* parameter;  // the API's, and the command line's with "--"
    const char* value;
};

TEST_F(ViewerParityTest, FiltersAreTakenAndRefusedAsSearchTakesAndRefusesThem) {
    const ParityCase cases[] = {
        {"a module name in force", "module", "netmgr"},
        {"a module id", "module", "0x50000"},
        {"the plug-in's word for an unnamed module", "module", "invalid"},
        {"a module name not in force", "module", "Bogus"},
        {"a level range", "level", "err..crit"},
        {"a range with no lower bound", "level", "..Warning"},
        {"a level range upside down", "level", "crit..err"},
        {"a journal level", "level", "notice"},
        {"a time that is none", "since", "tomorrow"},
    };
    for (const ParityCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = {std::string("--") + c.parameter, c.value};
        if (std::string(c.parameter) != "since") options.insert(options.end(), {"--since", "@0"});
        const testing::ChildRun search = Search(options);
        std::string target = std::string("/api/entries?") + c.parameter + "=" + c.value;
        if (std::string(c.parameter) != "since") target += "&since=0";
        const httplib::Result answer = Get(target);
        ASSERT_TRUE(answer);
        const Json body = Json::parse(answer->body);
        if (search.status == 0) {
            ASSERT_EQ(answer->status, 200) << answer->body;
            EXPECT_EQ(body["entries"].size(), testing::SplitLines(search.out).size());
            EXPECT_FALSE(body["entries"].empty());
        } else {
            ASSERT_EQ(answer->status, 400) << search.err;
            EXPECT_EQ(body["parameter"], c.parameter);
            EXPECT_EQ("logcore: --" + body["error"].get<std::string>() + "\n", search.err);
        }
    }
}

TEST_F(ViewerParityTest, AnEmptyRangeIsExplainedAsSearchExplainsIt) {
    struct EmptyCase {
        const char* name;
        std::vector<std::string> options;
        const char* query;
    };
    const EmptyCase cases[] = {
        {"a day after the one held",
         {"--since", "2024-12-31", "--until", "2024-12-31 23:59:59"},
         "since=2024-12-31&until=2024-12-31%2023:59:59"},
        {"filters that match nothing in the day held",
         {"--since", "@0", "--until", "2024-12-31 23:59:59", "--grep", "nothing like it"},
         "since=0&until=2024-12-31%2023:59:59&grep=nothing%20like%20it"},
    };
    for (const EmptyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ChildRun search = Search(c.options);
        ASSERT_EQ(search.status, 0) << search.err;
        std::string said = search.err;
        for (const std::string option : {"since", "until"}) {
            for (size_t at; (at = said.find("--" + option)) != std::string::npos;) {
                said.erase(at, 2);
            }
        }
        const httplib::Result answer = Get(std::string("/api/histogram?") + c.query);
        ASSERT_TRUE(answer && answer->status == 200);
        const Json body = Json::parse(answer->body);
        ASSERT_TRUE(body.contains("empty")) << answer->body;
        EXPECT_EQ("logcore: " + body["empty"].get<std::string>() + "\n", said);
        EXPECT_NE(said.find("gw1 holds 2024-12-30"), std::string::npos) << said;
    }
}

TEST_F(ViewerParityTest, ADownloadNamesEachDayFileWithItsDevice) {
    const std::string second = scratch_ / "gw2/";
    ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
    testing::WriteFile(second + "20241230.txt", "TM=08:30:00;LV=25;PI=10000;TX=gw2: door open\n");
    viewer::ViewerSetup setup;
    setup.folders = {{"gw1", logs_}, {"gw2", second}};
    viewer::ViewerServer both(std::move(setup));
    const int port = both.Bind({"127.0.0.1", 0});
    std::thread running([&] { both.Run(); });
    httplib::Client client("127.0.0.1", port);
    const httplib::Result answer = client.Get("/api/entries?since=0&format=jsonl");
    both.Stop();
    running.join();
    ASSERT_TRUE(answer && answer->status == 200);
    std::vector<std::string> named;
    for (const std::string& line : testing::SplitLines(answer->body)) {
        const Json entry = Json::parse(line);
        named.push_back(entry["folder"].get<std::string>() + " " +
                        entry["day_file"].get<std::string>());
    }
    EXPECT_EQ(std::count(named.begin(), named.end(), "gw1 gw1-20241230.txt"), 5);
    EXPECT_EQ(std::count(named.begin(), named.end(), "gw2 gw2-20241230.txt"), 1);
}

TEST_F(ViewerParityTest, FindMarksItsMatchesAndFiltersNothing) {
    const httplib::Result all = Get("/api/entries?since=0");
    const httplib::Result found = Get("/api/entries?since=0&find=CARRIER|limit&icase=1");
    ASSERT_TRUE(all && found && found->status == 200);
    const Json entries = Json::parse(found->body)["entries"];
    ASSERT_EQ(entries.size(), Json::parse(all->body)["entries"].size());
    std::vector<std::string> marked;
    for (const Json& entry : entries) {
        for (const Json& mark : entry.value("marks", Json::array())) {
            const std::string text = entry["text"];
            marked.push_back(text.substr(mark[0], mark[1].get<size_t>() - mark[0].get<size_t>()));
        }
    }
    EXPECT_EQ(marked, (std::vector<std::string>{"carrier", "limit"}));

    const httplib::Result refused = Get("/api/entries?since=0&find=(");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(Json::parse(refused->body)["parameter"], "find");
}

}  // namespace
}  // namespace logpi
