// Every recipe of the user documentation, run as pasted: the ```sh blocks of
// examples/README.md and docs/cli.md, in order, as one shell session at the
// root of a copy of the repository's layout (examples/ and build/default/).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/workdir.h"

extern char** environ;

namespace veldra {
namespace {

namespace fs = std::filesystem;

// The ```sh blocks of a Markdown file, joined in order.
std::string shellBlocks(const std::string& markdown) {
    std::istringstream in(markdown);
    std::string script;
    std::string line;
    bool inShell = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            inShell = !inShell && line == "```sh";
            continue;
        }
        if (inShell) script += line + "\n";
    }
    return script;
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
    const std::string script = shellBlocks(test::readFile((source / GetParam()).string()));
    ASSERT_FALSE(script.empty());
    const std::string path = tool.parent_path().string() + ":/usr/bin:/bin";
    EXPECT_EQ(runScript(script, path), 0) << script;
}

INSTANTIATE_TEST_SUITE_P(Documents, RecipesTest,
                         ::testing::Values("examples/README.md", "docs/cli.md"));

}  // namespace
}  // namespace veldra
