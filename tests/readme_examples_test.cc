// README.md's examples are logcore's own output: each block of the usage
// section that shows a run is run as written, in a copy of tests/readme/
// (the folders the text speaks of), with logcore on a clock stopped at the
// examples' moment, and what it prints is compared with the block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/logcore_process.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

#ifdef README_LOGCORE

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
    for (size_t at = text->find(from); at != std::string::npos;
         at = text->find(from, at + to.size())) {
        text->replace(at, from.size(), to);
    }
}

struct Step {
    std::string command;
    std::string output;  // with "[exit N]" after it when N is not 0
};

// The fenced blocks of the usage section that show runs: "$ " starts a
// command, the lines up to the next one are its output. A block in a
// language of its own (```sh) shows commands only.
std::vector<std::vector<Step>> ExampleBlocks(const std::string& page) {
    const size_t start = page.find("\n## Using logcore");
    const size_t end = page.find("\n## ", start + 1);
    std::vector<std::vector<Step>> blocks;
    bool inside = false, runs = false;
    for (const std::string& line : testing::SplitLines(page.substr(start, end - start))) {
        if (line.rfind("```", 0) == 0) {
            runs = !inside && line == "```";
            inside = !inside;
            if (runs) blocks.emplace_back();
            continue;
        }
        if (!inside || !runs) continue;
        if (line.rfind("$ ", 0) == 0) {
            blocks.back().push_back({line.substr(2), ""});
        } else if (!blocks.back().empty()) {
            blocks.back().back().output += line + "\n";
        }
    }
    std::vector<std::vector<Step>> shown;
    for (auto& block : blocks) {
        if (!block.empty()) shown.push_back(std::move(block));
    }
    return shown;
}

TEST(ReadmeExamples, EachRunPrintsWhatTheReadmeShows) {
    const std::vector<std::vector<Step>> blocks = ExampleBlocks(testing::ReadFile(README_PAGE));
    ASSERT_FALSE(blocks.empty()) << "no runs in README.md";
    testing::ScratchDirectory scratch;
    const std::string bin = scratch / "bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(symlink(README_LOGCORE, (bin + "/logcore").c_str()), 0) << std::strerror(errno);
    for (size_t b = 0; b < blocks.size(); ++b) {
        const std::vector<Step>& steps = blocks[b];
        // The demo makes a fresh folder and writes at the clock's time.
        if (steps.front().command.rfind("logcore demo", 0) == 0) continue;
        // Each block in a copy of its own, in the folder the demo made, the
        // engineer's home beside it; shown as the text shows them, in /tmp.
        const std::string top = scratch / std::to_string(b);
        const std::string here = top + "/logcore-demo-h8avly";
        ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(here.c_str(), 0755), 0);
        std::string script = "cp -R '" README_FIXTURE "/.' . && mv eng ../eng\n";
        for (size_t i = 0; i < steps.size(); ++i) {
            script += "echo @@" + std::to_string(i) + "\n" + steps[i].command +
                      "\ns=$?; [ $s -eq 0 ] || echo \"[exit $s]\"\n";
        }
        script += "echo @@end\n";
        std::string said = testing::RunBash(script, here,
                                   {"PATH=" + bin + ":/usr/bin:/bin", "TZ=Europe/Berlin",
                                    "COLUMNS=100", "NO_COLOR=1", "LANG=C.UTF-8",
                                    "HOME=" + top + "/eng", "LOGPI_PLUGIN=" LOGPI_PLUGIN_PATH},
                                   {"XDG_CONFIG_HOME", "LOGCORE_PAGER", "PAGER"},
                                   60 * testing::Slowdown());
        ReplaceAll(&said, top, "/tmp");
        std::vector<std::string> outputs(steps.size());
        int at = -1;
        for (const std::string& line : testing::SplitLines(said)) {
            if (line.rfind("@@", 0) == 0) {
                at = line == "@@end" ? -1 : std::stoi(line.substr(2));
            } else if (at >= 0) {
                outputs[static_cast<size_t>(at)] += line + "\n";
            }
        }
        ASSERT_NE(said.find("@@end"), std::string::npos) << said;
        for (size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(outputs[i], steps[i].output) << "$ " << steps[i].command;
        }
    }
}

#endif

}  // namespace
}  // namespace logpi
