// Serving the embedded page: the path rules with their fallbacks, content
// types, the policy on HTML answers and the table built from ui/ with the
// bundled page script.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/test_env.hpp"
#include "ui/shell/app_context.hpp"
#include "ui/assets/asset_server.hpp"

namespace tallyvane::ui {
namespace {

// Reads a source-tree file whole, in binary mode so line endings stay byte for byte; a file that
// cannot be opened yields an empty string, not an error.
std::string read_source(const std::string& rel) {
    std::ifstream in(test::source_dir() / rel, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file the build generates for the page (in the build tree): main.js, the
// script bundled from ui/page/, or styles.css, joined from ui/styles/.
std::string read_generated(const char* name) {
    // When TALLYVANE_BINARY_DIR is unset the build tree is taken to be "..", relative to the
    // working directory the tests run in.
    const char* build = std::getenv("TALLYVANE_BINARY_DIR");
    std::ifstream in(std::filesystem::path(build ? build : "..") / "ui" / "served" / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Built once, on first use, by the function-local static, so every test below shares one table and
// embedded_assets runs a single time.
const AssetTable& table() {
    static const AssetTable t = embedded_assets();
    return t;
}

TEST(AssetServing, PathRulesFallbacksAndTypes) {
    const std::string index = read_source("ui/index.html");
    const std::string flag = read_source("ui/flags/us.svg");
    struct Case {
        const char* path;
        const char* key;
        const char* type;
    };
    // Each case gives a requested path, the key whose body comes back and the content type; the
    // type follows the extension of the requested path even on fallback, so "/flags/US.svg"
    // answers with the index page under image/svg+xml.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"index.html", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},  // path + ".html"
        {"/main.js", "/main.js", "text/javascript"},
        {"/styles.css", "/styles.css", "text/css"},
        {"/flags/us.svg", "/flags/us.svg", "image/svg+xml"},
        {"/flags/us.svg/", "/flags/us.svg", "image/svg+xml"},  // one trailing slash dropped
        {"/flags/%75s.svg", "/flags/us.svg", "image/svg+xml"},
        {"/flags/US.svg", "/index.html", "image/svg+xml"},  // keys are lower case
        {"/flags/zz.svg", "/index.html", "image/svg+xml"},
        {"/no/such/page", "/index.html", "text/html"},
        {"/%ff%fe", "/index.html", "text/html"},  // invalid UTF-8 after decoding
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Every path here gets an answer: one with no matching key falls back to the index page
        // rather than to no value.
        auto r = serve_asset(table(), kContentSecurityPolicy, c.path);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->key, c.key);
        EXPECT_EQ(r->content_type, c.type);
        const std::string key = c.key;
        if (key == "/index.html") {
            EXPECT_EQ(r->body, index);
        }
        if (key == "/flags/us.svg") {
            EXPECT_EQ(r->body, flag);
            // The viewBox text can only be found if the stored, compressed entry was expanded back
            // to the SVG source.
            EXPECT_NE(r->body.find("viewBox=\"0 0 36 36\""), std::string::npos);
        }
        // Only HTML answers carry the policy.
        EXPECT_EQ(r->content_security_policy.has_value(), key.ends_with(".html"));
    }
}

TEST(AssetServing, PercentDecoding) {
    // Malformed escapes such as a bare "%" or "%zz" stay as literal text; decoded bytes that are
    // not UTF-8 become U+FFFD, one per fault, so the surrogate "%ed%a0%80" gives three replacement
    // characters.
    const std::pair<const char*, const char*> cases[] = {
        {"/a%20b", "/a b"},
        {"/%2e%2E", "/.."},
        {"/%", "/%"},
        {"/%zz", "/%zz"},
        {"/%c3%a9", "/\xC3\xA9"},
        {"/%ff", "/\xEF\xBF\xBD"},
        {"/%c3", "/\xEF\xBF\xBD"},
        {"/%ed%a0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate halves are not UTF-8
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode_path(in), out) << in;
}

// The hash of a script text as the browser computes it.
std::string sha256_source(const std::string& text) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    unsigned char b64[64];
    // A 32-byte digest encodes to 44 base64 characters, the last one "=" padding, plus a NUL that
    // n does not count; the 64-byte buffer holds it, and the result matches the
    // 43-characters-and-"=" pattern below.
    int n = EVP_EncodeBlock(b64, d, sizeof d);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

TEST(AssetServing, PolicyCarriesBothScriptHashes) {
    auto r = serve_asset(table(), kContentSecurityPolicy, "/");
    ASSERT_TRUE(r && r->content_security_policy);
    // The index page has two script hashes, in a fixed order; the header is the base policy with a
    // script-src directive naming them appended.
    const auto hashes = table().hashes("/index.html");
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(*r->content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self' " +
                  hashes[0] + " " + hashes[1]);
    for (const auto& h : hashes) EXPECT_TRUE(std::regex_match(h, std::regex("'sha256-[A-Za-z0-9+/]{43}='"))) << h;

    // First the hash of main.js (every page), then that of index.html's inline script.
    const std::string bundle = read_generated("main.js");
    ASSERT_FALSE(bundle.empty());
    EXPECT_EQ(hashes[0], sha256_source(bundle));
    const std::string html = read_source("ui/index.html");
    auto open = html.find("<script>");
    ASSERT_NE(open, std::string::npos);
    auto close = html.find("</script>", open);
    // Adding 8 skips the "<script>" tag itself, so the hash covers exactly the text between the
    // tags of the first inline script, as the browser hashes it.
    EXPECT_EQ(hashes[1], sha256_source(html.substr(open + 8, close - open - 8)));

    // The bundle page carries only its own hash, not the inline script's.
    EXPECT_EQ(table().hashes("/main.js"), std::vector<std::string>{hashes[0]});
    // 75 bytes is the length of the three directives before script-src in the expected header
    // above.
    EXPECT_EQ(std::string(kContentSecurityPolicy).size(), 75u);
}

TEST(AssetServing, PolicyEditing) {
    const std::vector<std::string> h{"'sha256-A'", "'sha256-B'"};
    // A policy with no script-src gets a new directive after it; one that has it gets 'self' and
    // the hashes added in place; an empty policy gets the directive alone, with no leading
    // separator.
    EXPECT_EQ(policy_with_script_hashes("default-src 'self';", h),
              "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'");
    EXPECT_EQ(policy_with_script_hashes("script-src 'none'; img-src data:", h),
              "script-src 'none' 'self' 'sha256-A' 'sha256-B'; img-src data:");
    EXPECT_EQ(policy_with_script_hashes("", {}), "script-src 'self'");
}

TEST(AssetServing, TableHoldsThePageAndEveryFlag) {
    std::size_t flags = 0;
    for (const auto& e : table().entries()) {
        if (e.key.starts_with("/flags/")) ++flags;
        EXPECT_TRUE(e.key.starts_with("/")) << e.key;
        EXPECT_FALSE(e.key.ends_with(".cpp") || e.key.ends_with(".hpp") || e.key.ends_with("NOTICE")) << e.key;
    }
    // 258 flags plus index.html, main.js and styles.css make the 261 entries; every key starts
    // with "/", and no C++ sources or NOTICE files are served.
    EXPECT_EQ(flags, 258u);
    EXPECT_EQ(table().size(), 261u);
    for (const char* key :
         {"/index.html", "/main.js", "/styles.css", "/flags/ac.svg", "/flags/xk.svg", "/flags/zw.svg"})
        EXPECT_TRUE(table().contains(key)) << key;
    // Lookups are case-sensitive; the lower-case key exists, this one does not.
    EXPECT_FALSE(table().get("/flags/US.svg").has_value());
    // main.js is the bundle of the page's modules, with no module of its own
    // left to load.
    const auto main_js = table().get("/main.js");
    ASSERT_TRUE(main_js.has_value());
    EXPECT_EQ(*main_js, read_generated("main.js"));
    // In multiline mode "^" matches at each line start, so any line beginning with an import
    // statement fails the test.
    EXPECT_FALSE(std::regex_search(*main_js, std::regex(R"(^\s*import\b)", std::regex::multiline)))
        << "an import is left";
    // styles.css is the stylesheet joined from its parts, with no import left.
    const auto styles = table().get("/styles.css");
    ASSERT_TRUE(styles.has_value());
    EXPECT_EQ(*styles, read_generated("styles.css"));
    EXPECT_GT(styles->size(), 20000u);
    EXPECT_EQ(styles->find("@import"), std::string::npos);
    // The module sources and the stylesheet's parts are not served.
    EXPECT_FALSE(table().contains("/page/main.js"));
    EXPECT_FALSE(table().contains("/styles/theme.css"));
    // Stored compressed: the flags are much smaller than their text.
    std::size_t stored = 0, plain = 0;
    // The comma operator adds both sums per entry: compressed bytes stored and plain size; stored
    // must be under half of plain.
    for (const auto& e : table().entries()) stored += e.compressed.size(), plain += e.size;
    EXPECT_LT(stored * 2, plain);
}

TEST(AppContextTest, WindowPolicyAndIcon) {
    const AppContext ctx = build_app_context();
    const WindowConfig* main = ctx.window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(ctx.config.windows.size(), 1u);
    EXPECT_EQ(main->title, "quillmere Redeziv");
    EXPECT_EQ(main->page, "index.html");
    EXPECT_EQ(std::make_pair(main->width, main->height), std::make_pair(1200, 800));
    EXPECT_EQ(std::make_pair(main->min_width, main->min_height), std::make_pair(900, 400));
    EXPECT_TRUE(main->resizable && main->maximizable && main->decorations && main->visible);
    EXPECT_FALSE(main->always_on_top || main->maximized || main->fullscreen || main->zoom_hotkeys);
    EXPECT_EQ(ctx.config.content_security_policy, kContentSecurityPolicy);
    EXPECT_EQ(ctx.config.identifier, "com.quillmere.tallyvane");
    EXPECT_EQ(ctx.package.package_name, "tallyvane-gui");
    EXPECT_EQ(ctx.package.version.minor, 9u);
    // The fields are unsigned, so a sum of 0 means major and patch are both 0, giving version
    // 0.9.0.
    EXPECT_EQ(ctx.package.version.major + ctx.package.version.patch, 0u);

    // 4096 bytes is a 32 by 32 icon at 4 RGBA bytes per pixel.
    ASSERT_EQ(ctx.default_icon.rgba.size(), 4096u);
    // Pixel (x, y) starts at byte (y * 32 + x) * 4; the centre (16, 16) starts at byte 2112, and
    // offset 3 is its alpha.
    auto pixel = [&](int x, int y) { return &ctx.default_icon.rgba[(y * 32 + x) * 4]; };
    EXPECT_EQ(pixel(0, 0)[3], 0);  // transparent corner
    EXPECT_EQ(std::vector<int>(pixel(16, 16), pixel(16, 16) + 4), (std::vector<int>{0x1a, 0x1a, 0x2e, 255}));

    // Of the shell's own operations only event subscription is granted.
    EXPECT_TRUE(ctx.permissions.allows("main", "plugin:event|listen"));
    EXPECT_FALSE(ctx.permissions.allows("main", "plugin:window|set_title"));
    // Grants are per window label: the same operation is refused for a window not named "main".
    EXPECT_FALSE(ctx.permissions.allows("other", "plugin:event|listen"));
    EXPECT_NE(ctx.global_api_script.find("__HOST__"), std::string::npos);
}

TEST(AppContextTest, SemVer) {
    auto v = parse_semver("1.22.3-rc.1+build.5");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 22u);
    EXPECT_EQ(v->patch, 3u);
    EXPECT_EQ(v->pre_release, "rc.1");
    EXPECT_EQ(v->build, "build.5");
    // Each refused text lacks or exceeds three numeric parts, has an empty part, a letter, or a
    // leading zero as in "01".
    for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "a.b.c", "1..3"}) EXPECT_FALSE(parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace tallyvane::ui
