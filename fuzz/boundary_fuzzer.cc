// The exported entry points, in any order the input picks, with the records a
// core may pass (null ones included), over an environment whose clock, free
// space and failing calls come from the input, and a core whose answers come
// from the input and which may call back in from its callback.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_session.h"
#include "host/core/core_recorder.h"
#include "plugin/entry_points.h"
#include "plugin/plugin_state.h"
#include "tests/test_support.h"

namespace {

using logpi::fuzz::Check;
using logpi::testing::IoCall;

// Bounds the steps drawn by the main loop only; steps nested in a callback are limited by
// Run::reentries instead.
constexpr int kMaxSteps = 48;
constexpr size_t kMaxText = 4096;

struct TestEnvHolder {
    logpi::testing::TestEnv test;
};

// The test environment's clock, free space and faults, without fsync. The
// test environment is a base listed first, so that it is built before the
// wrapper refers to it.
class BoundaryEnv final : public TestEnvHolder, public logpi::EnvWrapper {
  public:
    BoundaryEnv() : EnvWrapper(static_cast<logpi::Env&>(test)) {}

    // Answers true without reaching test, so no directory sync is made and none can fail.
    bool SyncDirectory(const std::string&) override { return true; }
    // The call still goes to test first; only the file it hands back is wrapped. The next two
    // overrides work the same way.
    std::unique_ptr<logpi::WritableFile> OpenAppendFile(const std::string& path) override {
        return logpi::fuzz::Unsynced(test.OpenAppendFile(path));
    }
    std::unique_ptr<logpi::WritableFile> OpenTruncatedFile(const std::string& path) override {
        return logpi::fuzz::Unsynced(test.OpenTruncatedFile(path));
    }
    std::unique_ptr<logpi::WritableFile> CreateUniqueFile(const std::string& prefix,
                                                          std::string* path) override {
        return logpi::fuzz::Unsynced(test.CreateUniqueFile(prefix, path));
    }
};

// The records of one call, kept alive for a callback that calls again.
struct Records {
    // The log and control requests point into this string, so it must stay unchanged until the
    // entry point returns. A nested step has a Records of its own and leaves this one alone.
    std::string text;
    LogRequest log{};
    ControlRequest control{};
    CallResult result{};
    ModuleDescriptor descriptor{};
    CoreRecord core{};
};

struct Run {
    FuzzedDataProvider& input;
    BoundaryEnv& env;
    // Counts over the whole input and is never lowered, so it limits both the number of nested
    // steps and their depth to 8.
    int reentries = 0;
};

// The callback's signature has no room for a context, so it finds the input and the environment
// here. Set before the first step and cleared after the last Unload, because it points at a local
// of the fuzz function.
Run* current = nullptr;

bool In(int32_t status, std::initializer_list<int32_t> allowed) {
    for (int32_t value : allowed) {
        if (status == value) return true;
    }
    return false;
}

// Yields an intact sample, up to 4096 arbitrary bytes, or a sample with up to 64 bytes after it.
// The samples get past the XML parser to the code behind it, which random bytes seldom do.
std::string Document(FuzzedDataProvider& input) {
    static const char* const kDocuments[] = {
        "<Tuka><log_msg level=\"75\" Time=\"1704456000\">disk; full</log_msg></Tuka>",
        "<Tuka Type=\"0\" Start=\"0\" End=\"2147483647\"><Logs ID=\"524288\" Level=\"0\"/></Tuka>",
        ("<Tuka Delta=\"1\"><Logs ID=\"524288\" MaximumLogAge=\"1\" "
         "MinimumFreeBytes=\"5e9\"/></Tuka>"),
        "<Tuka><Modules><Module Name=\"DiskPI\" ID=\"196608\"/></Modules></Tuka>",
    };
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            return kDocuments[input.ConsumeIntegralInRange<size_t>(0, 3)];
        case 1:
            return input.ConsumeRandomLengthString(kMaxText);
        default:
            return std::string(kDocuments[input.ConsumeIntegralInRange<size_t>(0, 3)]) +
                   input.ConsumeRandomLengthString(64);
    }
}

void Step(Run& run, bool insideCallback);

