// The choice of how the web views draw: a GPU render node in the DRI folder
// keeps WebKit's compositing; without one it is turned off, and GTK and
// WebKit are asked to leave GL out of their start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/child_env.hpp"
#include "tests/support/test_env.hpp"
#include "ui/shell/render_policy.hpp"

namespace tallyvane {
namespace {

// Only an entry named as a render node counts; a display card, a by-path directory or a name that
// merely contains "renderD128" does not.
TEST(RenderPolicy, RenderNodeFoundByName) {
    struct Case {
        const char* what;
        std::vector<std::string> entries;
        bool render_node;
    };
    const Case cases[] = {
        {"empty folder", {}, false},
        {"display card only", {"card0"}, false},
        {"card and render node", {"card0", "renderD128"}, true},
        {"second render node", {"card1", "renderD129"}, true},
        {"by-path links only", {"by-path"}, false},
        {"name merely containing it", {"card0-renderD128"}, false},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        for (const auto& e : c.entries) {
            // by-path is made a directory and the rest empty files, so the decision rests on entry
            // names, not on file types.
            if (e == "by-path") std::filesystem::create_directory(dir.path() / e);
            else test::write_file(dir.path() / e, "");
        }
        EXPECT_EQ(has_gpu_render_node(dir.path()), c.render_node) << c.what;
    }
}

TEST(RenderPolicy, MissingOrUnreadableFolderMeansNoRenderNode) {
    test::TempDir dir;
    // A missing path and a regular file in place of the folder both read as no render node rather
    // than failing.
    EXPECT_FALSE(has_gpu_render_node(dir.path() / "absent"));
    test::write_file(dir.path() / "plain", "x");
    EXPECT_FALSE(has_gpu_render_node(dir.path() / "plain"));
}

TEST(RenderPolicy, EnvironmentWithoutRenderNodeLeavesUserValues) {
    struct Case {
        const char* what;
        bool render_node;
        const char* dmabuf_before;
        const char* gl_before;
        const char* dmabuf_after;
        const char* gl_after;
    };
    // Without a render node each variable is set only when unset, DMABUF renderer to "1" and
    // GDK_GL to "disable"; a user value is kept; with one, neither is touched.
    const Case cases[] = {
        {"no render node, nothing set", false, nullptr, nullptr, "1", "disable"},
        {"no render node, user values kept", false, "0", "gles", "0", "gles"},
        {"no render node, one set by the user", false, nullptr, "always", "1", "always"},
        {"render node: nothing set", true, nullptr, nullptr, nullptr, nullptr},
        {"render node: user values kept", true, "1", "disable", "1", "disable"},
    };
    for (const auto& c : cases) {
        // A null value means the variable starts unset.
        test::ScopedEnv dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf_before);
        test::ScopedEnv gl("GDK_GL", c.gl_before);
        apply_render_environment(c.render_node);
        const char* d = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
        const char* g = std::getenv("GDK_GL");
        // Unset reads as "(unset)" on both sides, so a missing variable and an expected one
        // compare as strings.
        EXPECT_EQ(d ? std::string(d) : "(unset)", c.dmabuf_after ? c.dmabuf_after : "(unset)") << c.what;
        EXPECT_EQ(g ? std::string(g) : "(unset)", c.gl_after ? c.gl_after : "(unset)") << c.what;
    }
}

// What the program set for itself is not handed on to the programs it starts
// (the browser); what the user set is.
TEST(RenderPolicy, StartedProgramsDoNotInheritWhatTheProgramSet) {
    auto names = [] {
        std::vector<std::string> out;
        // Each entry has the form NAME=VALUE; cutting at the first '=' leaves the name alone.
        for (const auto& entry : child_environment()) out.push_back(entry.substr(0, entry.find('=')));
        return out;
    };
    auto has = [](const std::vector<std::string>& list, const char* name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    test::ScopedEnv dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", nullptr);
    test::ScopedEnv gl("GDK_GL", "gles");
    apply_render_environment(false);
    // The DMABUF variable was set by the program itself, so it is dropped for started programs,
    // while GDK_GL, set before as the user's value "gles", is passed on.
    ASSERT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    const auto started = names();
    EXPECT_FALSE(has(started, "WEBKIT_DISABLE_DMABUF_RENDERER"));
    EXPECT_TRUE(has(started, "GDK_GL"));
}

}  // namespace
}  // namespace tallyvane
