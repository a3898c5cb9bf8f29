// The C++ layers, kept as the page's are: every `#include "<folder>/..."` of
// the product's sources names a layer at or below its own. The layers, each
// on the ones before it: types/, core/, host/, then app/ and, beside it, ui/;
// only the program (app/program/) joins app/ and ui/; the build's tools may
// use ui/ (the asset generator draws the window's icon).
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tallyvane {
namespace {

namespace fs = std::filesystem;

fs::path source_dir() {
    const char* dir = std::getenv("TALLYVANE_SOURCE_DIR");
    return dir ? fs::path(dir) : fs::path(".");
}

// What each folder of the product may include, by the longest folder prefix
// of the including file.
const std::map<std::string, std::set<std::string>>& rules() {
    static const std::map<std::string, std::set<std::string>> r = {
        {"types/", {"types"}},
        {"core/", {"types", "core"}},
        {"host/", {"types", "core", "host"}},
        {"app/", {"types", "core", "host", "app"}},
        {"ui/", {"types", "core", "host", "ui"}},
        {"app/program/", {"types", "core", "host", "app", "ui"}},
        {"tools/", {"types", "core", "ui", "tools"}},
    };
    return r;
}

// The layers a file may include, or none when it is not a product file.
const std::set<std::string>* allowed_for(const std::string& relative) {
    const std::set<std::string>* best = nullptr;
    std::size_t best_length = 0;
    for (const auto& [prefix, layers] : rules()) {
        if (relative.rfind(prefix, 0) == 0 && prefix.size() > best_length) {
            best = &layers;
            best_length = prefix.size();
        }
    }
    return best;
}

// Every "<layer>/..." include of the product's sources that runs back up.
std::vector<std::string> violations(const fs::path& root) {
    static const std::regex include(R"(^\s*#\s*include\s+"([a-z_]+)/)");
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp" && ext != ".in" && ext != ".c" && ext != ".h") continue;
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        const auto* allowed = allowed_for(relative);
        if (!allowed) continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (std::regex_search(line, m, include) && !allowed->count(m[1].str()))
                out.push_back(relative + ":" + std::to_string(number) + ": " + line);
        }
    }
    return out;
}

TEST(Layers, NoIncludeRunsBackUp) {
    const fs::path root = source_dir();
    ASSERT_TRUE(fs::exists(root / "types")) << root;
    const auto found = violations(root);
    std::string text;
    for (const auto& v : found) text += v + "\n";
    EXPECT_TRUE(found.empty()) << text;
}

// The rule itself, on a tree made for it: each kind of step back up is found,
// and the steps the layers allow are not.
TEST(Layers, TheRuleFindsEachStepBackUp) {
    const fs::path root = fs::temp_directory_path() / ("tallyvane-layers-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto write = [&](const std::string& file, const std::string& text) {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text;
    };
    write("types/a.hpp", "#include \"types/b.hpp\"\n#include \"core/log.hpp\"\n");
    write("core/a.cpp", "#include \"types/a.hpp\"\n  #  include \"host/invoke.hpp\"\n");
    write("host/a.hpp", "#include \"core/log.hpp\"\n#include \"app/x.hpp\"\n");
    write("app/feeds/a.cpp", "#include \"host/invoke.hpp\"\n#include \"ui/shell/shell.hpp\"\n");
    write("ui/shell/a.cpp", "#include \"host/invoke.hpp\"\n#include \"app/settings/settings.hpp\"\n");
    write("app/program/main.cpp", "#include \"app/feeds/a.hpp\"\n#include \"ui/shell/shell.hpp\"\n");
    write("tests/x.cpp", "#include \"app/feeds/a.hpp\"\n#include \"ui/shell/shell.hpp\"\n");
    const std::vector<std::string> expected = {
        "app/feeds/a.cpp:2: #include \"ui/shell/shell.hpp\"",
        "core/a.cpp:2:   #  include \"host/invoke.hpp\"",
        "host/a.hpp:2: #include \"app/x.hpp\"",
        "types/a.hpp:2: #include \"core/log.hpp\"",
        "ui/shell/a.cpp:2: #include \"app/settings/settings.hpp\"",
    };
    auto found = violations(root);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    fs::remove_all(root);
}

}  // namespace
}  // namespace tallyvane
