// Retention removes day files and nothing else, in both passes: entries that
// merely sort like old day files, or are named like one, stay.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "logging/write_request.h"
#include "plugin/open_close.h"
#include "plugin/plugin_state.h"
#include "tests/reliability_support.h"
#include "tests/scoped_state.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using reliability::FreshResult;

struct Layout {
    const char* subdirectory;  // LogSubdirectory
    // Ends in a slash unless it is empty, because file names are appended to it directly.
    const char* prefix;        // the log directory, relative to the working directory
};

void PrintTo(const Layout& value, std::ostream* out) { *out << value.subdirectory; }

class ReliabilityDeletion : public ::testing::TestWithParam<Layout> {};

TEST_P(ReliabilityDeletion, OnlyDayFilesAreRemoved) {
    const Layout layout = GetParam();
    testing::ScratchDirectory scratch;
    testing::ScopedTimeZone zone("UTC0");
    const std::string dir = scratch / layout.prefix;
    // The result is ignored: with an empty prefix this is the scratch directory itself, which
    // already exists.
    mkdir(dir.c_str(), 0777);
    mkdir((scratch / "elsewhere").c_str(), 0777);
    testing::WriteFile(scratch / "logpi.xml", std::string("<Options><LogSubdirectory value=\"") +
                                                  layout.subdirectory +
                                                  "\"/><MaximumLogAge value=\"0\"/></Options>");

    // With an age of 0 on 5 January all three are too old. The upper-case extension counts as a
    // day file as well and has to go.
    const std::vector<std::string> dayFiles = {"20231001.txt", "20240101.txt", "20240102.TXT"};
    for (const auto& name : dayFiles)
        testing::WriteFile(dir + name, "TM=10:00:00;LV=50;PI=1;TX=x\n");
    // Near misses of the eight-digit name: nine digits, four digits, a leading dot, another
    // extension, a further suffix. Two entries are special: the one with a slash stands for a
    // directory named like a day file, and "elsewhere-target" stands for the file behind a link.
    const std::vector<std::string> kept = {"notes.txt",
                                           "0000.txt",
                                           "core",
                                           "19991231.log",
                                           "2023.txt",
                                           "202301011.txt",
                                           ".hidden",
                                           ".20230101.txt",
                                           "20240101.txt.old",
                                           "20230101.txt/inner.txt",
                                           "elsewhere-target"};
    for (const auto& name : kept) {
        if (name == "20230101.txt/inner.txt") {
            // The directory must exist before the file inside it can be written. That inner file
            // shows later that the directory was neither removed nor emptied.
            mkdir((dir + "20230101.txt").c_str(), 0777);
        } else if (name == "elsewhere-target") {
            continue;
        }
        testing::WriteFile(dir + name, "keep\n");
    }
    testing::WriteFile(scratch / "elsewhere/target.txt", "the target of a link\n");
    // The link has the name of an old day file. Removing the link is allowed and leaving it is not
    // checked, but its target must survive.
    ASSERT_EQ(symlink((scratch / "elsewhere/target.txt").c_str(), (dir + "20230102.txt").c_str()),
              0);

    testing::TestEnv env;
    env.now = testing::LocalTime(2024, 1, 5, 12);
    env.freeSpace = 0;  // the free-space pass runs and never has enough
    auto state = std::make_unique<PluginState>(env, &host::CoreRecorder::Callback);
    LoadSettings(state->settings, env);
    ASSERT_EQ(state->settings.maximumLogAge, 0);
    CallResult result = FreshResult();
    ASSERT_EQ(testing::CallOpen(*state, &result), 0);
    // If retention runs again at the second write, the old day files are already gone while space
    // is still short, and the remaining entries must stay even then.
    for (int i = 0; i < 2; ++i) {
        LogRequest request = reliability::MakeRequest(false, 0x30000, LOGPI_TYPE_TEXT, "purge");
        result = FreshResult();
        EXPECT_EQ(testing::CallWrite(*state, &request, &result), 0);
    }
    result = FreshResult();
    testing::CallClose(*state, &result);
    // Closed and destroyed before the directory is inspected, so the checks cover the whole life
    // of the plug-in.
    state.reset();

    int wrong = 0;
    for (const auto& name : kept) {
        const std::string path =
            name == "elsewhere-target" ? scratch / "elsewhere/target.txt" : dir + name;
        if (!testing::FileExists(path)) {
            ++wrong;
            ADD_FAILURE() << "retention removed " << name;
        }
    }
    // The settings file lies inside the log directory just when the subdirectory is empty, so it
    // is one more entry to keep in that layout.
    if (*layout.subdirectory == '\0' && !testing::FileExists(scratch / "logpi.xml")) {
        ++wrong;
        ADD_FAILURE() << "retention removed the settings file";
    }
    for (const auto& name : dayFiles)
        EXPECT_FALSE(testing::FileExists(dir + name)) << name << " stays";
    EXPECT_TRUE(testing::FileExists(dir + "20240105.txt")) << "the open day file was removed";
    // Checks the removals from the other side: a path taken from anywhere, even one missing from
    // the kept list, fails unless its name is one of these four.
    for (const std::string& path : env.removed) {
        const std::string name = path.substr(path.rfind('/') + 1);
        EXPECT_TRUE(name == "20230102.txt" || name == "20231001.txt" || name == "20240101.txt" ||
                    name == "20240102.TXT")
            << "removed " << path;
    }
    // The comparison adds 1 when it holds, so the table shows 11 entries for "logs" and 12 for the
    // working directory.
    std::printf("deletion table (log directory \"%s\"): %zu entries to keep, %d wrong deletions\n",
                layout.subdirectory, kept.size() + (*layout.subdirectory == '\0'), wrong);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReliabilityDeletion,
                         ::testing::Values(Layout{"logs", "logs/"}, Layout{"", ""}),
                         [](const auto& param) {
                             // GoogleTest does not accept an empty test name, so the layout with
                             // the empty subdirectory needs a name of its own.
                             return std::string(*param.param.subdirectory ? "LogDirectory"
                                                                          : "WorkingDirectory");
                         });

}  // namespace
}  // namespace logpi
