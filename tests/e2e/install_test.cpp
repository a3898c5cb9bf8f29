// The installation of the build: after a build of the program's target alone
// (what scripts/run.sh --demo builds), `cmake --install` into a prefix of its
// own gives the program, a desktop entry that desktop-file-validate accepts
// and that starts the installed program, the icons of one drawing (the
// window's own icon) at their sizes, the manual page, the copyright file and
// the changelog; the installed program starts under the test session's X
// server and its page runs (the page's first commands reach the back end and
// our loopback REST server). The Debian package built by cpack from the same
// build holds the same files under /usr, with the run-time dependencies found
// from the program and the programs it uses recommended, built with the
// distribution's hardening flags, and lintian finds no error or warning in it.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/app_session.hpp"
#include "tests/support/servers/http_test_server.hpp"
#include "tests/support/keyring.hpp"
#include "tests/support/test_env.hpp"
#include "ui/shell/app_context.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "quillmere Redeziv v0.9.139 (35d06695)";
constexpr const char* kVersion = "0.9.139";

// The installed files below the prefix, as relative paths.
const std::set<std::string> kInstalled = {
    "bin/tallyvane-gui",
    "share/applications/tallyvane-gui.desktop",
    "share/icons/hicolor/32x32/apps/tallyvane-gui.png",
    "share/icons/hicolor/128x128/apps/tallyvane-gui.png",
    "share/icons/hicolor/256x256/apps/tallyvane-gui.png",
    "share/tallyvane-gui/icons/icon.ico",
    "share/man/man1/tallyvane-gui.1.gz",
    "share/doc/tallyvane-gui/copyright",
    "share/doc/tallyvane-gui/changelog.gz",
};

// What the build makes for the installation alone, below the build folder:
// nothing but the installation needs them.
const std::vector<std::string> kMadeForTheInstallation = {
    "ui/icons/32x32.png", "ui/icons/128x128.png",   "ui/icons/256x256.png",
    "ui/icons/icon.ico",  "packaging/changelog.gz", "packaging/tallyvane-gui.1.gz",
};

std::string tool(const char* variable) {
    const char* v = std::getenv(variable);
    return v ? v : "";
}

// Runs a command, its standard error with its output; fails the test when
// it does not end with status 0.
std::string run_ok(const std::string& command) {
    int status = -1;
    std::string out = test::run_command(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

std::string shell_word(const fs::path& p) { return test::shell_quote(p.string()); }

std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) out.insert(fs::relative(e.path(), root).string());
    return out;
}

// The keys of a desktop entry's [Desktop Entry] group.
std::map<std::string, std::string> entry_keys(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// The entry is valid and names the program at exec, its icon by the name
// under which the icons are installed.
void check_entry(const fs::path& entry, const std::string& exec) {
    const std::string verdict = run_ok("desktop-file-validate " + shell_word(entry));
    EXPECT_EQ(verdict, "") << "desktop-file-validate: " << verdict;
    const auto keys = entry_keys(test::read_file(entry));
    EXPECT_EQ(keys.at("Type"), "Application");
    EXPECT_EQ(keys.at("Name"), "quillmere Redeziv");
    EXPECT_FALSE(keys.at("Comment").empty());
    EXPECT_EQ(keys.at("Exec"), exec);
    EXPECT_EQ(keys.at("Icon"), "tallyvane-gui");
    EXPECT_EQ(keys.at("Categories"), "Office;Finance;");
    EXPECT_EQ(keys.count("Keywords") ? keys.at("Keywords") : "", "stocks;trading;alerts;market;news;");
}

// The pixels of a PNG file, RGBA rows without padding.
std::vector<std::uint8_t> png_pixels(const fs::path& png, int& width, int& height) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
    if (!pixbuf) {
        ADD_FAILURE() << png << ": " << (error ? error->message : "unreadable");
        if (error) g_error_free(error);
        return {};
    }
    width = gdk_pixbuf_get_width(pixbuf);
    height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<std::uint8_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) out.push_back(c < channels ? data[y * stride + x * channels + c] : 255);
    g_object_unref(pixbuf);
    return out;
}

