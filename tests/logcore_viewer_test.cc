// logcore serve's HTTP API over a folder of day files: the same entries and
// counts as logcore search and stats, every bad parameter named, nothing but
// the page and the API reachable, and its limits held.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/logcore/session.h"
#include "host/reader/entry_id.h"
#include "host/viewer/utf16_ranges.h"
#include "host/viewer/viewer_server.h"
#include "tests/logcore_process.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using Json = nlohmann::json;
using testing::RunLogcore;
using testing::SplitLines;

// Three local days of a small device: every level class, several modules,
// a text that is no UTF-8 and one with markup characters.
const std::vector<std::pair<std::string, std::vector<std::string>>> kDayFiles = {
    {"20241230.txt",
     {"TM=08:00:00;LV=25;PI=10000;TX=eth0: link up",
      "TM=08:00:00;LV=50;PI=30000;TX=Board temperature 71.0 \xC2\xB0"
      "C",
      "TM=09:15:30;LV=75;PI=10000;TX=WAN: carrier lost",
      "TM=23:59:59;LV=100;PI=30000;TX=shutdown limit <85> & rising"}},
    {"20241231.txt",
     {"TM=00:00:01;LV=25;PI=20000;TX=Bootloader \xFF\xFE verified",
      "TM=12:30:00;LV=60;PI=40000;TX=Login failed for \"admin\"",
      "TM=12:30:00;LV=75;PI=40000;TX=Certificate expires",
      "TM=12:31:00;LV=10;PI=70000;TX=debug chatter"}},
    {"20250101.txt",
     {"TM=10:00:00;LV=50;PI=10000;TX=WAN: failing over", "TM=10:00:05;LV=25;PI=10000;TX=wwan0 up",
      "TM=10:02:00;LV=100;PI=30000;TX=radio throttled"}},
};

// A server of a setup's own on a free loopback port, stopped when it goes.
class OwnServer {
  public:
    // The members are built in the order of their declaration: the port is bound before the thread
    // starts serving, so port_ is known and taken by the time client_ is made from it. The
    // thread's lambda touches server_ alone, which exists by then.
    explicit OwnServer(viewer::ViewerSetup setup)
        : server_(std::move(setup)),
          port_(server_.Bind({"127.0.0.1", 0})),
          running_([this] { server_.Run(); }),
          client_("127.0.0.1", port_) {}
    // Stop comes before join, as join waits for Run to return. The thread has to be joined here,
    // since destroying a std::thread that is still joinable ends the program.
    ~OwnServer() {
        server_.Stop();
        running_.join();
    }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    httplib::Client& client() { return client_; }
    // The answer of a GET that must succeed.
    Json JsonOf(const std::string& target) {
        // A request that got no answer at all gives a false result, so the status is read only
        // behind that test. EXPECT is used because ASSERT returns without a value and would not
        // compile in a function that returns Json.
        const httplib::Result result = client_.Get(target.c_str());
        EXPECT_TRUE(result && result->status == 200) << target;
        return result ? Json::parse(result->body) : Json();
    }

  private:
    viewer::ViewerServer server_;
    int port_;
    std::thread running_;
    httplib::Client client_;
};

