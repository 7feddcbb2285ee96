// logcore ingest run as rsyslog's omprog runs it: a process on pipes, fed
// protocol lines by the test, storing into a real ClickHouse of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tests/logcore_process.h"
#include "tests/store_server.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::StoreServer;

// A steady clock, so a change of the system time cannot shorten or stretch a deadline. Only
// differences between two calls mean anything.
double Seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The collector's escaping of a message on its way to omprog: the whole
// templated message, its final line feed too, with `\` as `\\` and a line
// feed as `\n`.
std::string Transported(const std::string& message) {
    std::string line;
    for (char c : message + "\n") {
        // Going byte by byte keeps an escape from being escaped again. The result holds no raw
        // line feed, so one message is one line on the pipe: the four bytes of "a\nb" with a
        // backslash and an n become five before the final escape.
        if (c == '\\') {
            line += "\\\\";
        } else if (c == '\n') {
            line += "\\n";
        } else {
            line += c;
        }
    }
    return line;
}

// A device's entry as the forwarder sends it (see host/forward/syslog_message.cc).
std::string Entry(uint64_t offset, const std::string& text, const std::string& device = "gw1",
                  const std::string& extra = "") {
    // The entry's start lies 40 bytes before its offset, so tests that step by 40 send entries
    // that adjoin: 80 starts at 40. Below 40 the start is held at 0, because the unsigned
    // subtraction would wrap.
    const std::string start = std::to_string(offset >= 40 ? offset - 40 : 0);
    return "<134>1 2027-01-03T11:00:00+01:00 " + device +
           " Log - - [logpi@32473 day=\"20270103\" tm=\"11:00:00\" lv=\"25\" pi=\"10000\" off=\"" +
           std::to_string(offset) + "\" fid=\"1f.0\" at=\"" + start + "\"" + extra + "] " + text;
}

// `logcore ingest` on pipes: the test writes its standard input, line by
// line, and reads its answers.
class IngestChild {
  public:
    explicit IngestChild(std::vector<std::string> arguments) {
        std::vector<std::string> argv{LOGCORE_PATH, "ingest"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // execv wants writable pointers and a null at the end. They point into `argv`, which must
        // therefore stay unchanged and alive until the exec.
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        int in[2], out[2], err[2];
        // Close-on-exec matters when a test runs several ingests. A later child that kept a copy
        // of this one's input would hold the pipe open, and closing it in Finish() would not end
        // the input. dup2 leaves the flag off the copies at 0, 1 and 2.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            execv(args[0], args.data());
            // Reached only when execv failed. _exit leaves without running the exit handlers or
            // flushing the buffers copied from the test process.
            _exit(127);
        }
        // The parent gives up the child's ends, so that a read on `out_` reports the end of the
        // stream once the child is gone.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        // Errors() reads until nothing is left; without this flag it would block for as long as
        // the child lives and is silent.
        fcntl(err_, F_SETFL, O_NONBLOCK);
    }
    ~IngestChild() {
        Kill();
        for (int fd : {in_, out_, err_}) {
            if (fd >= 0) close(fd);
        }
    }

