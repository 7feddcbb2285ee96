// logcore serve over the fleet's store: a small fleet loaded into a real
// ClickHouse server answers as the central tree of the same entries does,
// live rows arrive once, and a store that does not answer is said so.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/store/store_address.h"
#include "host/viewer/viewer_server.h"
#include "tests/store_server.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using Json = nlohmann::json;

// One local day of one device: date is eight digits, as in 20241230, and the lines have no
// newline, which SetUp adds when it writes the file.
struct DayFile {
    std::string device, date;
    std::vector<std::string> lines;
};

// Three devices, two of them at the same seconds, across two local dates:
// ties between devices, every level class, named and unnamed modules, a
// text that is no UTF-8 and one that holds a zero byte (escaped in its line).
const std::vector<DayFile> kFleet = {
    {"gw1", "20241230",
     {"TM=08:00:00;LV=25;PI=10000;TX=eth0: link up",
      "TM=09:15:30;LV=75;PI=10000;TX=WAN: carrier lost",
      "TM=23:59:59;LV=100;PI=30000;TX=shutdown limit <85> & rising"}},
    {"gw1", "20241231",
     {"TM=00:00:01;LV=25;PI=20000;TX=Bootloader \xFF\xFE verified",
      "TM=12:30:00;LV=60;PI=40000;TX=Login failed for \"admin\"",
      "TM=12:30:00;LV=75;PI=40000;TX=Certificate expires"}},
    {"gw2", "20241230",
     {"TM=08:00:00;LV=50;PI=30000;TX=Board temperature 71.0",
      "TM=09:15:30;LV=25;PI=10000;TX=WAN: back up"}},
    {"gw2", "20241231",
     {"TM=12:30:00;LV=10;PI=70000;TX=debug chatter",
      "TM=12:31:00;LV=50;PI=10000;TX=WAN: failing over",
      "TM=12:32:00;LV=50;PI=10000;ZB=1;TX=frame a\\0b with a zero byte"}},
    {"gw3", "20241231",
     {"TM=00:00:01;LV=100;PI=30000;TX=radio throttled",
      "TM=12:30:00;LV=25;PI=10000;TX=wwan0 up"}},
};

// The names the store's rows carry: those a device named; 0x30000 is
// named by --module-name alone, 0x70000 by nobody.
std::string StoredName(uint32_t id) {
    return id == 0x10000 ? "NetMgr" : id == 0x20000 ? "Boot" : id == 0x40000 ? "Auth" : "";
}

// A row of the entries table as TabSeparated, of one day-file line of a
// device in Berlin's winter time.
std::string RowOf(const DayFile& file, const std::string& stored, uint64_t start) {
    // Works on a copy without the mark, so that the fields are found in the same way in each line;
    // mark keeps whether it was there, which decides below if backslashes are escapes.
    std::string line = stored;
    const size_t mark = line.find(";ZB=1");
    if (mark != std::string::npos) line.erase(mark, 5);
    const int hour = std::stoi(line.substr(3, 2)), minute = std::stoi(line.substr(6, 2)),
              second = std::stoi(line.substr(9, 2));
    // The line gives only a time of day, so the date comes from the file and the zone from the
    // process, which the fixture sets to Berlin. 08:00:00 in 20241230 is 07:00 UTC, 1735542000, in
    // keeping with the 3600 written as the row's offset from UTC.
    const int64_t instant = testing::LocalTime(std::stoi(file.date.substr(0, 4)),
                                               std::stoi(file.date.substr(4, 2)),
                                               std::stoi(file.date.substr(6, 2)), hour, minute,
                                               second);
    const size_t level = line.find(";LV="), module = line.find(";PI="), text = line.find(";TX=");
    // PI is hexadecimal without a prefix, hence base 16: "10000" is 65536, and the row carries it
    // in decimal.
    const auto id = static_cast<uint32_t>(
        std::stoul(line.substr(module + 4, text - module - 4), nullptr, 16));
    // The store keeps the bytes the line escapes; TabSeparated escapes them again.
    std::string escaped;
    const std::string bytes = line.substr(text + 4);
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        // Undoes the line's own escapes, in marked lines only: a backslash and a 0 become a zero
        // byte, and a backslash before another character gives that character. In an unmarked line
        // a backslash is a plain byte and is doubled below.
        if (mark != std::string::npos && c == '\\' && i + 1 < bytes.size()) {
            c = bytes[++i] == '0' ? '\0' : bytes[i];
        }
        if (c == '\\' || c == '\t' || c == '\n' || c == '\0') escaped += '\\';
        escaped += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\0' ? '0' : c;
    }
    const std::string day =
        file.date.substr(0, 4) + '-' + file.date.substr(4, 2) + '-' + file.date.substr(6, 2);
    // The first line of gw1 is 43 bytes long, so with start 0 its offset is 43 + 1 for the newline
    // = 44. The last column is the time of the call, so a batch to be sent again unchanged has to
    // be kept as text, not built anew.
    return file.device + '\t' + day + "\t1f.1\t" + std::to_string(start + line.size() + 1) + '\t' +
           std::to_string(start) + '\t' + std::to_string(instant) + "\t3600\t" +
           line.substr(level + 4, module - level - 4) + '\t' + std::to_string(id) + '\t' +
           StoredName(id) + '\t' + escaped + '\t' + std::to_string(std::time(nullptr)) + '\n';
}