// A connection of its own, for what a library client would tidy up.
class RawConnection {
  public:
    // fd_ is declared first and so holds the socket before the body connects it. A failed connect
    // is not reported here: the caller asks connected().
    explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Port and address go into the structure in network byte order, hence htons and htonl.
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    // The ASSERT leaves this method only, not the test that called it; the failure is still
    // recorded against the test.
    void Send(const std::string& bytes) {
        // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return.
        // Without it SIGPIPE would end the whole test program.
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void Get(const std::string& target) {
        // Connection: close asks the server to end the connection after the answer, so that a
        // reader sees the end instead of waiting out its time.
        Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    }
    // Reads until `wanted` has arrived, the peer closes, or `seconds` pass.
    const std::string& ReadUntil(const std::string& wanted, double seconds = 5) {
        // One deadline holds for the whole call. Each round polls only for what is left of it, so
        // a peer that trickles bytes cannot stretch the wait.
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        // The search runs over all that was received since the connection opened, so text that
        // came with an earlier call satisfies this one without another read.
        while (received_.find(wanted) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd readable{fd_, POLLIN, 0};
            // Zero means the time ran out and a negative value an error; both end the wait with
            // what has arrived so far.
            if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            // Zero bytes from recv mean the peer closed its side. The caller tells this from
            // success only by looking for the wanted text in what is returned.
            if (got <= 0) break;
            received_.append(buffer, static_cast<size_t>(got));
        }
        // The reference is to the connection's own buffer, which later calls append to. It stays
        // valid only as long as the connection does.
        return received_;
    }
    int Status() {
        const std::string& head = ReadUntil("\r\n");
        // In "HTTP/1.1 200 OK" the version takes eight characters and a space the ninth, so the
        // three digits start at index 9. An answer too short to hold them, such as none within the
        // time, gives -1.
        return head.size() > 12 ? std::stoi(head.substr(9, 3)) : -1;
    }

  private:
    int fd_;
    bool connected_ = false;
    std::string received_;
};

// Each test gets its own scratch folder with the three day files, a server over it in a thread of
// this process and a client for that server. Tests may therefore append to, replace or link day
// files without touching one another.
class ViewerApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(logs_.c_str(), 0755), 0);
        for (const auto& [name, lines] : kDayFiles) {
            std::string content;
            for (const std::string& line : lines) content += line + "\n";
            testing::WriteFile(logs_ + name, content);
        }
        viewer::ViewerSetup setup;
        // The label, not the path, is what answers call the folder; SearchLines gives the command
        // line the same label so that both outputs can be compared.
        setup.folders = {{"device", logs_}};
        // The ids are the hexadecimal PI values of the lines: PI=10000 is module 0x10000. No line
        // carries 0x50000, so "Quiet" shows how a named module without entries is listed.
        setup.modules = {{0x10000, "NetMgr"}, {0x30000, "Sensors"}, {0x50000, "Quiet"}};
        server_ = std::make_unique<viewer::ViewerServer>(std::move(setup));
        // Port 0 lets the system pick a free one, which Bind returns. Binding before the thread
        // starts means the client below already has a port to connect to.
        port_ = server_->Bind({"127.0.0.1", 0});
        running_ = std::thread([this] { server_->Run(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    }

    void TearDown() override {
        // The server is stopped first, or the join would wait for a Run that does not return.
        server_->Stop();
        running_.join();
    }

    // The body of a GET that must succeed.
    std::string Body(const std::string& target) {
        const httplib::Result result = client_->Get(target.c_str());
        EXPECT_TRUE(result) << target;
        // Without an answer there is no body to return; the early return keeps the null result
        // from being dereferenced after the EXPECT above has noted the failure.
        if (!result) return {};
        EXPECT_EQ(result->status, 200) << target << ": " << result->body;
        return result->body;
    }
    // An empty or malformed body makes parse throw, which fails the test at once instead of going
    // on with a null value.
    Json JsonOf(const std::string& target) { return Json::parse(Body(target)); }

    // What logcore search prints as JSON lines for the same folder, with each
    // day file named by its folder's label and its name, as the viewer names it.
    std::vector<std::string> SearchLines(std::vector<std::string> filters) {
        // The two module names are given here as the fixture gives them to the server, because the
        // names are part of the printed entries.
        std::vector<std::string> arguments = {
            "search",         "-D",    logs_,           "--label",        "device=" + logs_,
            "--format",       "jsonl", "--module-name", "0x10000=NetMgr", "--module-name",
            "0x30000=Sensors"};
        if (std::find(filters.begin(), filters.end(), "--since") == filters.end()) {
            // A run given no start of its own is asked from the epoch on, so that it covers all
            // the day files and not some default stretch of time.
            filters.insert(filters.end(), {"--since", "@0"});
        }
        arguments.insert(arguments.end(), filters.begin(), filters.end());
        const testing::ChildRun run = RunLogcore(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> lines = SplitLines(run.out);
        const std::string absolute = "\"day_file\":\"" + logs_;
        for (std::string& line : lines) {
            const size_t at = line.find(absolute);
            // The command line prints the path of the day file, the viewer the label. A value of
            // logs_ + "20241230.txt" becomes "device-20241230.txt".
            if (at != std::string::npos) line.replace(at, absolute.size(), "\"day_file\":\"device-");
            // The viewer's entries say their place in the context answer alone.
            const size_t cursor = line.rfind(",\"cursor\":");
            // The erased length stops one short of the end, which keeps the closing brace:
            // {"a":1,"cursor":"x"} becomes {"a":1}. This holds because the cursor is the last
            // field of the line.
            if (cursor != std::string::npos) line.erase(cursor, line.size() - 1 - cursor);
        }
        return lines;
    }

    // Every entry, page by page from the cursors the pages hand out.
    std::vector<std::string> Paged(const std::string& filters, int limit) {
        std::vector<std::string> entries;
        std::string cursor;
        // The bound ends a run whose cursor does not move on. The fixture's eleven entries need
        // far fewer than a hundred pages even at one entry a page.
        for (int pages = 0; pages < 100; ++pages) {
            // Only the first request goes without a cursor; each later one repeats the same
            // filters, with the cursor the page before handed out.
            const Json page = JsonOf("/api/entries?limit=" + std::to_string(limit) + filters +
                                     (cursor.empty() ? "" : "&cursor=" + cursor));
            EXPECT_LE(page["entries"].size(), static_cast<size_t>(limit));
            for (Json entry : page["entries"]) {
                // Where the search matched, which search itself does not say.
                entry.erase("marks");
                // dump writes the keys of an object in sorted order, so two entries with equal
                // fields give equal strings whatever order they were sent in.
                entries.push_back(entry.dump());
            }
            // A null next is the one sign of the end. The length of a page is not used for it, as
            // a full page can also be the last.
            if (page["next"].is_null()) return entries;
            cursor = page["next"];
        }
        ADD_FAILURE() << "the pages never end";
        return entries;
    }

    // The order of these members matters: logs_ is built from scratch_, and on the way out the
    // client, thread and server go before the directory they work on.
    testing::ScopedTimeZone zone_{"Europe/Berlin"};
    testing::ScratchDirectory scratch_;
    std::string logs_ = scratch_ / "logs/";
    std::unique_ptr<viewer::ViewerServer> server_;
    int port_ = 0;
    std::thread running_;
    std::unique_ptr<httplib::Client> client_;
};

// Three ways to the same entries are compared: the command line's search, the API's pages at
// several sizes and the API's download.
TEST_F(ViewerApiTest, EntriesAreThoseOfSearchInPagesAndDownloads) {
    struct Case {
        const char* query;
        std::vector<std::string> options;
    };
    // Each query is paired with the options that ask the command line for the same. The grep
    // differs in case on purpose: ^(WAN|Login) and ^(wan|login) match alike only if icase is
    // heeded. The last range runs from 01:00 on 31 December to 12:59:59 on 1 January in Berlin,
    // which leaves out the line of 00:00:01.
    const Case cases[] = {
        {"", {}},
        {"&level=Error", {"--level", "Error"}},
        {"&module=NetMgr&module=0x40000", {"-u", "NetMgr", "-u", "0x40000"}},
        {"&grep=%5E(WAN%7CLogin)&icase=1", {"--grep", "^(wan|login)", "-i"}},
        {"&since=1735603200&until=1735732799",
         {"--since", "@1735603200", "--until", "@1735732799"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<std::string> expected;
        for (const std::string& line : SearchLines(c.options)) {
            // Parsing and dumping again evens out the order of fields and the spacing, so that
            // only content is compared.
            expected.push_back(Json::parse(line).dump());
        }
        // Without this, a search that found nothing would agree with a viewer that found nothing
        // and the case would prove little.
        ASSERT_FALSE(expected.empty());
        // One entry a page puts a cursor between any two entries. Three a page makes the second
        // page of the unfiltered case cross from the first date, which has four entries, into the
        // next. 500 fits all in one page.
        for (int limit : {1, 3, 500}) EXPECT_EQ(Paged(c.query, limit), expected) << limit;

        std::vector<std::string> downloaded;
        for (const std::string& line :
             SplitLines(Body("/api/entries?format=jsonl" + std::string(c.query)))) {
            // The marks are not erased here as Paged does: a download has to equal the search's
            // output without that, even for a grep.
            downloaded.push_back(Json::parse(line).dump());
        }
        EXPECT_EQ(downloaded, expected);
    }
    // The raw download is the day-file lines, byte for byte.
    std::string stored;
    for (const auto& [name, lines] : kDayFiles) {
        for (const std::string& line : lines) stored += line + "\n";
    }
    // The \xFF\xFE of the second day must come back as those two bytes, not as the replacements
    // JSON needs.
    EXPECT_EQ(Body("/api/entries?format=raw"), stored);
    // From a cursor and up to a limit, across a date's end, as stored too.
    const std::vector<std::string>& first = kDayFiles[0].second;
    const std::vector<std::string>& second = kDayFiles[1].second;
    // Places in a cursor count from 0, so 20241230:2 is the third line of that date. The limit of
    // three takes the last two lines of the first day and the first of the second.
    EXPECT_EQ(Body("/api/entries?format=raw&cursor=20241230:2&limit=3"),
              first[2] + "\n" + first[3] + "\n" + second[0] + "\n");
}

TEST_F(ViewerApiTest, TheNewestEntriesAreTheEndOfTheSearch) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {}}, {"&level=Error", {"--level", "Error"}}, {"&module=Sensors", {"-u", "Sensors"}}};
    for (const auto& [query, options] : cases) {
        for (size_t count : {1, 5, 100}) {
            SCOPED_TRACE(std::string(query) + " " + std::to_string(count));
            const std::vector<std::string> all = SearchLines(options);
            std::vector<Json> expected;
            // min keeps the subtraction from wrapping below zero when more are asked for than
            // exist. Of eleven entries the newest 5 start at index 6, and the newest 100 at index
            // 0. The answer keeps the order of time, oldest first.
            for (size_t i = all.size() - std::min(count, all.size()); i < all.size(); ++i) {
                expected.push_back(Json::parse(all[i]));
            }
            EXPECT_EQ(JsonOf("/api/entries?newest=" + std::to_string(count) + query)["entries"],
                      Json(expected));
        }
    }
    // newest has to be at least one and cannot go with a cursor, as both say where the page lies.
    // In the second case the cursor itself is well formed, and newest is still the parameter
    // named.
    for (const char* bad : {"/api/entries?newest=0", "/api/entries?cursor=20241231:0&newest=2"}) {
        const httplib::Result result = client_->Get(bad);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400) << bad;
        EXPECT_EQ(Json::parse(result->body)["parameter"], "newest");
    }
}