TEST(Installation, IntoAPrefixWithEntryIconsAndAProgramThatShowsItsPage) {
    // The program's target alone makes everything the installation copies.
    for (const auto& file : kMadeForTheInstallation) fs::remove(test::binary_dir() / file);
    run_ok(shell_word(tool("TALLYVANE_CMAKE")) + " --build " + shell_word(test::binary_dir()) +
           " --target tallyvane-gui");
    for (const auto& file : kMadeForTheInstallation)
        EXPECT_TRUE(fs::exists(test::binary_dir() / file)) << file << " not made with the program";

    test::TempDir dir;
    const fs::path prefix = dir.path() / "prefix";
    run_ok(shell_word(tool("TALLYVANE_CMAKE")) + " --install " + shell_word(test::binary_dir()) + " --prefix " +
           shell_word(prefix));
    ASSERT_EQ(files_below(prefix), kInstalled);

    check_entry(prefix / "share/applications/tallyvane-gui.desktop", (prefix / "bin/tallyvane-gui").string());

    // The icons at their sizes, the ICO file with the three pictures.
    const fs::path theme = prefix / "share/icons/hicolor";
    for (int size : {32, 128, 256}) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_EQ(run_ok("identify -format '%m %wx%h\\n' " + shell_word(theme / name / "apps/tallyvane-gui.png")),
                  "PNG " + name + "\n");
    }
    EXPECT_EQ(run_ok("identify -format '%m %wx%h\\n' " + shell_word(prefix / "share/tallyvane-gui/icons/icon.ico")),
              "PNG 32x32\nPNG 128x128\nPNG 256x256\n");

    // The manual page reads: what the program is, that it takes no
    // options, its files and NO_COLOR.
    const std::string manual = run_ok("MANWIDTH=80 man --nh --nj --warnings -E UTF-8 -l " +
                                      shell_word(prefix / "share/man/man1/tallyvane-gui.1.gz"));
    for (const char* part : {"tallyvane-gui - live stream of stock-trading alerts", "takes no options",
                             "tallyvane-gui/settings.json", "tallyvane-gui/alert_cache.json", "NO_COLOR"})
        EXPECT_NE(manual.find(part), std::string::npos) << part << " not in:\n" << manual;

    // One drawing: the launcher's 32 px icon is the window's own icon, pixel
    // for pixel, and the large one the same badge (its corner clear, its
    // middle the disc's colour, its edge the ring's).
    int w = 0, h = 0;
    const ui::Icon window_icon = ui::build_app_context().default_icon;
    EXPECT_EQ(png_pixels(theme / "32x32/apps/tallyvane-gui.png", w, h), window_icon.rgba);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(window_icon.width, window_icon.height));
    const auto large = png_pixels(theme / "256x256/apps/tallyvane-gui.png", w, h);
    ASSERT_EQ(large.size(), 256u * 256u * 4u);
    auto pixel = [&](int x, int y) {
        return std::vector<int>(&large[(y * 256 + x) * 4], &large[(y * 256 + x) * 4 + 4]);
    };
    EXPECT_EQ(pixel(0, 0)[3], 0);
    EXPECT_EQ(pixel(128, 128), (std::vector<int>{0x1a, 0x1a, 0x2e, 255}));
    EXPECT_EQ(pixel(128, 4), (std::vector<int>{0x3b, 0x82, 0xf6, 255}));

    // The installed program, started as its entry starts it: the window
    // takes its full title, and the page's start-up calls reach the back end
    // (its settings read, logged) and our REST server (the alert history).
    test::HttpTestServer rest;
    rest.on("/api/alerts/recent", test::HttpReply::json("[]"));
    rest.on("/api/news/recent", test::HttpReply::json("[]"));
    test::TempDir config;
    test::AppSessionOptions options = test::rest_session_options(config.path(), rest.base());
    options.env["XDG_CONFIG_HOME"] = config.path().string();
    options.env["NO_COLOR"] = "1";
    test::Program gui(prefix / "bin/tallyvane-gui", {}, options.env, config.path());
    ASSERT_TRUE(test::wait_until([&] { return test::find_x_window(kTitle, gui.pid()).found; }, 20s))
        << gui.stdout_text() << gui.stderr_text();
    ASSERT_TRUE(test::wait_until([&] { return !rest.requests("/api/alerts/recent").empty(); }, 20s))
        << gui.stdout_text();
    EXPECT_NE(gui.stdout_text().find("INFO tallyvane_gui: get_settings called - api_url: Some("), std::string::npos)
        << gui.stdout_text();
}