// A viewer of a setup's own on a free loopback port.
class OwnServer {
  public:
    // The members are initialised in the order they are declared, and that order matters: Bind
    // must have given the port before the thread enters Run, and the client needs the port.
    explicit OwnServer(viewer::ViewerSetup setup)
        : server_(std::move(setup)),
          port_(server_.Bind({"127.0.0.1", 0})),
          running_([this] { server_.Run(); }),
          client_("127.0.0.1", port_) {
        client_.set_read_timeout(60, 0);
    }
    ~OwnServer() {
        // Stop makes Run return, so that join can end; destroying a thread that is still joinable
        // would end the whole test program.
        server_.Stop();
        running_.join();
    }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    int port() const { return port_; }
    httplib::Result Get(const std::string& target) { return client_.Get(target.c_str()); }
    // Notes a failure when there is no answer or a status other than 200, but lets the test go on,
    // so a loop over many targets reports each one that fails.
    std::string Body(const std::string& target) {
        const httplib::Result result = client_.Get(target.c_str());
        EXPECT_TRUE(result) << target;
        if (!result) return {};
        EXPECT_EQ(result->status, 200) << target << ": " << result->body;
        return result->body;
    }

  private:
    viewer::ViewerServer server_;
    int port_;
    std::thread running_;
    httplib::Client client_;
};

// Each test gets a store of its own and two viewers over the same entries, tree_ on the day files
// and served_ on the store. That costs a server start a test, but lets a test insert rows or stop
// the store without touching the others.
class StoreViewer : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = testing::StoreMissing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        store_ = std::make_unique<testing::StoreServer>(scratch_ / "store");
        ASSERT_TRUE(store_->Start()) << "see " << store_->root() << "/log";
        ASSERT_TRUE(store_->ApplySchema("fleet"));
        std::string rows;
        viewer::ViewerSetup tree = ViewerSetupOf();
        for (const DayFile& file : kFleet) {
            const std::string logs = scratch_ / ("fleet/" + file.device + "/logs/");
            ASSERT_EQ(system(("mkdir -p " + logs).c_str()), 0);
            std::string content;
            for (const std::string& line : file.lines) {
                // Takes content.size() before the line is added, which is where the line starts in
                // its file.
                rows += RowOf(file, line, content.size());
                content += line + "\n";
            }
            testing::WriteFile(logs + file.date + ".txt", content);
            // Looking at the last folder alone is enough because kFleet lists the days of a device
            // one after another; a device that came back later would be added twice.
            if (tree.folders.empty() || tree.folders.back().label != file.device) {
                // The names the device gave its modules, as its folder's names file holds them.
                tree.folders.push_back({file.device, logs, {{0x10000, "NetMgr"},
                                                            {0x20000, "Boot"},
                                                            {0x40000, "Auth"}}});
            }
        }
        // The text is kept in rows_ so that a test can send the very same batch again.
        Insert(rows_ = rows);
        tree_ = std::make_unique<OwnServer>(std::move(tree));
        viewer::ViewerSetup fromStore = ViewerSetupOf();
        fromStore.store = store::ParseStoreAddress(store_->url() + "/fleet");
        served_ = std::make_unique<OwnServer>(std::move(fromStore));
    }

    static viewer::ViewerSetup ViewerSetupOf() {
        viewer::ViewerSetup setup;
        // Both viewers get the same names from the setup. 0x30000 has its name only from here,
        // since neither the rows nor the folders' names carry one for it.
        setup.modules = {{0x10000, "NetMgr"}, {0x30000, "Sensors"}};
        // A fixed clock, 2025-01-01 12:00 UTC and so after the last line of the fleet, keeps
        // answers that depend on the present equal between the viewers and from run to run.
        setup.now = [] { return int64_t{1735732800}; };
        return setup;
    }

    void Insert(const std::string& rows) {
        ASSERT_EQ(store_->Query("INSERT INTO fleet.entries FORMAT TabSeparated", rows).status, 200);
    }

    // Members are destroyed in reverse order, so the viewers end before the store they read, the
    // store stops before its scratch folder goes, and the zone is restored last.
    testing::ScopedTimeZone zone_{"Europe/Berlin"};
    testing::ScratchDirectory scratch_;
    std::unique_ptr<testing::StoreServer> store_;
    std::unique_ptr<OwnServer> tree_, served_;
    std::string rows_;  // of the whole fleet, as inserted
};