TEST_F(ViewerApiTest, PagesSeeWhatReachedTheFilesSinceTheLastOne) {
    const auto texts = [&] {
        std::vector<std::string> all;
        // Pages of two make the four matching entries span several requests, so cursors are in
        // play both before and after the file grows.
        for (const std::string& entry : Paged("&level=75", 2))
            all.push_back(Json::parse(entry)["text"]);
        return all;
    };
    const std::vector<std::string> before = texts();
    std::ofstream(logs_ + "20241231.txt", std::ios::app) << "TM=13:00:00;LV=80;PI=10000;TX=late\n";
    std::vector<std::string> after = before;
    // The level is a minimum, so 80 passes 75. At 13:00 on 31 December the line follows "WAN:
    // carrier lost", "shutdown limit" and "Certificate expires" and precedes the one of January,
    // which is index 3.
    after.insert(after.begin() + 3, "late");
    EXPECT_EQ(texts(), after);
}

TEST_F(ViewerApiTest, PagesStayThoseOfSearchWhenAnotherDateAppears) {
    // Each page reads its date through the places noted by the first; a day
    // file listed since then numbers the files anew.
    const auto paged = [&] {
        std::vector<std::string> entries;
        for (const std::string& entry : Paged("", 2)) entries.push_back(Json::parse(entry).dump());
        return entries;
    };
    const auto searched = [&] {
        std::vector<std::string> entries;
        for (const std::string& line : SearchLines({})) entries.push_back(Json::parse(line).dump());
        return entries;
    };
    // This first pass is more than a check: it makes the server note the places that the pass
    // after the new file must not misuse.
    ASSERT_EQ(paged(), searched());
    // 29 December lies before the dates already there, so the new file goes to the front of the
    // order and shifts the others.
    std::ofstream(logs_ + "20241229.txt") << "TM=10:00:00;LV=50;PI=10000;TX=earlier\n";
    EXPECT_EQ(paged(), searched());
}

TEST_F(ViewerApiTest, AnswersAskedInBrotliComeInGzip) {
    // The library's brotli takes a tenth of a second for a page of entries.
    for (const char* accepted : {"gzip, deflate, br", "br;q=1.0, gzip;q=0.5"}) {
        SCOPED_TRACE(accepted);
        const httplib::Result result =
            client_->Get("/api/entries?limit=500", {{"Accept-Encoding", accepted}});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->get_header_value("Content-Encoding"), "gzip");
    }
}

TEST_F(ViewerApiTest, HistogramCountsAreThoseOfStats) {
    for (const char* by : {"hour", "day"}) {
        SCOPED_TRACE(by);
        const Json histogram = JsonOf(std::string("/api/histogram?level=50&bucket=") + by);
        EXPECT_EQ(histogram["bucket"], by);
        // stats runs over the same folder with the same level and bucket size, so its records are
        // the expected buckets.
        const testing::ChildRun stats =
            RunLogcore({"stats", "-D", logs_, "--level", "50", "--by", by, "-o", "jsonl"});
        ASSERT_EQ(stats.status, 0) << stats.err;
        std::vector<Json> expected;
        for (const std::string& line : SplitLines(stats.out)) {
            Json bucket = Json::parse(line);
            // The output of stats mixes records of several types. Only those of the asked bucket
            // size are kept, and their type field goes because the histogram's buckets have none.
            if (bucket["type"] != by) continue;
            bucket.erase("type");
            expected.push_back(bucket);
        }
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(histogram["buckets"], Json(expected));
        uint64_t days = 0;
        // The counts by date are a second tally beside the buckets; their sum has to be the total
        // for either bucket size.
        for (const Json& day : histogram["days"]) days += day["entries"].get<uint64_t>();
        EXPECT_EQ(days, histogram["total"].get<uint64_t>());
    }
    // Three days of a range pick hours; one morning, minutes.
    EXPECT_EQ(JsonOf("/api/histogram?since=1735513200&until=1735772399")["bucket"], "hour");
    EXPECT_EQ(JsonOf("/api/histogram?since=1735722000&until=1735732800")["bucket"], "minute");
    EXPECT_EQ(JsonOf("/api/histogram")["bucket"], "day");
}

TEST_F(ViewerApiTest, ModulesAreTheFoldersAndTheNamedOnes) {
    const Json modules = JsonOf("/api/modules");
    std::vector<std::string> names;
    for (const Json& module : modules["modules"]) names.push_back(module["module"]);
    // The busiest first; a named module without entries last.
    EXPECT_EQ(names, (std::vector<std::string>{"NetMgr", "Sensors", "invalid", "invalid", "logcore",
                                               "Quiet"}));
}