// The Debian package of the build, made once for the tests below.
class DebianPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        run_ok(shell_word(tool("TALLYVANE_CPACK")) + " -G DEB --config " +
               shell_word(test::binary_dir() / "CPackConfig.cmake") + " -B " + shell_word(dir_->path()));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(fs::exists(deb())) << run_ok("ls " + shell_word(dir_->path())); }

    static fs::path deb() { return dir_->path() / (std::string("tallyvane-gui_") + kVersion + "_amd64.deb"); }
    static std::string field(const std::string& name) {
        return run_ok("dpkg-deb -f " + shell_word(deb()) + " " + name);
    }

    static test::TempDir* dir_;
};
test::TempDir* DebianPackage::dir_ = nullptr;

TEST_F(DebianPackage, OfTheSameFilesWithItsDependenciesAndRecommends) {
    EXPECT_EQ(field("Package"), "tallyvane-gui\n");
    EXPECT_EQ(field("Version"), std::string(kVersion) + "\n");
    EXPECT_EQ(field("Architecture"), "amd64\n");
    EXPECT_NE(field("Maintainer"), "\n");
    const std::string depends = field("Depends");
    for (const char* package : {"libwebkit2gtk-4.1-0 (", "libgtk-3-0 (", "libsecret-1-0 (", "libcurl4 (", "libc6 ("})
        EXPECT_NE(depends.find(package), std::string::npos) << package << " not in: " << depends;
    // What the program reaches through other programs: the Secret Service
    // (the API key), an opener of web addresses, and an emoji font (the
    // page's marks).
    EXPECT_EQ(field("Recommends"), "gnome-keyring | keepassxc | libkf5wallet-bin, xdg-utils, fonts-noto-color-emoji\n");

    // The same files as the installation, under /usr.
    std::set<std::string> files;
    std::istringstream list(run_ok("dpkg-deb -c " + shell_word(deb())));
    std::string line;
    while (std::getline(list, line))
        if (!line.empty() && line[0] != 'd') files.insert(line.substr(line.find("./usr/") + 6));
    EXPECT_EQ(files, kInstalled);

    // Its entry starts the program from /usr/bin; its changelog's newest
    // entry is of this version.
    const fs::path root = dir_->path() / "root";
    run_ok("dpkg-deb -x " + shell_word(deb()) + " " + shell_word(root));
    check_entry(root / "usr/share/applications/tallyvane-gui.desktop", "/usr/bin/tallyvane-gui");
    const std::string changelog = run_ok("gzip -dc " + shell_word(root / "usr/share/doc/tallyvane-gui/changelog.gz"));
    EXPECT_EQ(changelog.substr(0, changelog.find('\n')),
              std::string("tallyvane-gui (") + kVersion + ") unstable; urgency=medium");
}

// lintian finds no error and no warning; and none of its notes on the
// hardening flags or the desktop entry. The program is built with the stack
// protector too (which lintian does not look for).
TEST_F(DebianPackage, PassesLintianAndIsHardened) {
    const std::string report =
        run_ok("lintian --fail-on error,warning --display-info --tag-display-limit 0 " + shell_word(deb()));
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
        EXPECT_EQ(line.find(" hardening-"), std::string::npos) << line;
        EXPECT_EQ(line.find(" desktop-entry-"), std::string::npos) << line;
    }
    const fs::path root = dir_->path() / "hardening";
    run_ok("dpkg-deb -x " + shell_word(deb()) + " " + shell_word(root));
    const std::string symbols = run_ok("readelf --dyn-syms -W " + shell_word(root / "usr/bin/tallyvane-gui"));
    EXPECT_NE(symbols.find(" __stack_chk_fail"), std::string::npos);
}

}  // namespace
}  // namespace tallyvane
