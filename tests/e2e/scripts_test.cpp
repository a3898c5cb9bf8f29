// The scripts of the README: a fault in their options is told in one line on
// standard error, with status 2, before anything is installed or built; good
// options reach what the scripts start; and each script installs what its
// road needs: the run script (the demo too) the Debian packages alone, the
// test script the page tests' npm packages as well.
//
// The scripts run from a copy of scripts/ in a folder of the test's own, with
// every program they start (apt-get, npm, cmake, ctest, the session, the
// built program and the demo server) replaced by a stub that writes its name
// and arguments, one line a call, into a log.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/keyring.hpp"
#include "tests/support/test_env.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    std::string calls;  // the stubs' log
};

class Scripts : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.path() / "tree";
        fs::create_directories(root_);
        fs::copy(test::source_dir() / "scripts", root_ / "scripts", fs::copy_options::recursive);
        test::write_file(root_ / "tests/page/package-lock.json", "{}\n");
        fs::create_directories(stubs_);
        for (const char* name : {"apt-get", "npm", "cmake", "ctest", "cpack", "lintian", "dbus-run-session",
                                 "gnome-keyring-daemon", "Xvfb"})
            stub(stubs_ / name);
        // sudo runs what it is given, as it would for a user who may.
        stub(stubs_ / "sudo", "exec \"$@\"\n");
        stub(root_ / "scripts/with-session.sh");
        stub(root_ / "build/app/tallyvane-gui");
        // The demo server says that it listens, as the real one does, and
        // stays until the script ends it.
        stub(root_ / "build/tests/tallyvane-demo-server",
             "echo \"demo feeds on ws://127.0.0.1:$1 (API base URL http://127.0.0.1:$1)\"\nexec sleep 30\n");
    }

    // A program that logs "NAME ARG..." and then runs `then`.
    void stub(const fs::path& path, const std::string& then = "") {
        fs::create_directories(path.parent_path());
        test::write_file(
            path, "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> " + test::shell_quote(log_.string()) + "\n" + then);
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }

    // Runs scripts/<script> with the arguments (each one word) in the copy,
    // with or without TALLYVANE_SKIP_INSTALL=1.
    Outcome run(const std::string& script, const std::vector<std::string>& args, bool skip_install = true) {
        std::string command = "cd " + test::shell_quote(root_.string()) +
                              " && env -u TALLYVANE_SKIP_INSTALL PATH=" + test::shell_quote(stubs_.string()) +
                              ":\"$PATH\"" + (skip_install ? " TALLYVANE_SKIP_INSTALL=1" : "") + " scripts/" + script;
        for (const auto& a : args) command += " " + test::shell_quote(a);
        const fs::path err = dir_.path() / "stderr";
        command += " 2>" + test::shell_quote(err.string()) + " </dev/null";
        Outcome o;
        fs::remove(log_);
        o.out = test::run_command(command, &o.status);
        o.err = test::read_file(err);
        if (fs::exists(log_)) o.calls = test::read_file(log_);
        return o;
    }

    test::TempDir dir_;
    fs::path root_;
    fs::path stubs_ = dir_.path() / "stubs";
    fs::path log_ = dir_.path() / "calls.log";
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Scripts, OptionFaultsAreToldInOneLineBeforeAnythingRuns) {
    struct Case {
        std::string script;
        std::vector<std::string> args;
        std::string message;
    };
    const std::string range = "scripts/run.sh: --port needs a port number from 1 to 65535, not ";
    const std::vector<Case> cases = {
        {"run.sh",
         {"--port", "9200"},
         "scripts/run.sh: --port is the demo server's port and goes with --demo: scripts/run.sh --demo --port 9200"},
        {"run.sh", {"--port", "0"}, range + "\"0\""},
        {"run.sh",
         {"--port", "0099"},
         "scripts/run.sh: --port is the demo server's port and goes with --demo: scripts/run.sh --demo --port 99"},
        {"run.sh", {"--demo", "--port", "0"}, range + "\"0\""},
        {"run.sh", {"--port", "000", "--demo"}, range + "\"000\""},
        {"run.sh", {"--demo", "--port", "65536"}, range + "\"65536\""},
        {"run.sh", {"--demo", "--port", "99999"}, range + "\"99999\""},
        {"run.sh", {"--demo", "--port", "1000000000000000000000"}, range + "\"1000000000000000000000\""},
        {"run.sh", {"--demo", "--port", "9100x"}, range + "\"9100x\""},
        {"run.sh", {"--demo", "--port", "-1"}, range + "\"-1\""},
        {"run.sh", {"--demo", "--port", ""}, range + "\"\""},
        {"run.sh", {"--demo", "--port"}, "scripts/run.sh: --port needs a port number (1 to 65535)"},
        {"run.sh",
         {"--demo", "--prot", "9200"},
         "scripts/run.sh: unknown option \"--prot\" (usage: scripts/run.sh [--demo [--port PORT]])"},
        {"test.sh", {"--demo"}, "scripts/test.sh takes no options (it runs every test): \"--demo\""},
        {"install-deps.sh", {"--page"}, "usage: scripts/install-deps.sh [--page-tests]"},
        {"install-deps.sh", {"--page-tests", "--page-tests"}, "usage: scripts/install-deps.sh [--page-tests]"},
    };
    for (const auto& c : cases) {
        std::string line = c.script;
        for (const auto& a : c.args) line += " [" + a + "]";
        SCOPED_TRACE(line);
        const Outcome o = run(c.script, c.args, /*skip_install=*/false);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, c.message + "\n");
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.calls, "") << "started before the options were checked";
    }
}