// The list a histogram of the whole range counted stands while its files do.
TEST_F(ViewerApiTest, ModulesAfterAHistogramAreThoseOfTheFilesNow) {
    // This answer comes before any histogram was asked for and serves as the measure for the later
    // ones.
    const Json fresh = JsonOf("/api/modules");
    // The answer is not looked at; the request is made for what the server may keep of it.
    JsonOf("/api/histogram");
    EXPECT_EQ(JsonOf("/api/modules"), fresh);
    // Counted with a filter, the histogram's modules are not the list.
    JsonOf("/api/histogram?since=1735603200&until=1735732799");
    JsonOf("/api/histogram?exclude=WAN");
    EXPECT_EQ(JsonOf("/api/modules"), fresh);

    // The unfiltered histogram is asked again so that its list is the latest one when the file
    // grows, which is the moment at which keeping it would be wrong.
    JsonOf("/api/histogram");
    std::ofstream(logs_ + "20250101.txt", std::ios::app) << "TM=11:00:00;LV=25;PI=60000;TX=new\n";
    const Json grown = JsonOf("/api/modules");
    // Gives a module's count by its id, or -1 when the list has no such module, which tells an
    // absent module from one listed with zero entries.
    const auto entriesOf = [](const Json& list, uint32_t id) {
        for (const Json& module : list["modules"]) {
            if (module["module_id"] == id) return module["entries"].get<int>();
        }
        return -1;
    };
    EXPECT_EQ(entriesOf(fresh, 0x60000), -1);
    EXPECT_EQ(entriesOf(grown, 0x60000), 1);
    // The appended line belongs to 0x60000 alone, so the count of another module must not move.
    EXPECT_EQ(entriesOf(grown, 0x10000), entriesOf(fresh, 0x10000));
}

// A date's counts are made once per version of its files: a file changed
// in place behind the same size and time is not read again (so the old
// counts show), one that grew or was touched is.
TEST_F(ViewerApiTest, HistogramCountsEachDateOncePerVersionOfItsFiles) {
    const std::string target = "/api/histogram?bucket=hour";
    // The range ends now, which moves between the requests.
    const auto counted = [&] {
        Json histogram = JsonOf(target);
        // The field has to go, or two answers with the same counts would differ by the time of
        // asking.
        histogram.erase("until");
        return histogram;
    };
    const Json first = counted();
    const std::string day = logs_ + "20241230.txt";
    // The times are taken before the rewrite so that they can be put back exactly.
    struct stat before {};
    ASSERT_EQ(stat(day.c_str(), &before), 0);
    {
        // Every level of the day raised, in place: the same bytes in number.
        std::fstream file(day, std::ios::in | std::ios::out | std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(file)), {});
        for (size_t at = content.find("LV=25;"); at != std::string::npos;
             at = content.find("LV=25;", at)) {
            // "LV=25;" and "LV=99;" are both six bytes long, so the size stays as it was.
            content.replace(at, 6, "LV=99;");
        }
        // Reading left the position at the end of the file. Without the seek the text would be
        // added behind the old one and the size would change.
        file.seekp(0);
        file.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    // This comes after the block so that the stream is flushed and closed first; a later write
    // would set a new modification time over the restored one.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, day.c_str(), times, 0), 0);
    // Equal answers show that the day was not read again: a fresh reading would have put the
    // raised entry under another level.
    EXPECT_EQ(counted(), first);

    std::ofstream(logs_ + "20241231.txt", std::ios::app) << "TM=13:00:00;LV=50;PI=10000;TX=more\n";
    const Json grown = counted();
    EXPECT_EQ(grown["total"].get<int>(), first["total"].get<int>() + 1);
    // The first date keeps its count while the second, whose file grew, has one entry more. The
    // total above moves by the same one.
    EXPECT_EQ(grown["days"][0], first["days"][0]);
    EXPECT_EQ(grown["days"][1]["entries"].get<int>(), first["days"][1]["entries"].get<int>() + 1);

    // A null pointer sets both times to now. The size is still the same, so the time alone makes
    // this a new version of the file.
    ASSERT_EQ(utimensat(AT_FDCWD, day.c_str(), nullptr, 0), 0);
    const Json touched = counted();
    // Raising a level moves an entry within its bucket without adding one, so the total stays
    // while the buckets differ.
    EXPECT_EQ(touched["total"], grown["total"]);
    EXPECT_NE(touched["buckets"], grown["buckets"])
        << "the raised levels show once the day is read";
}

TEST_F(ViewerApiTest, BadParametersAreRefusedByName) {
    // Each request has one wrong thing, and the second column is the parameter the answer must
    // name. Among them are a value out of range, an end before the start, a second level, an
    // unknown name, and a parameter known elsewhere that this target does not take, such as until
    // for follow.
    const std::pair<const char*, const char*> cases[] = {
        {"/api/entries?level=loud", "level"},
        {"/api/entries?level=-1", "level"},
        {"/api/entries?since=yesterdayish", "since"},
        {"/api/entries?since=99999999999", "since"},
        {"/api/entries?since=1735700000&until=1735600000", "until"},
        {"/api/entries?module=12ab", "module"},
        {"/api/entries?grep=(", "grep"},
        {"/api/entries?exclude=ok&exclude=(", "exclude"},
        {"/api/entries?icase=maybe", "icase"},
        {"/api/entries?cursor=yesterday", "cursor"},
        {"/api/entries?limit=0", "limit"},
        {"/api/entries?limit=5001", "limit"},
        {"/api/entries?format=xml", "format"},
        {"/api/entries?level=50&level=75", "level"},
        {"/api/entries?lvl=50", "lvl"},
        {"/api/histogram?bucket=week", "bucket"},
        {"/api/modules?level=50", "level"},
        {"/api/follow?until=now", "until"},
        {"/api/info?x=1", "x"},
    };
    for (const auto& [target, parameter] : cases) {
        SCOPED_TRACE(target);
        const httplib::Result result = client_->Get(target);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400);
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
        const Json error = Json::parse(result->body);
        EXPECT_EQ(error["parameter"], parameter);
        // Named as the page names it, never as the command line's option.
        const std::string message = error["error"];
        // Searching backwards from position 0 can only match at the start, so this tests for the
        // prefix "level: " or the like.
        EXPECT_EQ(message.rfind(std::string(parameter) + ": ", 0), 0u) << message;
        EXPECT_EQ(message.find("--"), std::string::npos) << message;
    }
    std::string patterns = "/api/entries";
    // The loop runs from 0 to 64 inclusive and so asks for 65 modules. Each name would do on its
    // own; it is their number that is refused.
    for (int i = 0; i <= 64; ++i)
        patterns += (i == 0 ? "?module=m" : "&module=m") + std::to_string(i);
    EXPECT_EQ(Json::parse(client_->Get(patterns.c_str())->body)["parameter"], "module");
}