TEST_F(StoreViewer, AnswersAsTheTreeOfTheSameEntriesAlsoWithABatchReceivedTwice) {
    // As a collector's retry sends it: each key is then in two parts of the store.
    Insert(rows_);
    // From 2024-12-30 00:00 in Berlin to one second before the viewers' fixed present, which takes
    // in both dates of the fleet.
    const std::string range = "since=1735513200&until=1735732799";
    const std::vector<std::string> targets = {
        "/api/entries?" + range,
        "/api/entries?" + range + "&limit=3",
        "/api/entries?" + range + "&limit=2&cursor=20241231:1",
        "/api/entries?" + range + "&limit=4&cursor=20241230:3",
        "/api/entries?" + range + "&newest=4",
        "/api/entries?" + range + "&newest=4&level=50",
        "/api/entries?" + range + "&module=NetMgr",
        "/api/entries?" + range + "&module=Sensors&module=0x70000",
        "/api/entries?" + range + "&grep=WAN&exclude=back",
        "/api/entries?" + range + "&find=up&folder=gw2&folder=gw3",
        "/api/entries?" + range + "&level=50..75&folder=!gw2",
        "/api/entries?since=1735603200&until=1735650000",
        "/api/entries?" + range + "&format=jsonl",
        "/api/entries?" + range + "&format=jsonl&grep=a&cursor=20241230:2&limit=3",
        "/api/entries?" + range + "&format=raw",
        "/api/entries?" + range + "&format=raw&level=50&folder=gw2",
        "/api/histogram?" + range,
        "/api/histogram?" + range + "&bucket=minute&level=50",
        "/api/histogram?" + range + "&grep=WAN&module=NetMgr",
        "/api/histogram?since=1735603200&until=1735732799&folder=gw1",
        "/api/modules?" + range,
        "/api/context?entry=20241231:3",
        "/api/context?entry=20241230:0&grep=WAN",
        "/api/context?" + range + "&level=75&cursor=20241231:0",
        "/api/context?" + range + "&grep=up&cursor=20241231:0",
    };
    // Context names the tree's entries by their place in their day files,
    // which the store's rows do not hold: there an entry is its date and index.
    const std::regex places("(,\"at\":\"[^\"]*\")|(\"entry\":\"[^\"]*\",)");
    // The pattern above takes a comma away with each member it removes, the one before "at" and
    // the one after "entry", so that what is left still reads as JSON text. Only targets that
    // begin with /api/context are cut this way; the others must be equal byte for byte.
    for (const std::string& target : targets) {
        const bool context = target.rfind("/api/context", 0) == 0;
        const std::string tree = tree_->Body(target), served = served_->Body(target);
        EXPECT_EQ(context ? std::regex_replace(served, places, "") : served,
                  context ? std::regex_replace(tree, places, "") : tree)
            << target;
    }
}

TEST_F(StoreViewer, TheDevicePickerCountsEachDeviceAndRefusesOneNotThere) {
    const Json info = Json::parse(served_->Body("/api/info"));
    EXPECT_EQ(info["folders"], Json({"gw1", "gw2", "gw3"}));
    // The counts are those of kFleet over both dates: 3 + 3 lines for gw1, 2 + 3 for gw2 and 2 for
    // gw3.
    EXPECT_EQ(info["devices"], Json::parse(R"([{"name":"gw1","entries":6},)"
                                           R"({"name":"gw2","entries":5},)"
                                           R"({"name":"gw3","entries":2}])"));
    EXPECT_EQ(info["errors"], Json::array());
    const httplib::Result unknown = served_->Get("/api/entries?folder=gw9");
    ASSERT_TRUE(unknown);
    // A folder that is not there is the caller's mistake, so it is a 400 naming the parameter and
    // not an empty list.
    EXPECT_EQ(unknown->status, 400);
    EXPECT_EQ(Json::parse(unknown->body)["parameter"], "folder");
}

