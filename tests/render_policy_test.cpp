// The choice of how the web views draw: a GPU render node in the DRI folder
// keeps WebKit's compositing; without one it is turned off.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_env.hpp"
#include "ui/render_policy.hpp"

namespace tallyvane {
namespace {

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
            if (e == "by-path")
                std::filesystem::create_directory(dir.path() / e);
            else
                std::ofstream(dir.path() / e) << "";
        }
        EXPECT_EQ(has_gpu_render_node(dir.path()), c.render_node) << c.what;
    }
}

TEST(RenderPolicy, MissingOrUnreadableFolderMeansNoRenderNode) {
    test::TempDir dir;
    EXPECT_FALSE(has_gpu_render_node(dir.path() / "absent"));
    std::ofstream(dir.path() / "plain") << "x";
    EXPECT_FALSE(has_gpu_render_node(dir.path() / "plain"));
}

}  // namespace
}  // namespace tallyvane