TEST_F(ViewerApiTest, NothingButThePageAndTheApiIsReachable) {
    // The request lines are sent as written, because a client library might resolve the dots or
    // escapes before sending. Paths that climb or start with two slashes get 400, plain unknown
    // ones 404, other methods 405 and an overlong target 414.
    const std::pair<std::string, int> cases[] = {
        {"GET /../logs/20241230.txt HTTP/1.1", 400},
        {"GET /%2e%2e/logs/20241230.txt HTTP/1.1", 400},
        {"GET /api/../../etc/passwd HTTP/1.1", 400},
        {"GET //etc/passwd HTTP/1.1", 400},
        {"GET /logs/20241230.txt HTTP/1.1", 404},
        {"GET /20241230.txt HTTP/1.1", 404},
        {"GET /viewer.js HTTP/1.1", 200},
        {"GET / HTTP/1.1", 200},
        {"POST /api/entries HTTP/1.1", 405},
        {"DELETE /api/entries HTTP/1.1", 405},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1", 414},
    };
    for (const auto& [line, status] : cases) {
        // The last request line is over 9000 characters long; its first 60 are enough to tell the
        // cases apart in a failure.
        SCOPED_TRACE(line.substr(0, 60));
        RawConnection connection(port_);
        ASSERT_TRUE(connection.connected());
        connection.Send(line + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(connection.Status(), status);
        // What follows the status; a refused request may be left open.
        EXPECT_EQ(connection.ReadUntil("</html>", 0.5).find("TM="), std::string::npos);
    }
}

TEST_F(ViewerApiTest, ADayFileLinkedOutOfItsFolderIsNotRead) {
    const std::string outside = scratch_ / "secret.txt";
    testing::WriteFile(outside, "TM=10:00:00;LV=100;PI=10000;TX=the secret\n");
    // The name is that of a valid day file, so the target of the link is the only reason to leave
    // it out.
    ASSERT_EQ(symlink(outside.c_str(), (logs_ + "20241229.txt").c_str()), 0);
    // A link that stays in the folder is a day file like another.
    ASSERT_EQ(symlink("20241230.txt", (logs_ + "20241228.txt").c_str()), 0);
    const std::string all = Body("/api/entries?format=raw");
    EXPECT_EQ(all.find("the secret"), std::string::npos);
    // The lines of 30 December count twice for the link inside the folder: 2 * 4 + 4 + 3 = 15. The
    // linked secret adds none.
    EXPECT_EQ(SplitLines(all).size(), 2 * kDayFiles[0].second.size() + kDayFiles[1].second.size() +
                                          kDayFiles[2].second.size());
    // Each answer that read it names it, once, by its folder.
    for (const char* target : {"/api/modules", "/api/entries", "/api/histogram"}) {
        SCOPED_TRACE(target);
        const Json errors = JsonOf(target)["errors"];
        ASSERT_EQ(errors.size(), 1u) << errors;
        EXPECT_EQ(errors[0]["folder"], "device");
        EXPECT_EQ(errors[0]["message"],
                  logs_ + "20241229.txt: a link that leads out of its folder; not read");
    }
    // The info answer does not read the day files, so it has no error about one to report.
    EXPECT_EQ(JsonOf("/api/info")["errors"], Json::array());
}

TEST_F(ViewerApiTest, LiveStreamsCarryNewLinesAndAreBounded) {
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (size_t i = 0; i < viewer::kMaximumLiveStreamsPerAddress; ++i) {
        streams.push_back(std::make_unique<RawConnection>(port_));
        streams.back()->Get("/api/follow?level=50&module=NetMgr");
        // Waiting for ": live" makes sure that a stream has been admitted before the next one is
        // opened, so the count is full when the refusal is tested. A line that starts with a colon
        // is a comment in an event stream.
        ASSERT_NE(streams.back()->ReadUntil(": live").find(": live"), std::string::npos);
    }
    // One stream more than an address may hold, while all the others are still open, gets 503.
    RawConnection refused(port_);
    refused.Get("/api/follow");
    EXPECT_EQ(refused.Status(), 503);
    // Each stream names what it starts after: the matching entries of the newest date.
    EXPECT_NE(streams[0]->ReadUntil("}\n\n").find(
                  "event: start\ndata: {\"date\":\"20250101\",\"entries\":1}\n\n"),
              std::string::npos);

    // Appended to the newest day file: the stream's filters still apply.
    std::ofstream(logs_ + "20250101.txt", std::ios::app)
        << "TM=10:05:00;LV=25;PI=10000;TX=too low\n"
        << "TM=10:05:01;LV=75;PI=30000;TX=other module\n"
        << "TM=10:05:02;LV=75;PI=10000;TX=carrier lost again\n";
    // The matching line was written last. Once it has arrived the two before it have been passed
    // over, so their absence below is a result and not a matter of timing.
    const std::string& events = streams[0]->ReadUntil("carrier lost again", 2);
    EXPECT_NE(events.find("event: entries\ndata: [{"), std::string::npos) << events;
    EXPECT_EQ(events.find("too low"), std::string::npos);
    EXPECT_EQ(events.find("other module"), std::string::npos);

    // A client that leaves gives its place back.
    streams.pop_back();
    bool admitted = false;
    // The server needs a moment to notice a closed stream, so the place is asked for again every
    // 100 ms, up to 50 times, and one success is enough. A refused attempt closes its own
    // connection before the next.
    for (int attempt = 0; attempt < 50 && !admitted; ++attempt) {
        RawConnection again(port_);
        again.Get("/api/follow");
        admitted = again.Status() == 200;
        if (!admitted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(admitted);
}

TEST_F(ViewerApiTest, ClientsThatStallHoldUpNoOther) {
    // Connections that send half a request, and a live stream nobody reads.
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 6; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(port_));
        // The header stops inside the Host line with no blank line after it, so the server has to
        // go on waiting for the rest of the request.
        stalled.back()->Send("GET /api/entries HTTP/1.1\r\nHost: 1");
    }
    RawConnection unread(port_);
    unread.Get("/api/follow");
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(JsonOf("/api/info")["folders"], Json::array({"device"}));
        // Well below the time the server waits for a stalled request.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

// The UTF-16 code units of a valid UTF-8 text, as the page's strings hold them.
std::u16string Utf16Of(const std::string& text) {
    std::u16string out;
    for (size_t at = 0; at < text.size();) {
        // char may be signed, and the mask takes away the ones that widening a negative value
        // would bring in.
        const auto byte = [&](size_t i) { return static_cast<uint32_t>(text[i]) & 0xFF; };
        uint32_t code = byte(at);
        // The first byte tells the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
        // else four.
        size_t length = code < 0x80 ? 1 : code < 0xE0 ? 2 : code < 0xF0 ? 3 : 4;
        // This strips the length bits from the first byte, leaving 5, 4 or 3 bits for two, three
        // or four bytes. For \xC2\xB0 the 0xC2 leaves 2, and 2 << 6 | 0x30 gives U+00B0.
        if (length > 1) code &= 0x3F >> (length - 1);
        for (size_t i = 1; i < length; ++i) code = code << 6 | (byte(at + i) & 0x3F);
        // Code points past 16 bits take two units. U+1F600 less 0x10000 is 0xF600: its upper ten
        // bits give 0xD83D and its lower ten 0xDE00.
        if (code >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        at += length;
    }
    return out;
}

TEST_F(ViewerApiTest, MarksAreWhereTheSearchMatchedInTheTextAsSent) {
    struct Case {
        const char* query;
        std::vector<std::u16string> marked;  // of the first entry
    };
    // The patterns are percent-encoded: the first is [[:digit:]]+, which finds "71" and "0" on
    // either side of the point in "71.0". The level or the pattern itself picks the first entry,
    // for most cases the one about the board temperature. "verified" stands behind two bytes that
    // are no UTF-8 and are sent as replacements.
    const Case cases[] = {
        {"grep=%5B%5B%3Adigit%3A%5D%5D%2B&level=50", {u"71", u"0"}},
        {"grep=C%24&level=50", {u"C"}},
        {"grep=%C2%B0C", {u"\u00B0C"}},
        {"grep=verified", {u"verified"}},
        {"grep=ADMIN&icase=1", {u"admin"}},
        {"grep=r", {u"r", u"r", u"r"}},
        {"grep=a%7Ca*b", {u"a", u"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Json page = JsonOf(std::string("/api/entries?limit=1&") + c.query);
        ASSERT_EQ(page["entries"].size(), 1u);
        const Json& entry = page["entries"][0];
        const std::u16string text = Utf16Of(entry["text"]);
        std::vector<std::u16string> marked;
        for (const Json& mark : entry["marks"]) {
            // A mark is a half-open range in UTF-16 units of the text as sent, not in bytes. In
            // the board's text the degree sign is two bytes but one unit, so the C behind it is at
            // byte 25 but has the mark 24 to 25.
            const size_t from = mark[0], to = mark[1];
            ASSERT_LT(from, to);
            ASSERT_LE(to, text.size());
            marked.push_back(text.substr(from, to - from));
        }
        EXPECT_EQ(marked, c.marked);
    }
    // Without a grep the field is left out, not sent as an empty list.
    EXPECT_EQ(JsonOf("/api/entries?limit=1")["entries"][0].count("marks"), 0u);
}

TEST(ViewerTextAsSent, ReplacementsAreThoseOfTheJsonWriter) {
    // The texts cover stray and cut-off sequences, overlong forms, a surrogate and a code point
    // beyond the last one. The literal before "A" is split because A is a hexadecimal digit and
    // would otherwise be read into the escape.
    const std::string texts[] = {"plain",
                                 "\xFF\xFE",
                                 "a\xE2\x82"
                                 "A",
                                 "\xF0\x9F\x98",
                                 "\xED\xA0\x80z",
                                 "\xC0\xAF",
                                 "\xF4\x90\x80\x80",
                                 "\xF0\x9F\x98\x80 ok \xE2\x82",
                                 "\x80\xBF\xC2",
                                 "\xE0\x80\xAF\xEF\xBF\xBD"};
    for (const std::string& text : texts) {
        // The trace shows the text after replacement, since dumping the raw one would throw at the
        // first invalid byte.
        SCOPED_TRACE(Json(viewer::WithReplacements(text)).dump());
        EXPECT_EQ(viewer::IsUtf8(text), text == "plain");
        // The JSON writer's own replacing is the measure: marks are counted on the text
        // WithReplacements gives, so one replacement more or fewer would shift all that follow.
        EXPECT_EQ(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace),
                  Json(viewer::WithReplacements(text)).dump());
    }
    // Inside a character a range widens to all of it; a 4-byte one is two units.
    const std::string text =
        "\xF0\x9F\x98\x80x\xFF"
        "y";
    // Bytes 1 to 2 lie inside the four-byte character and widen to its units 0 to 2. Byte 4 is the
    // x, unit 2. Bytes 5 to 7 are the invalid byte, which becomes one unit, and the y: units 3 to
    // 5.
    EXPECT_EQ(viewer::Utf16Ranges(text, {{1, 2}, {4, 5}, {5, 7}}),
              (std::vector<std::pair<size_t, size_t>>{{0, 2}, {2, 3}, {3, 5}}));
}

TEST_F(ViewerApiTest, ExcludedTextsAreLeftOutOfEveryAnswer) {
    struct Case {
        const char* query;
        std::vector<std::string> without;  // texts holding any of these are left out
    };
    // The words are what the patterns amount to on the fixture's texts: [Bb]o stands for "Bo" or
    // "bo", and with icase WAN also takes out "wwan0 up". An empty pattern leaves nothing out,
    // although as an expression it would match any text.
    const Case cases[] = {
        {"&exclude=WAN", {"WAN"}},
        {"&exclude=wan&icase=1", {"WAN", "wan"}},
        {"&exclude=WAN&exclude=%5BBb%5Do", {"WAN", "Bo", "bo"}},
        {"&exclude=", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<std::string> expected;
        // The expected entries come from a search without filters and a plain substring test here,
        // so the command line's own exclusion has no part in the result.
        for (const std::string& line : SearchLines({})) {
            const Json entry = Json::parse(line);
            const std::string text = entry["text"];
            if (std::none_of(c.without.begin(), c.without.end(), [&](const std::string& word) {
                    return text.find(word) != std::string::npos;
                })) {
                expected.push_back(entry.dump());
            }
        }
        EXPECT_EQ(Paged(c.query, 2), expected);
        std::vector<std::string> downloaded;
        for (const std::string& line :
             SplitLines(Body("/api/entries?format=jsonl" + std::string(c.query)))) {
            downloaded.push_back(Json::parse(line).dump());
        }
        EXPECT_EQ(downloaded, expected);
        // The histogram has to leave out the same entries as the list: for the first case two of
        // the eleven, which makes nine.
        EXPECT_EQ(JsonOf("/api/histogram?bucket=day" + std::string(c.query))["total"],
                  expected.size());
    }
    const httplib::Result bad = client_->Get("/api/histogram?exclude=(");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(Json::parse(bad->body)["parameter"], "exclude");
}

TEST_F(ViewerApiTest, ContextIsTheUnfilteredNeighbourhoodOfAnEntry) {
    const std::vector<std::string> all = SearchLines({});
    struct Case {
        std::string query;
        std::string entry;  // the place among all entries of its date
    };
    // Cursors first, while the cache holds nothing: the filtered reading
    // and the unfiltered one must not mix.
    const Case cases[] = {
        // The first entry of level 75 and above that day: "Certificate expires".
        {"since=1735603200&level=75&cursor=20241231:0", "20241231:2"},
        {"entry=20241231:1", "20241231:1"},
        {"grep=%5EWAN&cursor=20250101:0", "20250101:0"},
        {"module=Sensors&cursor=20241230:1", "20241230:3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Json context = JsonOf("/api/context?" + c.query);
        const Json& entries = context["entries"];
        // Fewer than the 50 a side in the whole folder: every entry, in order.
        ASSERT_EQ(entries.size(), all.size());
        for (size_t i = 0; i < all.size(); ++i) {
            Json entry = entries[i];
            // The identity and the marks are fields the search's prepared lines do not have.
            entry.erase("at");
            entry.erase("marks");
            EXPECT_EQ(entry, Json::parse(all[i])) << i;
        }
        // The entry asked for is the N-th of its date, named by its identity.
        const size_t index = context["index"];
        const std::string date = c.entry.substr(0, 8);
        size_t before = 0;
        // Counting the entries of the same day file in front of the index gives the place within
        // the date. With one folder, a date is one file.
        for (size_t i = 0; i < index; ++i) {
            before += reader::ParseEntryId(entries[i]["at"].get<std::string>())->dayFile ==
                      date + ".txt";
        }
        EXPECT_EQ(date + ":" + std::to_string(before), c.entry);
        EXPECT_EQ(entries[index]["at"], context["entry"]);
        // The identity stands for the same entry on its own: a permalink.
        const Json again = JsonOf("/api/context?entry=" + context["entry"].get<std::string>());
        Json entry = entries[index];
        // The request by identity has no grep and so no marks; the rest of the entry must be the
        // same.
        entry.erase("marks");
        EXPECT_EQ(again["entries"][again["index"].get<size_t>()], entry);
    }
    // After all these filtered readings the unfiltered count still has to cover the whole folder.
    EXPECT_EQ(JsonOf("/api/histogram")["total"], all.size());

    // Past the edge of its date, fifty a side and no more.
    std::string busy;
    // The lines are of 20:00 and sort before the one of 23:59:59, though they stand behind it in
    // the file. Going back from 31 December, the fifty before it are that one line and "busy 59"
    // down to "busy 11".
    for (int i = 0; i < 60; ++i)
        busy += "TM=20:00:00;LV=25;PI=10000;TX=busy " + std::to_string(i) + "\n";
    std::ofstream(logs_ + "20241230.txt", std::ios::app) << busy;
    const Json edge = JsonOf("/api/context?entry=20241231:0");
    EXPECT_EQ(edge["index"], 50);
    // After the entry come the eleven of the folder less the four of 30 December and the entry
    // itself, which is six: fewer than fifty, so all of them.
    EXPECT_EQ(edge["entries"].size(), 50u + 1u + all.size() - 5u);
    EXPECT_EQ(edge["entries"][0]["text"], "busy 11");
    EXPECT_EQ(reader::ParseEntryId(edge["entries"][0]["at"].get<std::string>())->dayFile,
              "20241230.txt");

    // 404 is for an entry that could be named but is not there: a place past the end of its date,
    // a date without a file, a cursor with no match on its date, a folder not served. 400 is for a
    // request without an entry or with a malformed one.
    for (const auto& [target, status] :
         std::vector<std::pair<std::string, int>>{{"/api/context?entry=20241231:99", 404},
                                                  {"/api/context?entry=20200101:0", 404},
                                                  {"/api/context?level=100&cursor=20241231:0", 404},
                                                  {"/api/context", 400},
                                                  {"/api/context?entry=1:2", 400},
                                                  {"/api/context?entry=gw9:20241231.txt:0:0:00000000", 404}}) {
        SCOPED_TRACE(target);
        const httplib::Result result = client_->Get(target.c_str());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, status);
    }
}

// A link names an entry by its folder, day file and place in it: any server
// that reads the folder opens it, whatever folders it reads beside it, and
// a line that arrives later with an earlier time moves it nowhere.
TEST(ViewerPermalink, OpensTheSameEntryOnServersOfOtherFoldersAndAfterLateLines) {
    const testing::ScopedTimeZone zone("UTC");
    const testing::ScratchDirectory scratch;
    std::vector<reader::FolderSpec> folders;
    for (const char* label : {"gw1", "gw2", "gw3", "gw4"}) {
        const std::string logs = scratch / label + "/";
        ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
        std::string lines;
        // The four folders have lines at the same four times, so equal times across folders have
        // to be put in order too.
        for (int i = 0; i < 4; ++i) {
            lines += "TM=01:0" + std::to_string(i) + ":00;LV=25;PI=10000;TX=" + label + " line " +
                     std::to_string(i) + "\n";
        }
        testing::WriteFile(logs + "20270101.txt", lines);
        folders.push_back({label, logs});
    }
    const auto textAt = [](const Json& context) {
        const Json& entry = context["entries"][context["index"].get<size_t>()];
        return entry["folder"].get<std::string>() + ": " + entry["text"].get<std::string>();
    };
    viewer::ViewerSetup four;
    four.folders = folders;
    OwnServer all(std::move(four));
    // The lines of minute 2 have the places 8 to 11, one for each folder in turn; place 10 is the
    // third folder's.
    const Json opened = all.JsonOf("/api/context?entry=20270101:10");
    ASSERT_EQ(textAt(opened), "gw3: gw3 line 2");
    const std::string link = opened["entry"];

    // The cursor logcore search gives the same entry is the same text.
    const testing::ChildRun search =
        RunLogcore({"search", "-D", folders[2].logDirectory, "--label",
                    "gw3=" + folders[2].logDirectory, "--since", "2027-01-01", "--until",
                    "2027-01-02", "--utc", "-o", "jsonl", "--output-fields", "text,cursor"});
    ASSERT_EQ(search.status, 0) << search.err;
    EXPECT_EQ(Json::parse(SplitLines(search.out).at(2))["cursor"], link);

    viewer::ViewerSetup two;
    // This server has half the folders, in the opposite order, so a link that held a folder's
    // number or a place across folders would open something else.
    two.folders = {folders[3], folders[2]};
    OwnServer fewer(std::move(two));
    EXPECT_EQ(textAt(fewer.JsonOf("/api/context?entry=" + link)), "gw3: gw3 line 2");

    // The late lines are of 00:30, before all the others in time, but stand at the end of their
    // files. The place by time shifts while the place in the file does not.
    std::ofstream(folders[2].logDirectory + "20270101.txt", std::ios::app)
        << "TM=00:30:00;LV=75;PI=10000;TX=gw3 late\n";
    std::ofstream(folders[0].logDirectory + "20270101.txt", std::ios::app)
        << "TM=00:30:00;LV=75;PI=10000;TX=gw1 late\n";
    EXPECT_EQ(textAt(all.JsonOf("/api/context?entry=" + link)), "gw3: gw3 line 2");
    EXPECT_EQ(textAt(fewer.JsonOf("/api/context?entry=" + link)), "gw3: gw3 line 2");

    // Another file under the name is not the one the link was made of.
    std::string other;
    for (int i = 0; i < 4; ++i) {
        // The texts and the length of each line are as before and only the hour differs, so the
        // link has to tell the files apart by more than the text at its place.
        other += "TM=02:0" + std::to_string(i) + ":00;LV=25;PI=10000;TX=gw3 line " +
                 std::to_string(i) + "\n";
    }
    testing::WriteFile(folders[2].logDirectory + "20270101.txt", other);
    const httplib::Result replaced = fewer.client().Get(("/api/context?entry=" + link).c_str());
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->status, 404);
    EXPECT_NE(replaced->body.find("another file now"), std::string::npos) << replaced->body;
}

TEST_F(ViewerApiTest, FoldersAreChosenByLabelAndMissingOnesAreNamed) {
    const std::string second = scratch_ / "gw2/";
    ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
    testing::WriteFile(second + "20241231.txt", "TM=12:00:00;LV=75;PI=10000;TX=gw2 speaks\n");
    viewer::ViewerSetup setup;
    // The first folder holds the fixture's day files, the second one line and the third does not
    // exist; the server must start and answer all the same.
    setup.folders = {{"gw1", logs_}, {"gw2", second}, {"gw3", scratch_ / "gone/"}};
    OwnServer served(std::move(setup));
    const auto json = [&](const std::string& target) { return served.JsonOf(target); };
    const auto foldersOf = [&](const std::string& query) {
        std::vector<std::string> folders;
        const Json page = json("/api/entries?" + query);
        for (const Json& entry : page["entries"]) {
            folders.push_back(entry["folder"]);
        }
        return folders;
    };
    EXPECT_EQ(foldersOf("folder=gw2"), std::vector<std::string>{"gw2"});
    // No folder parameter means all of them, so naming both existing ones gives the same number,
    // and gw1 alone lacks the single entry of gw2.
    const size_t both = foldersOf("").size();
    EXPECT_EQ(foldersOf("folder=gw1&folder=gw2").size(), both);
    EXPECT_EQ(foldersOf("folder=gw1").size(), both - 1);
    EXPECT_EQ(json("/api/histogram?folder=gw2")["total"], 1);
    EXPECT_EQ(json("/api/modules?folder=gw2")["modules"][0]["entries"], 1);
    const httplib::Result unknown = served.client().Get("/api/entries?folder=gw9");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);
    EXPECT_EQ(Json::parse(unknown->body)["parameter"], "folder");

    // The missing folder is named in the info answer as well, and a context that was found carries
    // the error beside its entries.
    for (const char* target : {"/api/info", "/api/entries", "/api/histogram", "/api/modules",
                               "/api/context?entry=20241231:0"}) {
        SCOPED_TRACE(target);
        const Json errors = json(target)["errors"];
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0]["folder"], "gw3");
        EXPECT_NE(errors[0]["message"].get<std::string>().find("no such folder"),
                  std::string::npos);
    }
}

// More folders than a reader keeps files open at once, their lines taking
// turns in time: each entry is counted once, by its hour, date and module.
TEST(ViewerFleet, HistogramOfManyFoldersCountsEachEntryOnce) {
    const testing::ScopedTimeZone zone("Europe/Berlin");
    const testing::ScratchDirectory scratch;
    // The count enters the expected totals below, which also rest on the multiples of seven among
    // the folder numbers: another value changes both.
    constexpr int kFolders = 70;
    viewer::ViewerSetup setup;
    // -G skip is the command line's counterpart of exclude=skip in the request.
    std::vector<std::string> stats = {"stats", "--by", "hour", "-o", "jsonl", "-G", "skip"};
    const auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
    for (int f = 0; f < kFolders; ++f) {
        const std::string logs = scratch / ("d" + std::to_string(f) + "/");
        ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
        for (const char* date : {"20241230", "20241231"}) {
            std::string content;
            for (int hour = 8; hour < 11; ++hour) {
                // Within an hour the folders are a second apart, so consecutive lines come from
                // different files. From folder 60 on the seconds start over, and those lines share
                // their time with folders 0 to 9.
                content += "TM=" + two(hour) + ":00:" + two(f % 60) +
                           ";LV=" + (hour == 10 ? "75" : "25") +
                           ";PI=" + (f % 2 ? "10000" : "20000") +
                           ";TX=" + (hour == 9 && f % 7 == 0 ? "skip me" : "keep") + "\n";
            }
            testing::WriteFile(logs + date + ".txt", content);
        }
        setup.folders.push_back({"d" + std::to_string(f), logs});
        stats.insert(stats.end(), {"-D", logs});
    }
    OwnServer served(std::move(setup));
    const auto json = [&](const std::string& target) { return served.JsonOf(target); };

    const Json histogram = json("/api/histogram?bucket=hour&exclude=skip");
    // Ten folders (0, 7, ..., 63) skip one line a date.
    EXPECT_EQ(histogram["total"], 2 * (kFolders * 3 - 10));
    // Each date has 70 * 3 = 210 lines less the ten skipped ones.
    EXPECT_EQ(histogram["days"], Json::parse(R"([{"date":"20241230","entries":200},)"
                                             R"({"date":"20241231","entries":200}])"));
    const testing::ChildRun run = RunLogcore(stats);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<Json> expected;
    for (const std::string& line : SplitLines(run.out)) {
        Json bucket = Json::parse(line);
        if (bucket["type"] != "hour") continue;
        bucket.erase("type");
        expected.push_back(bucket);
    }
    EXPECT_EQ(histogram["buckets"], Json(expected));
    std::map<uint32_t, uint64_t> byModule;
    for (const Json& module : histogram["modules"])
        byModule[module["module_id"]] = module["entries"];
    // The 35 odd folders are 0x10000 and the 35 even ones 0x20000, 35 * 3 * 2 = 210 entries each.
    // Five of the ten skipping folders are odd and five even, so each module loses 5 * 2 = 10.
    EXPECT_EQ(byModule, (std::map<uint32_t, uint64_t>{{0x10000, 200}, {0x20000, 200}}));
    byModule.clear();
    const Json modules = json("/api/modules");
    for (const Json& module : modules["modules"]) {
        // Modules listed without entries are passed over. This request excludes nothing, so the
        // full 210 of each module show.
        if (module["entries"] != 0) byModule[module["module_id"]] = module["entries"];
    }
    EXPECT_EQ(byModule, (std::map<uint32_t, uint64_t>{{0x10000, 210}, {0x20000, 210}}));
}

TEST(ViewerListenAddress, ReadsHostAndPort) {
    const auto address = viewer::ParseListenAddress("[::1]:0");
    // The brackets set an IPv6 address apart from the port and are not part of the host.
    EXPECT_EQ(address.host, "::1");
    EXPECT_EQ(address.port, 0);
    // A port alone means the loopback address, so the server is not open to the network unless a
    // host is named.
    EXPECT_EQ(viewer::ParseListenAddress(":9000").host, "127.0.0.1");
    // In turn: no colon, no port behind it, an IPv6 address without brackets, a port above 65535,
    // and a port with a letter after its digits.
    for (const char* bad : {"8080", "localhost:", "::1:80", "host:65536", "host:80a"}) {
        EXPECT_THROW(viewer::ParseListenAddress(bad), reader::CommandError) << bad;
    }
}

}  // namespace
}  // namespace logpi