int32_t Callback(CoreMessage* message, CoreReply* reply) {
    Run* run = current;
    Check(message != nullptr && reply != nullptr, "the core gets both records");
    Check(message->text != nullptr && message->text[message->length] == '\0',
          "a message's text ends in a zero byte");
    // With the input used up the core simply agrees: it returns 0 and leaves the reply as it came.
    if (run == nullptr || run->input.remaining_bytes() == 0) return 0;
    const uint8_t how = run->input.ConsumeIntegral<uint8_t>();
    // One byte decides the whole answer. For example 0x33 has both bits of 0x30 set, so another
    // entry point runs while the outer one is still on the stack; bit 0 then makes the reply
    // status -1 and bit 1 makes the send return 5. 0x10 does none of these.
    if ((how & 0x30) == 0x30 && run->reentries < 8) {
        ++run->reentries;
        Step(*run, true);
    }
    reply->status = (how & 1) ? -1 : 0;
    return (how & 2) ? 5 : 0;
}

// Makes one call with records drawn from the input and checks its status against those the entry
// point may give. The order of the draws is part of the input's meaning: moving one changes what
// every saved input does.
void Step(Run& run, bool insideCallback) {
    FuzzedDataProvider& input = run.input;
    Records records;
    records.result.statusA = records.result.statusB = records.result.statusC = 0x5A5A5A5A;
    // About one call in 16 gets no result record. When the input runs out, a range draw gives its
    // lower bound and ConsumeBool gives false, so a step that starts on the last byte spends it
    // here and ends as a Load with null records.
    CallResult* result = input.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &records.result;
    records.text = Document(input);
    const uint32_t length = static_cast<uint32_t>(records.text.size());
    switch (input.ConsumeIntegralInRange<int>(0, 9)) {
        case 0: {
            records.core.callback = input.ConsumeBool() ? &Callback : nullptr;
            ModuleDescriptor* descriptor = input.ConsumeBool() ? &records.descriptor : nullptr;
            // LoadWith rather than Load, so that the plug-in runs on this environment. The return
            // value is 0 even when loading fails; the outcome stands in the descriptor, if one was
            // passed.
            Check(logpi::LoadWith(run.env, input.ConsumeBool() ? &records.core : nullptr,
                                  descriptor) == 0,
                  "Load returns 0");
            if (descriptor != nullptr) {
                Check(In(descriptor->status, {LOGPI_OK, LOGPI_NO_MEMORY}), "Load's status");
            }
            break;
        }
        case 1:
            // Unload, Open and Close may come before any Load, twice or out of order, so a refusal
            // is as valid here as success.
            Check(In(Unload(nullptr, result), {LOGPI_OK, LOGPI_NOT_SUPPORTED}), "Unload's status");
            break;
        case 2:
            Check(In(Open(nullptr, result), {LOGPI_OK, LOGPI_OPEN_FAILED}), "Open's status");
            break;
        case 3:
            Check(In(Close(nullptr, result), {LOGPI_OK, LOGPI_NOT_SUPPORTED}), "Close's status");
            break;
        case 4:
        // Two case numbers share this branch, so Write and Read together are drawn twice as often
        // as Open, for instance.
        case 5: {
            records.log.readFlag = input.ConsumeIntegralInRange<uint8_t>(0, 2) == 0 ? 1 : 0;
            // LOGPI_LENGTH_UP_TO_ZERO depends on the zero byte that c_str() guarantees. The text
            // may hold earlier zero bytes, and then the two lengths describe different messages.
            records.log.length = input.ConsumeBool() ? length : LOGPI_LENGTH_UP_TO_ZERO;
            records.log.text =
                input.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : records.text.c_str();
            // A null text is not combined with LOGPI_LENGTH_UP_TO_ZERO; it goes out with the real
            // length instead.
            if (records.log.text == nullptr) records.log.length = length;
            records.log.moduleId = input.ConsumeIntegral<uint32_t>();
            records.log.typeFlags = input.ConsumeIntegralInRange<uint32_t>(0, 0x12);
            LogRequest* request =
                input.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &records.log;
            if (input.ConsumeBool()) {
                Check(In(Write(request, result), {LOGPI_OK, LOGPI_NOT_SUPPORTED}),
                      "Write's status");
            } else {
                // Read is given a real length and a set readFlag, whatever was drawn above. Write
                // keeps the drawn values, so it also sees requests flagged as reads.
                if (records.log.length == LOGPI_LENGTH_UP_TO_ZERO) records.log.length = length;
                records.log.readFlag = 1;
                Check(In(Read(request, result), {LOGPI_OK, LOGPI_NOT_SUPPORTED}), "Read's status");
            }
            break;
        }
        case 6: {
            records.control.kind =
                input.ConsumeBool() ? LOGPI_CONTROL_XML : input.ConsumeIntegral<uint32_t>();
            // The length stays that of the document even when the text pointer is null, so IOCTL
            // also meets a null text with a nonzero length.
            records.control.length = length;
            records.control.text =
                input.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : records.text.data();
            ControlRequest* request =
                input.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &records.control;
            Check(In(IOCTL(request, result), {LOGPI_OK, LOGPI_CONTROL_FAILED}), "IOCTL's status");
            break;
        }
        case 7:
            Check(Seek(nullptr, result) == LOGPI_NOT_SUPPORTED, "Seek's status");
            break;
        case 8:
            // The environment changes only between outer calls. From a callback this case and the
            // next do nothing, so clock, free space settings and faults are not switched in the
            // middle of a call.
            if (insideCallback) break;
            // The clock jumps: across midnight, back, or far.
            run.env.test.now += input.ConsumeIntegralInRange<int64_t>(-3 * 86400, 40 * 86400);
            if (input.ConsumeBool()) {
                run.env.test.freeSpace = input.ConsumeIntegral<uint64_t>();
            } else {
                run.env.test.freeSpace.reset();
            }
            break;
        default: {
            if (insideCallback) break;
            // The n-th I/O call of a kind fails from now on, or once.
            const auto kind = static_cast<IoCall>(input.ConsumeIntegralInRange<int>(0, 10));
            const int nth = input.ConsumeIntegralInRange<int>(1, 8);
            const bool once = input.ConsumeBool();
            const int error = input.PickValueInArray({ENOSPC, EIO, EACCES, EINTR});
            // Held through a shared pointer because the lambda's own captures are const, and so
            // that copies of the function keep one count. The count runs on across steps until
            // another fault replaces this one.
            auto calls = std::make_shared<int>(0);
            run.env.test.fault = [=](IoCall call, const std::string&) {
                if (call != kind) return 0;
                const int n = ++*calls;
                // With nth 3, calls 1 and 2 of the kind succeed and call 3 fails; call 4 and later
                // fail too unless once is set.
                return n == nth || (!once && n > nth) ? error : 0;
            };
            break;
        }
    }
    if (result != nullptr) {
        // The record started zeroed, so a nonzero word here was written during the call.
        Check(result->size == 0 && result->version == 0, "the first two words stay the core's");
    }
}