TEST_F(StoreViewer, AStoreThatDoesNotAnswerIsNamedOnThePage) {
    // Only the store stops; the viewer keeps running. Its info page still answers with 200 and
    // carries the failure in errors, while a request for entries fails with 500.
    store_->Stop();
    const Json info = Json::parse(served_->Body("/api/info"));
    EXPECT_EQ(info["folders"], Json::array());
    ASSERT_EQ(info["errors"].size(), 1u);
    EXPECT_NE(info["errors"][0]["message"].get<std::string>().find("no answer from"),
              std::string::npos)
        << info.dump();
    const httplib::Result entries = served_->Get("/api/entries?newest=10");
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->status, 500);
    EXPECT_NE(entries->body.find("no answer from"), std::string::npos) << entries->body;
}

// The events of a live stream as they come, up to `wanted` entries or a deadline.
class Stream {
  public:
    // Get does not return while the stream lasts, so it runs on a thread of its own, and the
    // callback gathers the text under the mutex that the test's thread takes to read it.
    Stream(int port, const std::string& target) : client_("127.0.0.1", port) {
        reading_ = std::thread([this, target] {
            client_.Get(target.c_str(), [this](const char* data, size_t size) {
                const std::lock_guard<std::mutex> lock(mutex_);
                text_.append(data, size);
                // Returning false ends the transfer, but this is asked only when data comes.
                return !done_;
            });
        });
    }
    ~Stream() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        // Ends a stream that is quiet, where the callback would not run to see done_. The lock is
        // released before this, since the reading thread may need it to finish, and the join comes
        // before the members it uses are destroyed.
        client_.stop();
        reading_.join();
    }
    // Waits until the stream holds `needle` `times` times; its text then.
    std::string WaitFor(const std::string& needle, size_t times, double seconds) {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (std::chrono::steady_clock::now() < end) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                size_t found = 0;
                for (size_t at = text_.find(needle); at != std::string::npos;
                     at = text_.find(needle, at + 1)) {
                    ++found;
                }
                if (found >= times) return text_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    std::string text() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

  private:
    httplib::Client client_;
    std::mutex mutex_;
    std::string text_;
    bool done_ = false;
    std::thread reading_;
};

TEST_F(StoreViewer, LiveRowsArriveOnceEachAlsoWhenTheStoreReceivesThemAgain) {
    // No line of kFleet holds "fresh", so the start event must count 0 entries, and whatever
    // arrives later comes from the rows inserted below.
    Stream stream(served_->port(), "/api/follow?since=1735513200&grep=fresh");
    const std::string started = stream.WaitFor("event: start", 1, 10 * testing::Slowdown());
    ASSERT_NE(started.find(R"(data: {"date":"20241231","entries":0})"), std::string::npos)
        << started;
    const DayFile file{"gw2", "20241231",
                       {"TM=13:00:00;LV=50;PI=10000;TX=fresh one",
                        "TM=13:00:00;LV=50;PI=10000;TX=fresh two"}};
    // With starts of 500 and 530 the offsets come out as 540 and 570, two keys past the day's
    // earlier lines. Both rows have the same second, so their order can come only from the offset.
    const std::string rows = RowOf(file, file.lines[0], 500) + RowOf(file, file.lines[1], 530);
    Insert(rows);
    // A batch sent again, as a collector's retry sends it, before and after the stream saw it.
    Insert(rows);
    std::string text = stream.WaitFor("fresh two", 1, 10 * testing::Slowdown());
    Insert(rows);
    // Time for the stream to look at the store again after the last copy; counting at once would
    // miss an entry handed out late a second time.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    text = stream.text();
    // Holds text by reference, so it counts in what was read after the wait, not in what WaitFor
    // gave.
    const auto count = [&](const std::string& needle) {
        size_t found = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count("fresh one"), 1u) << text;
    EXPECT_EQ(count("fresh two"), 1u) << text;
    EXPECT_LT(text.find("fresh one"), text.find("fresh two")) << text;
    EXPECT_NE(text.find(R"("folder":"gw2","day_file":"gw2-20241231.txt")"), std::string::npos)
        << text;
}

}  // namespace
}  // namespace logpi
