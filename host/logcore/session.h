// One session of logcore with the plug-in: Load and Open at the start, Close
// and Unload at the end, whatever happens in between.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/core/reference_core.h"
#include "host/reader/command_error.h"
#include "host/reader/documents.h"

namespace logpi::logcore {

// "Open failed: -2, the log directory or today's file could not be prepared".
std::string FailureText(const char* entryPoint, int32_t status);

// The plug-in to load when --plugin names none: LOGPI_PLUGIN from the
// environment, else the installed one (../lib/<multiarch>/logpi/ from the
// executable's folder), else the one beside the executable (the build tree).
// Throws a Failure naming the places looked at when none of them holds it.
std::string DefaultPluginPath();

struct SessionSetup {
    std::string pluginPath;  // empty: DefaultPluginPath()
    std::string directory;   // empty: the current directory
};

class Session {
  public:
    // Loads the library, enters the directory, then Load and Open.
    explicit Session(const SessionSetup& setup);
    // Closes and unloads when Finish did not.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Close and Unload.
    void Finish();

    void Write(uint32_t sender, uint32_t typeFlags, const std::string& text);
    void Control(const std::string& text);
    // Runs a search for `sender`; every result document reaches `onDocument`
    // while Read runs. Returns the number of documents received.
    size_t Search(uint32_t sender, const std::string& request,
                  const std::function<void(const std::string&)>& onDocument);

    // From the registration the plug-in sent at Open.
    const std::optional<std::string>& version() const { return version_; }
    // The latest configuration broadcast, and how many arrived.
    const std::optional<reader::Configuration>& configuration() const { return configuration_; }
    size_t configurationCount() const { return configurationCount_; }

  private:
    void Receive(const host::RecordedMessage& message);
    void Shutdown();

    std::unique_ptr<host::PluginLibrary> library_;
    std::unique_ptr<host::ReferenceCore> core_;
    bool loaded_ = false;
    std::optional<std::string> version_;
    std::optional<reader::Configuration> configuration_;
    size_t configurationCount_ = 0;

    uint32_t searcher_ = 0;
    const std::function<void(const std::string&)>* onDocument_ = nullptr;
    size_t documents_ = 0;
    std::exception_ptr searchError_;
};

}  // namespace logpi::logcore
