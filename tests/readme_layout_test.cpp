// The README's layout, kept as the layers are: every folder of the tree that
// holds sources has a line in the README's "Layout" section that names it
// (`folder/`), and every path that section names in backticks under one of
// the tree's own folders exists, so a newcomer is sent neither past a folder
// nor to a place that is gone. Build folders, the page tests' npm packages
// and hidden folders are not the tree's.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_env.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::source_dir;

// Whether a file is a source: code, a page file, a build or shell script.
bool is_source(const fs::path& file) {
    static const std::set<std::string> kinds = {".cpp", ".hpp", ".c",    ".h",  ".js",    ".mjs",
                                                ".cjs", ".css", ".html", ".sh", ".cmake", ".in"};
    return kinds.count(file.extension().string()) > 0 || file.filename() == "CMakeLists.txt";
}

// Whether a folder (relative to the tree) is none of the tree's own: a build
// folder, the page tests' npm packages, a hidden folder, the tests' pictures.
bool outside_the_tree(const std::string& relative) {
    const std::string top = relative.substr(0, relative.find('/'));
    if (top.rfind("build", 0) == 0 || top.rfind('.', 0) == 0) return true;
    if (relative == "tests/artifacts") return true;
    for (std::string_view part : {"/node_modules", "/."})
        if (("/" + relative).find(part) != std::string::npos) return true;
    return false;
}

// The tree's folders that hold sources, relative to root, the root itself
// left out.
std::set<std::string> source_folders(const fs::path& root) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).generic_string();
        if (it->is_directory() && !it->is_symlink()) {
            if (outside_the_tree(relative)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory() || !is_source(it->path())) continue;
        const std::string folder = fs::path(relative).parent_path().generic_string();
        if (!folder.empty()) out.insert(folder);
    }
    return out;
}

// The text of the README's "## Layout" section, up to the next section.
std::string layout_section(const std::string& readme) {
    const auto start = readme.find("\n## Layout\n");
    if (start == std::string::npos) return "";
    const auto end = readme.find("\n## ", start + 1);
    return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// What the layout leaves wrong: "no line: F/" for a folder of sources it does
// not name, "no such path: P" for a path it names that the tree lacks.
// The pages' build output (ui/served/) lives in the build folder alone.
std::vector<std::string> layout_faults(const fs::path& root, const std::string& layout) {
    std::vector<std::string> out;
    for (const auto& folder : source_folders(root))
        if (layout.find("`" + folder + "/`") == std::string::npos) out.push_back("no line: " + folder + "/");
    static const std::regex named(R"(`((?:types|core|host|app|ui|tools|tests|bench|packaging|scripts)/[^`\s]*)`)");
    for (std::sregex_iterator it(layout.begin(), layout.end(), named), end; it != end; ++it) {
        const std::string path = (*it)[1].str();
        if (path == "ui/served/") continue;
        if (!fs::exists(root / path)) out.push_back("no such path: " + path);
    }
    return out;
}

TEST(ReadmeLayout, EveryFolderOfSourcesHasItsLineAndEveryPathNamedExists) {
    const fs::path root = source_dir();
    ASSERT_TRUE(fs::exists(root / "README.md")) << root;
    const std::string layout = layout_section(read_file(root / "README.md"));
    ASSERT_FALSE(layout.empty()) << "README.md has no \"## Layout\" section";
    std::string text;
    for (const auto& fault : layout_faults(root, layout)) text += fault + "\n";
    EXPECT_EQ(text, "");
}

// The rule itself, on a tree made for it: a folder of sources without its
// line and a stale path are found; folders without sources, build folders,
// npm packages and hidden folders are not asked for.
TEST(ReadmeLayout, TheRuleFindsAMissingLineAndAStalePath) {
    const fs::path root = fs::temp_directory_path() / ("tallyvane-layout-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto write = [&](const std::string& file) {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << "x\n";
    };
    for (const char* file :
         {"core/a.cpp", "core/net/b.hpp", "app/CMakeLists.txt", "ui/page/c.js", "tests/fuzz/corpus/seed",
          "ui/flags/us.svg", "build-tests/d.cpp", "tests/page/node_modules/e/f.js", ".ci/run.sh", "scripts/g.sh"})
        write(file);
    const std::string layout =
        "\n## Layout\n- `core/` and `core/net/` with `core/a.cpp`\n- `app/` with `app/gone.hpp` and `core/ip_literal`\n"
        "- `scripts/`, `ui/served/`\n";
    EXPECT_EQ(layout_faults(root, layout), (std::vector<std::string>{"no line: ui/page/", "no such path: app/gone.hpp",
                                                                     "no such path: core/ip_literal"}));
    EXPECT_EQ(layout_section("# T\n\n## Layout\nA\n\n## Next\nB\n"), "\n## Layout\nA\n");
    fs::remove_all(root);
}

}  // namespace
}  // namespace tallyvane
