// Every recipe of the user documentation, run as pasted: the ```sh blocks of
// examples/README.md, docs/cli.md and README.md, in order, as one shell
// session per document at the root of a copy of the repository's layout
// (examples/ and build/default/). A block that cannot run here (it needs
// root, installs packages, or is the whole test suite) stands after a line
// "<!-- not run by the tests: REASON -->" and is skipped, its reason printed.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/workdir.h"

extern char** environ;

namespace veldra {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSkipMarker = "<!-- not run by the tests: ";

struct ShellBlocks {
    std::string script;                // the blocks that run, joined in order
    std::vector<std::string> skipped;  // the reasons of those that do not
    int fences = 0;                    // code blocks of any kind
};

// The ```sh blocks of a Markdown file.
ShellBlocks shellBlocks(const std::string& markdown) {
    std::istringstream in(markdown);
    ShellBlocks blocks;
    std::string line;
    std::string before;  // the last line with text before the block
    bool inFence = false;
    bool inShell = false;
    bool skipping = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            if (!inFence) ++blocks.fences;
            inFence = !inFence;
            inShell = inFence && line == "```sh";
            skipping = false;
            if (inShell && before.rfind(kSkipMarker, 0) == 0) {
                const std::size_t start = std::string(kSkipMarker).size();
                blocks.skipped.push_back(before.substr(start, before.rfind(" -->") - start));
                skipping = true;
            }
            continue;
        }
        if (inShell && !skipping) blocks.script += line + "\n";
        if (!inFence && !line.empty()) before = line;
    }
    return blocks;
}

// Runs `script` with bash in its own process group, which is ended
// afterwards whatever the script left running (a simulator in the
// background).
int runScript(const std::string& script, const std::string& path) {
    test::writeFile("recipes.sh", "set -euo pipefail\n" + script);
    std::vector<std::string> args = {"/bin/bash", "recipes.sh"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"PATH=" + path, "LC_ALL=C",
                                    "HOME=" + fs::current_path().string()};
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    kill(-pid, SIGKILL);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class RecipesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RecipesTest, WorkAsPasted) {
    test::ScopedWorkDir dir;
    const fs::path source = VELDRA_SOURCE_DIR;
    const fs::path tool = VELDRA_TOOL_PATH;
    const fs::path build = tool.parent_path().parent_path().parent_path();
    fs::create_directory_symlink(source / "examples", "examples");
    fs::create_directory("build");
    fs::create_directory_symlink(build, "build/default");
    const ShellBlocks blocks = shellBlocks(test::readFile((source / GetParam()).string()));
    ASSERT_FALSE(blocks.script.empty());
    for (const std::string& reason : blocks.skipped) {
        std::cout << GetParam() << ": a block skipped: " << reason << "\n";
    }
    const std::string path = tool.parent_path().string() + ":/usr/bin:/bin";
    EXPECT_EQ(runScript(blocks.script, path), 0) << blocks.script;
}

INSTANTIATE_TEST_SUITE_P(Documents, RecipesTest,
                         ::testing::Values("examples/README.md", "docs/cli.md", "README.md"));

// The README's commands are all in ```sh blocks, where the test above finds
// them: no indented code block, no block of another kind.
TEST(ReadmeCommands, StandInShellBlocks) {
    const std::string readme = test::readFile(std::string(VELDRA_SOURCE_DIR) + "/README.md");
    const ShellBlocks blocks = shellBlocks(readme);
    std::istringstream in(readme);
    int shell = 0;
    std::string previous;
    bool inFence = false;
    for (std::string line; std::getline(in, line); previous = line) {
        if (line.rfind("```", 0) == 0) {
            if (!inFence) shell += line == "```sh" ? 1 : 0;
            inFence = !inFence;
            continue;
        }
        if (!inFence && previous.empty() && line.rfind("    ", 0) == 0) {
            ADD_FAILURE() << "an indented code block: " << line;
        }
    }
    EXPECT_EQ(blocks.fences, shell);
    for (const std::string& reason : blocks.skipped) EXPECT_FALSE(reason.empty());
}

// Each stage that `./run test` announces is named in the README's list.
TEST(ReadmeCommands, NameEveryStageOfTheTestRun) {
    const std::string source = VELDRA_SOURCE_DIR;
    const std::string readme = test::readFile(source + "/README.md");
    std::istringstream run(test::readFile(source + "/run"));
    bool inTest = false;
    int stages = 0;
    for (std::string line; std::getline(run, line);) {
        if (line.rfind("cmd_test()", 0) == 0) inTest = true;
        if (!inTest) continue;
        if (line == "}") break;
        const std::size_t echo = line.find("echo \"== ");
        if (echo == std::string::npos) continue;
        const std::size_t start = echo + 9;
        const std::string stage = line.substr(start, line.rfind('"') - start);
        EXPECT_NE(readme.find(stage), std::string::npos) << "README.md does not name: " << stage;
        ++stages;
    }
    EXPECT_TRUE(inTest) << "no cmd_test in ./run";
    EXPECT_GT(stages, 0);
}

// The changelog compares with this project's own earlier releases and
// documents, never with some other library's behaviour.
TEST(Changelog, ComparesOnlyWithThisProjectsOwnReleases) {
    std::string changelog = test::readFile(std::string(VELDRA_SOURCE_DIR) + "/CHANGELOG.md");
    ASSERT_FALSE(changelog.empty());
    for (char& c : changelog) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* other : {"classic", "the original library", "the old library"}) {
        EXPECT_EQ(changelog.find(other), std::string::npos) << other;
    }
}

}  // namespace
}  // namespace veldra
