/*
 * Table-driven and filesystem tests of three helpers: strip_api_key removing the api_key query
 * parameter from WebSocket URLs, parse_ip_literal and is_ip_literal accepting only plain IPv4 and
 * IPv6 address texts, and write_file_atomically replacing a file whole. Each file test works in a
 * fresh test::TempDir and reads results back with test::read_file.
 */
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/atomic_file.hpp"
#include "core/ip_literal.hpp"
#include "core/url_redact.hpp"
#include "tests/support/test_env.hpp"

namespace tallyvane {
namespace {

TEST(StripApiKey, RemovesOnlyTheKeyParameter) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"wss://h.example/api/ws/alerts?api_key=SECRET", "wss://h.example/api/ws/alerts"},
        {"wss://h.example/api/ws/alerts", "wss://h.example/api/ws/alerts"},
        {"ws://h/p?a=1&api_key=SECRET", "ws://h/p?a=1"},
        {"ws://h/p?api_key=SECRET&a=1", "ws://h/p?a=1"},
        {"ws://h/p?a=1&api_key=SECRET&b=2", "ws://h/p?a=1&b=2"},
        {"ws://h/p?api_key=", "ws://h/p"},
        {"ws://h/p?my_api_key=x", "ws://h/p?my_api_key=x"},
        {"ws://h/p?api_key=S#frag", "ws://h/p#frag"},
    };
    // Streaming c.in names the failing input in the report; the cases cover the key first, last,
    // between others, with an empty value, inside another name (my_api_key stays) and before a
    // fragment.
    for (auto& c : cases) EXPECT_EQ(strip_api_key(c.in), c.out) << c.in;
}

TEST(IpLiteral, AddressesAsTheSystemReadsThemAndNothingElse) {
    struct Case {
        const char* text;
        const char* address;  // nullptr: not an address literal
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"192.0.2.10", "192.0.2.10"},
        {"::1", "::1"},
        {"2001:DB8:0:0::1", "2001:db8::1"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"localhost", nullptr},
        {"alerts.example", nullptr},
        {"1.2.3", nullptr},
        {"256.1.1.1", nullptr},
        {"01.2.3.4", nullptr},
        {"1.2.3.4 ", nullptr},
        {"[::1]", nullptr},
        {"fe80::1%eth0", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto ip = parse_ip_literal(c.text);
        // Both functions see every text, so is_ip_literal must agree with parse_ip_literal, and a
        // parsed address must print in canonical form, e.g. "2001:DB8:0:0::1" as "2001:db8::1".
        EXPECT_EQ(is_ip_literal(c.text), c.address != nullptr) << c.text;
        if (c.address) {
            // ASSERT rather than EXPECT, so an empty result ends the test before ip is
            // dereferenced below.
            ASSERT_TRUE(ip.has_value()) << c.text;
            EXPECT_EQ(ip->to_string(), c.address);
        } else {
            EXPECT_FALSE(ip.has_value()) << c.text;
        }
    }
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporary) {
    test::TempDir dir;
    auto p = dir.path() / "settings.json";
    ASSERT_TRUE(write_file_atomically(p, "old").ok());
    ASSERT_TRUE(write_file_atomically(p, "new contents").ok());
    EXPECT_EQ(test::read_file(p), "new contents");
    // Counting every directory entry shows that no temporary file survived the two writes: only
    // settings.json may remain.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(AtomicFile, FailureKeepsTheOldFile) {
    test::TempDir dir;
    auto p = dir.path() / "f.json";
    ASSERT_TRUE(write_file_atomically(p, "old").ok());
    // A path whose directory is a regular file cannot be written.
    auto bad = p / "inner.json";
    auto r = write_file_atomically(bad, "x");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
    EXPECT_EQ(test::read_file(p), "old");
}

TEST(AtomicFile, KeepsPermissionsOfTheReplacedFileAndHonoursUmask) {
    test::TempDir dir;
    auto p = dir.path() / "settings.json";
    // umask returns the previous mask, restored right after the write; with 077 a new file gets
    // 0666 & ~077 = 0600.
    const mode_t old_mask = ::umask(077);
    ASSERT_TRUE(write_file_atomically(p, "a").ok());
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new file gets 0666 less the umask";

    // Setting 0640 before the second write checks that the replacement takes the old file's mode,
    // not the one the umask would give.
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
    ASSERT_TRUE(write_file_atomically(p, "b").ok());
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
}

}  // namespace
}  // namespace tallyvane