TEST_F(Scripts, TheDemoServerGetsThePortGiven) {
    for (const auto& [args, port] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--demo"}, "9100"},
             {{"--demo", "--port", "1"}, "1"},
             {{"--port", "65535", "--demo"}, "65535"},
             {{"--demo", "--port", "09200"}, "9200"},
         }) {
        SCOPED_TRACE(args.back());
        const Outcome o = run("run.sh", args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(has(o.calls, "tallyvane-demo-server " + port + "\n")) << o.calls;
        EXPECT_TRUE(has(o.out, "demo feeds on ws://127.0.0.1:" + port + " ")) << o.out;
    }
}

// The run script, on the user's settings or on the demo feed, installs the
// Debian packages and builds, and never asks npm for anything: nothing it
// builds or runs takes the page tests' packages, and a failed `npm ci` would
// delete tests/page/node_modules. The test script installs them.
TEST_F(Scripts, OnlyTheTestScriptInstallsThePageTestsPackages) {
    const Outcome plain = run("run.sh", {}, /*skip_install=*/false);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(has(plain.calls, "apt-get install -y --no-install-recommends ")) << plain.calls;
    EXPECT_TRUE(has(plain.calls, "\ncmake --build build\ntallyvane-gui \n")) << plain.calls;
    EXPECT_FALSE(has(plain.calls, "npm")) << plain.calls;

    const Outcome demo = run("run.sh", {"--demo"}, /*skip_install=*/false);
    EXPECT_EQ(demo.status, 0) << demo.err;
    EXPECT_TRUE(has(demo.calls, "apt-get install -y --no-install-recommends ")) << demo.calls;
    EXPECT_TRUE(has(demo.calls, "cmake --build build --target tallyvane-gui tallyvane-demo-server\n")) << demo.calls;
    EXPECT_TRUE(has(demo.calls, "dbus-run-session -- sh -c ")) << demo.calls;
    EXPECT_FALSE(has(demo.calls, "npm")) << demo.calls;

    const Outcome skipped = run("run.sh", {"--demo"});
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_FALSE(has(skipped.calls, "apt-get")) << skipped.calls;
    EXPECT_FALSE(has(skipped.calls, "npm")) << skipped.calls;

    for (bool skip_install : {false, true}) {
        SCOPED_TRACE(skip_install ? "TALLYVANE_SKIP_INSTALL=1" : "with the Debian packages");
        const Outcome test = run("test.sh", {}, skip_install);
        EXPECT_EQ(test.status, 0) << test.err;
        EXPECT_EQ(has(test.calls, "apt-get install -y --no-install-recommends "), !skip_install) << test.calls;
        EXPECT_TRUE(has(test.calls, "npm ci --no-audit --no-fund\n")) << test.calls;
        EXPECT_TRUE(has(test.calls, "with-session.sh ctest --test-dir build-tests ")) << test.calls;
    }
}

// The tests build in a folder of their own, with the built-in hosts on
// loopback; build/ is the program's alone, configured with the real hosts,
// so an installation or a package made there after the test script points
// at the real server and chart host, and alternating the two commands does
// not reconfigure either folder.
TEST_F(Scripts, TheTestsBuildInAFolderOfTheirOwnAndTheProgramsKeepsTheRealHosts) {
    const std::string tests_folder =
        "cmake -S . -B build-tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "
        "-DTALLYVANE_SERVER_HOST=127.0.0.1 -DTALLYVANE_CHART_HOST=127.0.0.1\n";
    const std::string program_folder =
        "cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "
        "-DTALLYVANE_SERVER_HOST=alerts.tallyvane.example "
        "-DTALLYVANE_CHART_HOST=charts.tallyvane.example\n";
    const std::regex names_build("(^| )build( |/|$)");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const Outcome test = run("test.sh", {});
        EXPECT_EQ(test.status, 0) << test.err;
        EXPECT_TRUE(has(test.calls, tests_folder)) << test.calls;
        EXPECT_TRUE(has(test.calls, "cmake --build build-tests -j ")) << test.calls;
        std::istringstream lines(test.calls);
        for (std::string line; std::getline(lines, line);)
            EXPECT_FALSE(std::regex_search(line, names_build)) << "the test script reaches build/: " << line;

        const Outcome program = run("run.sh", {});
        EXPECT_EQ(program.status, 0) << program.err;
        EXPECT_TRUE(has(program.calls, program_folder)) << program.calls;
        EXPECT_FALSE(has(program.calls, "127.0.0.1")) << program.calls;
    }
}

}  // namespace
}  // namespace tallyvane
