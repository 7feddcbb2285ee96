/*
 * Runs the plug-in inside this process: finds and opens its library, loads it through a
 * ReferenceCore, and passes on writes, control messages and searches. Statuses other than LOGPI_OK
 * become reader::Failure. Search parks the caller's callback in the session, Receive is called
 * back with each message while Read runs, and an exception raised there is held in searchError_
 * until the plug-in's call has returned.
 */
#include "host/logcore/session.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace logpi::logcore {
namespace {

// The entry point matters for LOGPI_NOT_SUPPORTED alone, which from Write or Read means that no
// log file is open.
const char* Meaning(const std::string& entryPoint, int32_t status) {
    switch (status) {
        case LOGPI_OPEN_FAILED:
            return "the log directory or today's file could not be prepared";
        case LOGPI_NOT_SUPPORTED:
            return entryPoint == "Write" || entryPoint == "Read" ? "no log file is open"
                                                                 : "not supported";
        case LOGPI_CONTROL_FAILED:
            return "the control message raised an error";
        case LOGPI_NO_MEMORY:
            return "the plug-in state could not be allocated";
        default:
            return "an unknown status";
    }
}

// Message classes of what the plug-in sends.
constexpr uint32_t kAboutItself = 0x100;
constexpr uint32_t kSearchResult = 0x40;

}  // namespace

std::string FailureText(const char* entryPoint, int32_t status) {
    return std::string(entryPoint) + " failed: " + std::to_string(status) + ", " +
           Meaning(entryPoint, status);
}

std::string DefaultPluginPath() {
    // secure_getenv: a set-user-ID run must not load a library its caller names.
    const char* named = secure_getenv("LOGPI_PLUGIN");
    // Returned without a look at whether the file exists, so a wrong path shows up when the
    // library is opened. An empty variable counts as unset.
    if (named != nullptr && *named != '\0') return named;

    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the string below is built from the returned length. If
    // the link cannot be read, the search starts from the current directory.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string directory = ".";
    if (length > 0) {
        const std::string self(buffer, static_cast<size_t>(length));
        const size_t slash = self.rfind('/');
        if (slash != std::string::npos) directory = self.substr(0, slash);
    }
    const std::string installed =
        directory + "/" + LOGPI_INSTALLED_PLUGIN_DIR + "/" + LOGPI_DEFAULT_PLUGIN_NAME;
    const std::string beside = directory + "/" + LOGPI_DEFAULT_PLUGIN_NAME;
    // The installed place is tried first: for a program in /usr/bin, the plug-in directory below
    // it and then /usr/bin itself.
    for (const std::string& candidate : {installed, beside}) {
        if (access(candidate.c_str(), F_OK) == 0) return candidate;
    }
    throw reader::Failure("no plug-in at " + installed + " nor at " + beside +
                  "; name one with --plugin or LOGPI_PLUGIN");
}

Session::Session(const SessionSetup& setup) {
    const std::string path = setup.pluginPath.empty() ? DefaultPluginPath() : setup.pluginPath;
    std::string error;
    // Before entering the directory, so a relative --plugin means what the shell meant.
    library_ = host::PluginLibrary::Open(path, &error);
    if (!library_) throw reader::Failure(error);
    if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) {
        throw reader::UsageError("--dir: cannot enter " + setup.directory + ": " + std::strerror(errno));
    }
    core_ = std::make_unique<host::ReferenceCore>(*library_);
    core_->keepMessages = false;
    // Set before Load and Open, so that messages sent during those calls already reach Receive.
    core_->onMessage = [this](const host::RecordedMessage& message) { Receive(message); };
    // Once the output is gone or failed, the walk is asked to stop.
    core_->judge = [this](const host::RecordedMessage&) {
        return host::CoreVerdict{0, searchError_ ? 1 : 0};
    };

    core_->Load();
    if (core_->descriptor().status != LOGPI_OK) {
        throw reader::Failure(FailureText("Load", core_->descriptor().status));
    }
    loaded_ = true;
    // A constructor that throws gets no destructor call, so a failed Open has to shut down the
    // loaded plug-in itself.
    const int32_t status = core_->Open();
    if (status != LOGPI_OK) {
        Shutdown();
        throw reader::Failure(FailureText("Open", status));
    }
}

Session::~Session() { Shutdown(); }

void Session::Finish() { Shutdown(); }

void Session::Shutdown() {
    if (!loaded_) return;
    // Cleared first, so that the destructor does nothing after Finish or a failed Open. Close
    // comes before Unload, the reverse of the constructor's order.
    loaded_ = false;
    core_->Close();
    core_->Unload();
}

void Session::Write(uint32_t sender, uint32_t typeFlags, const std::string& text) {
    const int32_t status = core_->Write(sender, typeFlags, text);
    if (status != LOGPI_OK) throw reader::Failure(FailureText("Write", status));
}

void Session::Control(const std::string& text) {
    const int32_t status = core_->Control(text);
    if (status != LOGPI_OK) throw reader::Failure(FailureText("IOCTL", status));
}

size_t Session::Search(uint32_t sender, const std::string& request,
                       const std::function<void(const std::string&)>& onDocument) {
    // Receive needs these four to be set before Read starts. The pointer refers to the caller's
    // function, so it is cleared as soon as Read is back.
    searcher_ = sender;
    onDocument_ = &onDocument;
    documents_ = 0;
    searchError_ = nullptr;
    const int32_t status = core_->Read(sender, request);
    onDocument_ = nullptr;
    // Takes precedence over the status: the callback's own exception tells the cause, while the
    // status may only reflect the stop that `judge` asked for.
    if (searchError_) std::rethrow_exception(searchError_);
    if (status != LOGPI_OK) throw reader::Failure(FailureText("Read", status));
    return documents_;
}

// Runs inside the plug-in's call: nothing may leave it as an exception.
void Session::Receive(const host::RecordedMessage& message) {
    try {
        // A document counts only during a search and if addressed to the sender that asked.
        if (message.record.messageClass == kSearchResult && onDocument_ != nullptr &&
            message.record.destinationId == searcher_) {
            ++documents_;
            // After a first failure, further documents are no longer handed to the callback.
            if (!searchError_) (*onDocument_)(message.text);
        } else if (message.record.messageClass == kAboutItself) {
            if (auto configuration = reader::ParseConfiguration(message.text)) {
                configuration_ = std::move(configuration);
                ++configurationCount_;
            } else if (auto version = reader::ParseRegistrationVersion(message.text)) {
                version_ = std::move(version);
            }
        }
    } catch (...) {
        // Only the first exception is kept, since later ones may just follow from it.
        if (!searchError_) searchError_ = std::current_exception();
    }
}

}  // namespace logpi::logcore