// Removes the files in logs first, then those beside it, and keeps the logs directory itself.
// Without this, a logpi.xml or day file from one input would change how the next one runs.
void EmptyScratch(const std::string& directory) {
    for (const std::string& name : logpi::testing::ListNames(directory + "/logs")) {
        std::remove((directory + "/logs/" + name).c_str());
    }
    for (const std::string& name : logpi::testing::ListNames(directory)) {
        if (name != "logs") std::remove((directory + "/" + name).c_str());
    }
}

}  // namespace

// The statics are built once and serve all inputs, so files, clock, free space and fault are put
// back first. Otherwise a failure could depend on earlier inputs and not repeat from its own
// bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static logpi::testing::ScopedTimeZone zone("UTC0");
    static logpi::testing::ScratchDirectory scratch;
    static BoundaryEnv env;
    EmptyScratch(scratch.path());
    env.test.now = logpi::fuzz::Session::kNow;
    env.test.freeSpace = UINT64_MAX;
    env.test.fault = nullptr;

    FuzzedDataProvider input(data, size);
    // With the watch, Write keeps the log directory's names between calls;
    // without it (no inotify, or its limit reached) it lists them every time.
    env.test.watchDirectories = input.ConsumeBool();
    Run run{input, env};
    current = &run;
    for (int step = 0; step < kMaxSteps && input.remaining_bytes() > 0; ++step) Step(run, false);
    // The closing Unload must succeed, so no injected failure may reach it. LOGPI_OK is expected
    // even when the steps never loaded the plug-in or had already unloaded it.
    env.test.fault = nullptr;
    CallResult result{};
    Check(Unload(nullptr, &result) == LOGPI_OK, "Unload at the end");
    current = nullptr;
    // The environment outlives the input, but what it recorded goes with it:
    // libFuzzer takes an input that leaves more allocations than it freed for
    // a leak, and runs it again with a full leak check.
    env.test.removed = {};
    return 0;
}