    void Send(const std::string& message) { Write(Transported(message)); }
    void Write(const std::string& line) {
        const std::string bytes = line + "\n";
        // One write must take the whole line. The assertion returns from the function on failure,
        // which is why this returns void and why Say() and Mark() go on to wait for an answer even
        // then.
        ASSERT_EQ(write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The next answer as rsyslog reads it, the keep-alive dots before it
    // left out; "" when none came in time.
    std::string Answer(double seconds = 30) {
        std::string line = RawAnswer(seconds);
        // "..OK" becomes "OK". For an empty line or one of dots alone the search finds nothing and
        // the erase clears it all.
        line.erase(0, line.find_first_not_of('.'));
        return line;
    }
    std::string RawAnswer(double seconds = 30) {
        // The deadline covers the whole answer, however many reads it takes, and is stretched by
        // the factor for slow builds or machines that Slowdown() returns.
        const double until = Seconds() + seconds * testing::Slowdown();
        for (;;) {
            // The buffer is searched before the pipe is polled, because one read can bring many
            // answers. What lies behind the first line feed stays in `answers_` for the next call.
            const size_t end = answers_.find('\n');
            if (end != std::string::npos) {
                std::string line = answers_.substr(0, end);
                answers_.erase(0, end + 1);
                return line;
            }
            const double left = until - Seconds();
            if (left <= 0) return "";
            pollfd ready{out_, POLLIN, 0};
            // The added millisecond rounds up, so a remainder below one millisecond does not
            // become a poll that returns at once. A timeout or an interrupted poll goes round
            // again and meets the deadline check.
            if (poll(&ready, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(out_, buffer, sizeof buffer);
            // The child has closed its output or the read failed. The caller gets "" here too, at
            // once and not after the full wait.
            if (got <= 0) return "";
            answers_.append(buffer, static_cast<size_t>(got));
        }
    }
    // Sends `message` and returns its answer.
    std::string Say(const std::string& message) {
        Send(message);
        return Answer();
    }
    // BEGIN and COMMIT are lines of the protocol itself, so they go out without the escaping and
    // the extra line feed that Say() gives a message.
    std::string Mark(const std::string& mark) {
        Write(mark);
        return Answer();
    }
    // Closes its input, as rsyslog does at its end; its exit status.
    int Finish() {
        // The end of input is what asks the child to end, so it must come before the wait, which
        // has no deadline. Clearing both members keeps the destructor from closing or killing
        // again. The error pipe stays open, so Errors() can still be read afterwards.
        close(in_);
        in_ = -1;
        int status = -1;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // A death by signal is shown as a shell shows it: SIGKILL, 9, gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Returns only when the process is gone and reaped, so whatever it held open is released
    // before a test starts the next ingest. Does nothing after Finish().
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Collects into a member and returns the whole text so far, not just what is new. Called after
    // Finish() it is complete, since the pipe keeps what a process wrote before it ended.
    std::string Errors() {
        char buffer[4096];
        for (ssize_t got; (got = read(err_, buffer, sizeof buffer)) > 0;) {
            errors_.append(buffer, static_cast<size_t>(got));
        }
        return errors_;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string answers_, errors_;
};

class StoreIngest : public ::testing::Test {
  protected:
    // Both the skip and a failed assertion return from here and keep the test body from running,
    // so the bodies can use `server_` without checking it.
    void SetUp() override {
        const std::string missing = testing::StoreMissing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        server_ = std::make_unique<StoreServer>(scratch_ / "store");
        ASSERT_TRUE(server_->Start()) << "see " << server_->root() << "/log";
        ASSERT_TRUE(server_->ApplySchema());
    }

    // Waits for the first answer before handing the child over. Every later Answer() relies on
    // that line having been read, or it would be one answer behind.
    std::unique_ptr<IngestChild> Ingest(std::vector<std::string> more = {}) {
        std::vector<std::string> arguments{"--to", server_->url()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        auto child = std::make_unique<IngestChild>(arguments);
        EXPECT_EQ(child->Answer(), "OK") << "its first answer: ready";
        return child;
    }
    // Every row an INSERT brought, before any merge, and what entry_counts counts.
    std::string Rows() { return server_->Select("SELECT count() FROM logpi.entries"); }
    // Compared with Rows() in the tests that send entries again: the counts must not include an
    // entry twice even where the rows look right.
    std::string Counted() { return server_->Select("SELECT sum(entries) FROM logpi.entry_counts"); }

    testing::ScratchDirectory scratch_;
    std::unique_ptr<StoreServer> server_;
};

TEST_F(StoreIngest, ATransactionIsStoredWholeAndConfirmedOnlyWhenStored) {
    auto ingest = Ingest();
    EXPECT_EQ(ingest->Mark("BEGIN TRANSACTION"), "OK");
    for (uint64_t offset : {40, 80, 120}) {
        EXPECT_EQ(ingest->Say(Entry(offset, "entry at " + std::to_string(offset))), "DEFER_COMMIT");
    }
    EXPECT_EQ(Rows(), "0\n") << "nothing is stored before rsyslog commits";
    EXPECT_EQ(ingest->Mark("COMMIT TRANSACTION"), "OK");
    EXPECT_EQ(Rows(), "3\n");
    // Pins how a message becomes a row: 11:00:00+01:00 is stored as 10:00:00 UTC with an offset of
    // 3600 seconds, and pi="10000" is read as hexadecimal, 65536.
    EXPECT_EQ(server_->Select("SELECT device, day, file, offset, start, instant, utc_offset, level, "
                              "module_id, module_name, text FROM logpi.entries ORDER BY offset "
                              "LIMIT 1 FORMAT TabSeparated"),
              "gw1\t2027-01-03\t1f.0\t40\t0\t2027-01-03 10:00:00\t3600\t25\t65536\tLog\tentry at 40\n");
    EXPECT_EQ(ingest->Finish(), 0);
    EXPECT_THAT(ingest->Errors(), HasSubstr("stored 3 entries"));
}

// A batch that is full or old enough is stored inside the transaction, and the message that
// completes it is answered "OK" where the others get "DEFER_COMMIT".
TEST_F(StoreIngest, ATransactionAtItsRowsOrItsAgeIsStoredAtTheMessageThatReachesThem) {
    struct Case {
        const char* name;
        std::vector<std::string> limit;
        useconds_t pause;  // before the second message
    };
    // Each row sets one limit alone. The pause of 300 ms in the second outlasts its 200 ms, so the
    // second message finds the batch too old.
    const std::vector<Case> cases = {
        {"rows", {"--batch-rows", "2"}, 0},
        {"age", {"--batch-ms", "200"}, 300000},
    };
    // Both cases write to the same server, so offset and row count run on: offsets 40 to 120, then
    // 160 to 240, and 2, 3, 5 and 6 rows. Starting again at 40 would offer entries already stored.
    uint64_t offset = 0;
    size_t stored = 0;
    for (const Case& c : cases) {
        auto ingest = Ingest(c.limit);
        EXPECT_EQ(ingest->Mark("BEGIN TRANSACTION"), "OK");
        EXPECT_EQ(ingest->Say(Entry(offset += 40, "one")), "DEFER_COMMIT") << c.name;
        usleep(c.pause);
        EXPECT_EQ(ingest->Say(Entry(offset += 40, "two")), "OK")
            << c.name << ": it and all before it are committed";
        EXPECT_EQ(Rows(), std::to_string(stored += 2) + "\n") << c.name;
        // The message after a full batch begins a new one in the same transaction, which the
        // commit then stores with its single row.
        EXPECT_EQ(ingest->Say(Entry(offset += 40, "three")), "DEFER_COMMIT") << c.name;
        EXPECT_EQ(ingest->Mark("COMMIT TRANSACTION"), "OK") << c.name;
        EXPECT_EQ(Rows(), std::to_string(stored += 1) + "\n") << c.name;
    }
}

TEST_F(StoreIngest, AStoreAwayIsNeverConfirmedAndWhatRsyslogSendsAgainIsStoredOnce) {
    auto ingest = Ingest();
    // Sends one whole transaction and returns the answer to its commit, which is left to the
    // caller to judge because it differs with the store's state.
    const auto transaction = [&](std::vector<uint64_t> offsets) {
        EXPECT_EQ(ingest->Mark("BEGIN TRANSACTION"), "OK");
        for (uint64_t offset : offsets) EXPECT_EQ(ingest->Say(Entry(offset, "t")), "DEFER_COMMIT");
        return ingest->Mark("COMMIT TRANSACTION");
    };
    EXPECT_EQ(transaction({40}), "OK");
    EXPECT_EQ(ingest->Mark("BEGIN TRANSACTION"), "OK");
    EXPECT_EQ(ingest->Say(Entry(80, "t")), "DEFER_COMMIT");
    server_->Kill();  // mid-batch
    // Still deferred with the server gone: deferring promises nothing, and the failure may show no
    // earlier than the commit.
    EXPECT_EQ(ingest->Say(Entry(120, "t")), "DEFER_COMMIT");
    const std::string failed = ingest->Mark("COMMIT TRANSACTION");
    EXPECT_THAT(failed, StartsWith("Error: "));
    // rsyslog's retries while it is away: each refused, said once.
    for (int retry = 0; retry < 3; ++retry) EXPECT_THAT(transaction({80, 120}), StartsWith("Error: "));
    ASSERT_TRUE(server_->Start());
    // Offset 40 was stored before the outage and the other three were not. So three rows are added
    // to one, and the log reports "1 left out".
    EXPECT_EQ(transaction({40, 80, 120, 160}), "OK");
    EXPECT_EQ(Rows(), "4\n");
    EXPECT_EQ(Counted(), "4\n");
    EXPECT_EQ(ingest->Finish(), 0);
    const std::string errors = ingest->Errors();
    size_t outages = 0;
    // Moving on by one byte after a match keeps the search from finding the same one forever. Four
    // commits failed, the first and three retries, yet the outage may be logged only once.
    for (size_t at = 0; (at = errors.find("nothing is confirmed", at)) != std::string::npos; ++at) {
        ++outages;
    }
    EXPECT_EQ(outages, 1u) << errors;
    EXPECT_THAT(errors, HasSubstr("the store answers again"));
    EXPECT_THAT(errors, HasSubstr("1 left out"));
}

TEST_F(StoreIngest, WhatADeadIngestDeferredIsStoredByTheNextFromItsJournal) {
    const std::string journal = scratch_ / "ingest.journal";
    // The first ingest takes the journal's own name. The second finds it in use and takes the name
    // with ".1" behind it, so the order in which the two start decides which entries lie where.
    auto first = Ingest({"--journal", journal});
    // A second ingest beside it, as rsyslog's second worker, takes a journal of its own.
    auto second = Ingest({"--journal", journal});
    EXPECT_EQ(first->Mark("BEGIN TRANSACTION"), "OK");
    for (uint64_t offset : {40, 80, 120}) {
        EXPECT_EQ(first->Say(Entry(offset, "deferred")), "DEFER_COMMIT");
    }
    EXPECT_EQ(second->Mark("BEGIN TRANSACTION"), "OK");
    EXPECT_EQ(second->Say(Entry(400, "beside")), "DEFER_COMMIT");
    // Killed before the commit: rsyslog offers again only the last message.
    first->Kill();
    second->Kill();
    // Both were killed with their entries only deferred, so these exist in the two journals and
    // nowhere in the store.
    EXPECT_EQ(Rows(), "0\n");
    EXPECT_TRUE(testing::FileExists(journal + ".1"));
    auto next = Ingest({"--journal", journal});
    EXPECT_EQ(Rows(), "3\n") << "stored before it said it was ready";
    EXPECT_EQ(next->Mark("BEGIN TRANSACTION"), "OK");
    // Offset 120 came in from the journal already. Offered again it must be left out, which the
    // unchanged count of 3 shows below.
    EXPECT_EQ(next->Say(Entry(120, "deferred")), "DEFER_COMMIT");
    EXPECT_EQ(next->Mark("COMMIT TRANSACTION"), "OK");
    EXPECT_EQ(next->Finish(), 0);
    EXPECT_EQ(Rows(), "3\n");
    EXPECT_EQ(Counted(), "3\n");
    EXPECT_EQ(testing::ReadFile(journal), "") << "emptied once the store held it";
    // The other worker's journal waits for the ingest that takes it next.
    auto other = Ingest({"--journal", journal});
    // `other` must still be running here: it holds the first journal, now empty, so this one takes
    // ".1" and stores the entry at 400 as the fourth row.
    auto afterIt = Ingest({"--journal", journal});
    EXPECT_EQ(Rows(), "4\n");
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_EQ(afterIt->Finish(), 0);
}

TEST_F(StoreIngest, IngestsOfOneJournalStoreInTurnsSoAnEntryOfferedToTwoIsStoredOnce) {
    const std::string journal = scratch_ / "ingest.journal";
    std::vector<std::unique_ptr<IngestChild>> workers;
    for (int i = 0; i < 4; ++i) workers.push_back(Ingest({"--journal", journal}));
    // No answers are read while the lines are written. Per worker they come to about 39,000 bytes,
    // 3000 times the 13 of "DEFER_COMMIT" and its line feed, which fits a Linux pipe's usual
    // 65,536. Many more messages could leave child and test each blocked on a full pipe.
    for (auto& worker : workers) {
        worker->Write("BEGIN TRANSACTION");
        for (uint64_t offset = 40; offset <= 40 * 3000; offset += 40) {
            worker->Send(Entry(offset, "the same window, sent again"));
        }
    }
    // Their commits at once: each asks which keys are held, then inserts.
    for (auto& worker : workers) worker->Write("COMMIT TRANSACTION");
    for (auto& worker : workers) {
        EXPECT_EQ(worker->Answer(), "OK");  // BEGIN
        // An assertion, so that a worker that has stopped answering ends the test at once and does
        // not cost a full timeout for each of the 3000 messages.
        for (int i = 0; i < 3000; ++i) ASSERT_EQ(worker->Answer(), "DEFER_COMMIT");
        EXPECT_EQ(worker->Answer(), "OK");  // COMMIT
    }
    for (auto& worker : workers) EXPECT_EQ(worker->Finish(), 0);
    // 12,000 entries were offered, the same 3000 by each of the four workers.
    EXPECT_EQ(Rows(), "3000\n");
    EXPECT_EQ(Counted(), "3000\n");
}

TEST_F(StoreIngest, AStoreSlowToAnswerKeepsRsyslogWaitingWithDots) {
    auto ingest = Ingest();
    EXPECT_EQ(ingest->Mark("BEGIN TRANSACTION"), "OK");
    EXPECT_EQ(ingest->Say(Entry(40, "t")), "DEFER_COMMIT");
    // A stopped process keeps its connections open but answers nothing, which is a slow store;
    // Kill() would give a store that is away. It must be continued below before the answer is
    // awaited.
    ASSERT_EQ(kill(server_->pid(), SIGSTOP), 0);
    ingest->Write("COMMIT TRANSACTION");
    // Two and a half seconds leave room for two dots at one a second, the fewest the pattern below
    // accepts.
    usleep(2500000);
    ASSERT_EQ(kill(server_->pid(), SIGCONT), 0);
    // The raw line is needed here, since Answer() strips the very dots this test is about.
    const std::string answer = ingest->RawAnswer();
    EXPECT_THAT(answer, ::testing::MatchesRegex("\\.\\.+OK")) << "a dot a second, then the answer";
    EXPECT_EQ(Rows(), "1\n");
}

TEST_F(StoreIngest, KilledAfterItsInsertBeforeItsConfirmTheEntriesSentAgainAreStoredAndCountedOnce) {
    {
        auto first = Ingest();
        EXPECT_EQ(first->Mark("BEGIN TRANSACTION"), "OK");
        EXPECT_EQ(first->Say(Entry(40, "a")), "DEFER_COMMIT");
        EXPECT_EQ(first->Say(Entry(80, "b")), "DEFER_COMMIT");
        // Written without reading the answer, so the test can kill the child at a point where
        // rsyslog would not know whether the commit succeeded.
        first->Write("COMMIT TRANSACTION");
        // The INSERT done, its confirmation never read: rsyslog has seen none.
        const double until = Seconds() + 30 * testing::Slowdown();
        while (Rows() != "2\n" && Seconds() < until) usleep(10000);
        // Without both rows in the store the kill would come too early and the rest would test
        // something else.
        ASSERT_EQ(Rows(), "2\n");
        first->Kill();
    }
    // Started without a journal, so only the store can tell it that 40 and 80 are held already.
    auto second = Ingest();
    EXPECT_EQ(second->Mark("BEGIN TRANSACTION"), "OK");
    for (uint64_t offset : {40, 80, 120}) EXPECT_EQ(second->Say(Entry(offset, "x")), "DEFER_COMMIT");
    // The same entry twice in one batch, as a window sent again within it.
    EXPECT_EQ(second->Say(Entry(120, "x")), "DEFER_COMMIT");
    EXPECT_EQ(second->Mark("COMMIT TRANSACTION"), "OK");
    // Five messages for three offsets: two left out as held, and of the pair at 120 only one
    // stored.
    EXPECT_EQ(Rows(), "3\n");
    EXPECT_EQ(Counted(), "3\n");
    // The second ingest sent "x" for this offset. The entry is recognised by where it stood in its
    // file, not by its text, so the later text changes nothing.
    EXPECT_EQ(server_->Select("SELECT text FROM logpi.entries WHERE offset = 40"), "a\n")
        << "the row stored first stays";
}

TEST_F(StoreIngest, ABatchOfThousandsOfDevicesSentAgainIsFoundHeldWhole) {
    // A key lookup of this many files outgrows one statement of the server's.
    constexpr int kDevices = 3000;
    auto ingest = Ingest();
    // The first round stores the entries, the second sends the same ones and must find each of
    // them held.
    for (int round = 0; round < 2; ++round) {
        ingest->Write("BEGIN TRANSACTION");
        for (int device = 0; device < kDevices; ++device) {
            // The number makes each name distinct, and the hundred letters before it bring the
            // names alone to more than 300,000 bytes for one batch.
            ingest->Send(Entry(40, "t", std::string(100, 'd') + std::to_string(device)));
        }
        ingest->Write("COMMIT TRANSACTION");
        EXPECT_EQ(ingest->Answer(), "OK");
        for (int device = 0; device < kDevices; ++device) ASSERT_EQ(ingest->Answer(), "DEFER_COMMIT");
        EXPECT_EQ(ingest->Answer(), "OK") << "round " << round;
    }
    EXPECT_EQ(Rows(), std::to_string(kDevices) + "\n");
    EXPECT_EQ(Counted(), std::to_string(kDevices) + "\n");
}

// A line that cannot be read is kept with its reason, and it must not hold up the good one sent
// after it in the same transaction.
TEST_F(StoreIngest, ALineThatIsNoMessageGoesToRejectsAndTheStreamGoesOn) {
    struct Case {
        const char* name;
        std::string message;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"no syslog at all", "garbage \xff line", "no <PRI>"},
        {"RFC 3164", "<13>Jan  3 11:00:00 gw1 app: text", "not RFC 5424"},
        {"no timestamp", "<13>1 yesterday gw1 app - - - text", "timestamp"},
        {"an SD element not closed", "<13>1 2027-01-03T11:00:00Z gw1 app - - [x@1 a=\"b\" text",
         "SD"},
        {"an offset that is no number", Entry(40, "t").replace(Entry(40, "t").find("off=\"40\""), 8,
                                                                 "off=\"4x\""),
         "off is no number"},
        {"no module id", "<134>1 2027-01-03T11:00:00+01:00 gw1 Log - - [logpi@32473 "
                         "day=\"20270103\" tm=\"11:00:00\" lv=\"25\" off=\"40\"] t",
         "without pi"},
        {"a day that is no date", Entry(40, "t").replace(Entry(40, "t").find("20270103"), 8,
                                                         "20271303"),
         "day"},
    };
    auto ingest = Ingest();
    EXPECT_EQ(ingest->Mark("BEGIN TRANSACTION"), "OK");
    // The answer is the same as for a good message. An error would make rsyslog offer the same
    // unreadable line again.
    for (const Case& c : cases) EXPECT_EQ(ingest->Say(c.message), "DEFER_COMMIT") << c.name;
    EXPECT_EQ(ingest->Say(Entry(40, "after them")), "DEFER_COMMIT");
    EXPECT_EQ(ingest->Mark("COMMIT TRANSACTION"), "OK");
    EXPECT_EQ(server_->Select("SELECT text FROM logpi.entries"), "after them\n");
    const std::string rejects =
        server_->Select("SELECT reason, hex(raw) FROM logpi.rejects FORMAT TabSeparated");
    for (const Case& c : cases) {
        std::string hex;
        // Unsigned, so that the byte \xff prints as "FF"; a negative char would be widened to more
        // digits than the buffer holds.
        for (unsigned char byte : c.message) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02X", byte);
            hex += digits;
        }
        // The tab and the line feed tie the match to the whole column. The expected digits have no
        // 0A at the end, so the line feed added for the transport must have been taken off again.
        EXPECT_THAT(rejects, HasSubstr("\t" + hex + "\n")) << c.name << ": its bytes as they came";
        EXPECT_THAT(rejects, HasSubstr(c.reason)) << c.name;
    }
}

TEST_F(StoreIngest, EveryByteOfATextArrivesAsTheDeviceStoredIt) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"tabs", "a\tb\t"},
        {"line feeds", "first\nsecond\n\nfourth"},
        {"backslashes", "C:\\path\\n\\\\ and \\ at the end \\"},
        {"zero bytes", std::string("before\0after\\0\\", 15)},
        {"no UTF-8", "\xff\xfe\xc3("},
        {"brackets and quotes", "] \"quoted\" [logpi@32473 off=\"1\"]"},
        {"carriage return", "a\r\nb\r"},
        {"empty", ""},
    };
    auto ingest = Ingest();
    EXPECT_EQ(ingest->Mark("BEGIN TRANSACTION"), "OK");
    uint64_t offset = 0;
    for (const Case& c : cases) {
        offset += 40;
        std::string sent = c.text, extra;
        // A text with a zero byte travels escaped, marked by zb="1". Texts without one go out as
        // they are, backslashes included, so the mark alone tells the reader whether to undo
        // anything.
        if (sent.find('\0') != std::string::npos) {
            sent.clear();
            // The backslash has to be doubled along with the zero byte, or a backslash followed by
            // the digit 0 in the text would come back as a zero byte. Transported() later adds its
            // own escaping on top.
            for (char ch : c.text) sent += ch == '\0' ? std::string("\\0") : ch == '\\' ? std::string("\\\\") : std::string(1, ch);
            extra = " zb=\"1\"";
        }
        EXPECT_EQ(ingest->Say(Entry(offset, sent, "gw1", extra)), "DEFER_COMMIT") << c.name;
    }
    EXPECT_EQ(ingest->Mark("COMMIT TRANSACTION"), "OK");
    // Starts over to walk the same offsets as the sending loop: the first case lies at 40, the
    // eighth at 320. Reordering one loop without the other would compare the wrong rows.
    offset = 0;
    for (const Case& c : cases) {
        offset += 40;
        std::string hex;
        for (unsigned char byte : c.text) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02X", byte);
            hex += digits;
        }
        // Compared as hex, because tabs, line feeds and zero bytes in the answer itself would be
        // escaped or hard to tell apart.
        EXPECT_EQ(server_->Select("SELECT hex(text) FROM logpi.entries WHERE offset = " +
                                  std::to_string(offset)),
                  hex + "\n")
            << c.name;
    }
}

TEST_F(StoreIngest, GapsManifestsFactsAndOtherSendersGoWhereTheyBelong) {
    auto ingest = Ingest();
    EXPECT_EQ(ingest->Mark("BEGIN TRANSACTION"), "OK");
    EXPECT_EQ(ingest->Say("<132>1 2027-01-03T11:00:03+01:00 gw1 logcore - gap [logpigap@32473 "
                          "day=\"20270103\" file=\"20270103.txt\" from=\"100\" to=\"200\"] "
                          "day file 20270103.txt was removed: bytes 100 to 200 lost"),
              "DEFER_COMMIT");
    EXPECT_EQ(ingest->Say("<134>1 2027-01-03T11:00:04+01:00 gw1 logcore - manifest "
                          "[logpimanifest@32473 day=\"20270103\" fid=\"1f.0\" "
                          "name=\"20270103.txt\" entries=\"2\" bytes=\"80\" "
                          "hash=\"0123456789abcdef\" skipped=\"17\"]"),
              "DEFER_COMMIT");
    EXPECT_EQ(ingest->Say("<134>1 2027-01-03T11:00:05+01:00 gw1 logcore - facts "
                          "[logpifacts@32473 zone=\"Europe/Berlin\" names=\"0x10000 Link\"] "
                          "zone Europe/Berlin, 1 module names"),
              "DEFER_COMMIT");
    // Severity 3 (err) of another sender, in its own zone.
    EXPECT_EQ(ingest->Say("<11>1 2027-01-02T23:30:00.250-02:00 other sshd 77 - - foreign text"),
              "DEFER_COMMIT");
    EXPECT_EQ(ingest->Mark("COMMIT TRANSACTION"), "OK");
    // The range "from" and "to" lands in start and offset. The message names the day file but
    // carries no fid, so `file` stays empty.
    EXPECT_EQ(server_->Select("SELECT device, day, name, file, start, offset, sent FROM logpi.gaps "
                              "FORMAT TabSeparated"),
              "gw1\t2027-01-03\t20270103.txt\t\t100\t200\t2027-01-03 10:00:03\n");
    EXPECT_EQ(server_->Select("SELECT device, day, file, entries, bytes, hash, sent, skipped "
                              "FROM logpi.manifests FORMAT TabSeparated"),
              "gw1\t2027-01-03\t1f.0\t2\t80\t0123456789abcdef\t2027-01-03 10:00:04\t17\n");
    // 23:30 at -02:00 is 01:30 UTC on the next day. The day stays the sender's own, January 2,
    // while the instant moves to January 3. <11> is facility 1 times 8 plus severity 3, stored
    // here as level 75.
    EXPECT_EQ(server_->Select("SELECT device, day, file, instant, utc_offset, level, module_id, "
                              "module_name, text FROM logpi.entries FORMAT TabSeparated"),
              "other\t2027-01-02\t\t2027-01-03 01:30:00\t-7200\t75\t0\tsshd\tforeign text\n");
    EXPECT_EQ(server_->Select("SELECT device, zone, names, sent FROM logpi.devices "
                              "FORMAT TabSeparated"),
              "gw1\tEurope/Berlin\t0x10000 Link\t2027-01-03 10:00:05\n");
    EXPECT_EQ(Counted(), "1\n") << "gaps, manifests and facts are no entries";
}

TEST_F(StoreIngest, ThePasswordComesFromItsFileAndIsNeverSaid) {
    // The server's default user has no password: a wrong one is refused.
    testing::WriteFile(scratch_ / "wrong", "not-the-password-4711\n");
    testing::WriteFile(scratch_ / "right", "\n");
    // The refused file comes first and must store nothing. The same entry is then stored by the
    // second run, so one row at the end covers both.
    for (const char* file : {"wrong", "right"}) {
        auto ingest = Ingest({"--user", "default", "--password-file", scratch_ / file});
        EXPECT_EQ(ingest->Mark("BEGIN TRANSACTION"), "OK");
        EXPECT_EQ(ingest->Say(Entry(40, "t")), "DEFER_COMMIT");
        const std::string answer = ingest->Mark("COMMIT TRANSACTION");
        // A refused commit is no reason to fail: the process still ends with status 0 when its
        // input closes. Waiting for that end also makes the error text complete before it is
        // searched.
        EXPECT_EQ(ingest->Finish(), 0);
        const std::string errors = ingest->Errors();
        if (std::string(file) == "wrong") {
            EXPECT_THAT(answer, StartsWith("Error: "));
            EXPECT_THAT(answer + errors, ::testing::Not(HasSubstr("4711")));
        } else {
            EXPECT_EQ(answer, "OK") << errors;
        }
    }
    EXPECT_EQ(Rows(), "1\n");
}

TEST_F(StoreIngest, CreateTwiceMakesTheTablesOnceAndKeepsWhatTheyHold) {
    const auto create = [&] {
        // Names a database other than the "logpi" the fixture has set up, so the first run has
        // tables to make.
        return testing::RunLogcore({"ingest", "--to", server_->url() + "/fleet", "--create"});
    };
    const testing::ChildRun first = create();
    ASSERT_EQ(first.status, 0) << first.err;
    // This row is the witness: it would be gone if the second run dropped or replaced the table.
    ASSERT_EQ(server_->Query("INSERT INTO fleet.rejects VALUES (now(), 'kept', 'raw')").status, 200);
    const testing::ChildRun again = create();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(server_->Select("SELECT name FROM system.tables WHERE database = 'fleet' ORDER BY name"),
              "devices\nentries\nentry_counts\nentry_counts_feed\ngaps\nmanifests\nrejects\n");
    EXPECT_EQ(server_->Select("SELECT reason FROM fleet.rejects"), "kept\n");
}

TEST_F(StoreIngest, PruneDropsWholeMonthsOlderThanItsDaysAndNothingNewer) {
    // Today, UTC, as ingest counts it: the month holding the day 40 days ago
    // is kept whole; the month before it goes.
    const int64_t today = static_cast<int64_t>(std::time(nullptr)) / 86400;
    // Turns a count of days since 1970 into an SQL date by way of noon of that day. From midnight,
    // a server zone west of UTC would give the day before.
    const auto date = [](int64_t days) {
        return "toDate(toDateTime(" + std::to_string(days * 86400 + 43200) + "))";
    };
    const std::string cutoff = date(today - 40);
    // Two of the days lie on either side of the start of the cutoff's month, where the rule
    // changes; the others are the cutoff itself and today. Only the first may go, which leaves
    // three rows.
    for (const std::string& day :
         {"toStartOfMonth(" + cutoff + ") - 1", "toStartOfMonth(" + cutoff + ")", cutoff,
          date(today)}) {
        ASSERT_EQ(server_->Query("INSERT INTO logpi.entries (device, day, offset, instant, text) "
                                 "SELECT 'gw1', " + day + ", 1, toDateTime(" + day + "), toString(" + day + ")")
                      .status,
                  200);
    }
    // Asks the server for the month that must go, as YYYYMM. The six characters taken from it
    // below leave out the line feed of the answer.
    const std::string before = server_->Select(
        "SELECT toString(toYYYYMM(toStartOfMonth(" + cutoff + ") - 1))");
    const testing::ChildRun run =
        testing::RunLogcore({"ingest", "--to", server_->url(), "--prune-older-than", "40"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("logpi.entries partition " + before.substr(0, 6)));
    EXPECT_THAT(run.out, HasSubstr("logpi.entry_counts partition " + before.substr(0, 6)));
    EXPECT_EQ(server_->Select("SELECT count() FROM logpi.entries WHERE day < toStartOfMonth(" +
                              cutoff + ")"),
              "0\n");
    EXPECT_EQ(server_->Select("SELECT count() FROM logpi.entries"), "3\n")
        << "the month of the cutoff is kept whole";
    // With the old month gone, a second run has nothing to drop and must say so.
    const testing::ChildRun again =
        testing::RunLogcore({"ingest", "--to", server_->url(), "--prune-older-than", "40"});
    EXPECT_THAT(again.out, HasSubstr("no month older than 40 days"));
}

}  // namespace
}  // namespace logpi
