/*
 * Checks URL redaction, IP-literal parsing and the program's file layer. The file layer replaces a
 * file whole through a temporary sibling, follows symlinks to the file a write reaches, clears
 * temporaries left by a killed run, and reads only regular files up to a size bound. Each test
 * builds its own temporary directory, so no state is shared between tests. Failures are compared
 * by text, which pairs the system message with its errno as "(os error N)".
 */
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/state/atomic_file.hpp"
#include "app/state/file_read.hpp"
#include "core/net/ip_literal.hpp"
#include "core/net/url_redact.hpp"
#include "tests/support/test_env.hpp"

namespace tallyvane {
namespace {

// Only a parameter named exactly api_key goes, wherever it stands, and the separators close up, so
// a=1&api_key=S&b=2 gives a=1&b=2. An emptied query loses its '?', an empty value still counts, a
// longer name containing api_key is kept, and a fragment survives.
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
    for (auto& c : cases) EXPECT_EQ(strip_api_key(c.in), c.out) << c.in;
}

// Only the whole string in standard notation counts. Leading zeros in an octet, a short dotted
// form, an octet over 255, trailing space, brackets and a zone suffix all fail. IPv6 output is
// lowercase with zeros compressed, so 2001:DB8:0:0::1 prints as 2001:db8::1.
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
        // is_ip_literal must agree with parse_ip_literal on every case.
        EXPECT_EQ(is_ip_literal(c.text), c.address != nullptr) << c.text;
        if (c.address) {
            ASSERT_TRUE(ip.has_value()) << c.text;
            EXPECT_EQ(ip->to_string(), c.address);
        } else {
            EXPECT_FALSE(ip.has_value()) << c.text;
        }
    }
}

// After two writes only the target remains, so no temporary from either replacement is left
// behind.
TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporary) {
    test::TempDir dir;
    auto p = dir.path() / "settings.json";
    ASSERT_TRUE(write_file_atomically(p, "old").ok());
    ASSERT_TRUE(write_file_atomically(p, "new contents").ok());
    EXPECT_EQ(test::read_file(p), "new contents");
    // Counted by hand because directory_iterator gives no size.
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
    // The failed attempt left untouched the file that stood in its way.
    EXPECT_EQ(test::read_file(p), "old");
}

TEST(AtomicFile, KeepsPermissionsOfTheReplacedFileAndHonoursUmask) {
    test::TempDir dir;
    auto p = dir.path() / "settings.json";
    // umask is process-wide, so the old mask is restored right after the first write.
    const mode_t old_mask = ::umask(077);
    ASSERT_TRUE(write_file_atomically(p, "a").ok());
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new file gets 0666 less the umask";

    // 0640 is a mode the umask alone would not give, so a carried-over mode can be told apart from
    // one recomputed from the umask.
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
    ASSERT_TRUE(write_file_atomically(p, "b").ok());
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
}

// A relative link target is resolved against the link's directory, and chains are followed to the
// end. A dangling link yields the path it names, a plain or absent path comes back unchanged, and
// a self-loop fails with the ELOOP text.
TEST(AtomicFile, ThroughLinksFindsTheFileAWriteReaches) {
    test::TempDir dir;
    namespace fs = std::filesystem;
    const fs::path real = dir.path() / "real" / "settings.json";
    test::write_file(real, "x");
    fs::create_directories(dir.path() / "cfg");
    const fs::path link = dir.path() / "cfg" / "settings.json";
    fs::create_symlink("../real/settings.json", link);
    const fs::path chain = dir.path() / "cfg" / "chain.json";
    fs::create_symlink(link, chain);
    const fs::path dangling = dir.path() / "cfg" / "dangling.json";
    fs::create_symlink("missing.json", dangling);
    const fs::path loop = dir.path() / "cfg" / "loop.json";
    fs::create_symlink("loop.json", loop);

    // Both sides are canonicalized because the result may keep the ".." from the relative link
    // target.
    EXPECT_EQ(fs::weakly_canonical(*through_links(link)), fs::weakly_canonical(real));
    EXPECT_EQ(fs::weakly_canonical(*through_links(chain)), fs::weakly_canonical(real));
    EXPECT_EQ(*through_links(dangling), dir.path() / "cfg" / "missing.json");
    EXPECT_EQ(*through_links(real), real);
    EXPECT_EQ(*through_links(dir.path() / "none.json"), dir.path() / "none.json");
    auto looped = through_links(loop);
    ASSERT_FALSE(looped.ok());
    EXPECT_EQ(looped.error(), "Too many levels of symbolic links (os error 40)");
}

// Temporary files that an earlier run left when it was killed mid-write go;
// nothing else does, and nothing is followed.
TEST(AtomicFile, UnfinishedReplacementsOfEarlierRunsAreRemoved) {
    // Only regular files in the same directory named with a dot, the file's name, ".tmp-" and six
    // characters are removed. A short suffix, another file's prefix, no leading dot, a directory
    // and a symlink all stay.
    test::TempDir dir;
    namespace fs = std::filesystem;
    const fs::path cache = dir.path() / "alert_cache.json";
    test::write_file(cache, "[]");
    const fs::path outside = dir.path() / "outside" / ".alert_cache.json.tmp-zzzzzz";
    test::write_file(outside, "kept");
    const std::vector<std::string> removed = {".alert_cache.json.tmp-AbC123", ".alert_cache.json.tmp-XXXXXX"};
    const std::vector<std::string> kept = {"alert_cache.json",
                                           ".alert_cache.json.tmp-short",
                                           ".settings.json.tmp-AbC123",
                                           "alert_cache.json.tmp-AbC123",
                                           ".alert_cache.json.tmp-dir123",
                                           ".alert_cache.json.tmp-link12",
                                           "outside"};
    for (const auto& name : removed) test::write_file(dir.path() / name, std::string(67000, 'x'));
    test::write_file(dir.path() / ".alert_cache.json.tmp-short", "x");
    test::write_file(dir.path() / ".settings.json.tmp-AbC123", "x");
    test::write_file(dir.path() / "alert_cache.json.tmp-AbC123", "x");
    fs::create_directory(dir.path() / ".alert_cache.json.tmp-dir123");
    fs::create_symlink(outside, dir.path() / ".alert_cache.json.tmp-link12");

    remove_unfinished_replacements(cache);
    std::vector<std::string> left;
    // Sorted on both sides because directory order is unspecified.
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    auto want = kept;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
    // The symlink's target in another directory still holds its text, so removal never follows a
    // link.
    EXPECT_EQ(test::read_file(outside), "kept");
    EXPECT_EQ(test::read_file(cache), "[]");

    // A missing directory is no error.
    remove_unfinished_replacements(dir.path() / "nodir" / "alert_cache.json");
}

// What stands at the path decides: only a regular file is read, and only up
// to the bound; a FIFO or a device neither blocks nor is read from.
TEST(FileRead, ReadsOnlyWholeRegularFilesUpToTheBound) {
    test::TempDir dir;
    namespace fs = std::filesystem;
    const fs::path file = dir.path() / "f.json";
    test::write_file(file, "12345");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    // A bound equal to the size succeeds, while one byte less fails in the too large case below.
    auto ok = read_regular_file(file, 5);
    EXPECT_EQ(ok.status, FileRead::Status::Read);
    EXPECT_EQ(ok.bytes, "12345");
    // mode reports the permission bits set by chmod above.
    EXPECT_EQ(ok.mode, 0640u);
    const fs::path link = dir.path() / "link.json";
    fs::create_symlink(file, link);
    EXPECT_EQ(read_regular_file(link, 5).bytes, "12345") << "a link is followed";

    struct Case {
        const char* what;
        fs::path path;
        std::size_t max;
        FileRead::Status status;
        std::string error;
    } cases[] = {
        {"missing", dir.path() / "none.json", 10, FileRead::Status::Missing, "No such file or directory (os error 2)"},
        {"too large", file, 4, FileRead::Status::Failed, "File too large (os error 27)"},
        {"directory", dir.path(), 10, FileRead::Status::Failed, "Is a directory (os error 21)"},
        {"below a file", file / "x", 10, FileRead::Status::Failed, "Not a directory (os error 20)"},
    };
    // Every failure leaves bytes empty, so a partial read is never mistaken for content.
    for (const auto& c : cases) {
        auto r = read_regular_file(c.path, c.max);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_TRUE(r.bytes.empty()) << c.what;
    }

    // A FIFO with no writer could block on open, and /dev/zero never ends, so both must be refused
    // by type before any read.
    const fs::path fifo = dir.path() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero = dir.path() / "zero.json";
    fs::create_symlink("/dev/zero", zero);
    // The reads run through finishes_in_child, so a read that blocked would fail this check
    // instead of stalling the whole run.
    EXPECT_TRUE(test::finishes_in_child([&] {
        bool good = true;
        for (const auto& p : {fifo, zero}) {
            auto r = read_regular_file(p, 1u << 20);
            // The stderr line names the path that broke the expectation.
            if (r.status != FileRead::Status::Failed || r.error != "not a regular file" || !r.bytes.empty()) {
                std::fprintf(stderr, "%s: %s\n", p.c_str(), r.error.c_str());
                good = false;
            }
        }
        return good;
    }));
}

// A text file is a regular file whose content is UTF-8; what is not read
// (missing, failed) keeps read_regular_file's status and text.
TEST(FileRead, TextFilesAreUtf8) {
    test::TempDir dir;
    struct Case {
        const char* what;
        std::string content;
        FileRead::Status status;
        std::string bytes, error;
    } cases[] = {
        {"ASCII", "[1]", FileRead::Status::Read, "[1]", ""},
        {"UTF-8", "[\"\xC3\xA9\"]", FileRead::Status::Read, "[\"\xC3\xA9\"]", ""},
        {"empty", "", FileRead::Status::Read, "", ""},
        {"a stray byte", "[\"\xFF\"]", FileRead::Status::Failed, "", "stream did not contain valid UTF-8"},
        {"cut in a character", "\xC3", FileRead::Status::Failed, "", "stream did not contain valid UTF-8"},
    };
    // Each case overwrites the same file.
    for (const auto& c : cases) {
        const auto path = dir.path() / "t.json";
        test::write_file(path, c.content);
        auto r = read_text_file(path, 1024);
        EXPECT_EQ(r.status, c.status) << c.what;
        // bytes are compared only when the read succeeded; for failures only status and error are
        // checked.
        if (c.status == FileRead::Status::Read) {
            EXPECT_EQ(r.bytes, c.bytes) << c.what;
        }
        EXPECT_EQ(r.error, c.error) << c.what;
    }
    // Absent and oversized files keep read_regular_file's texts, since the UTF-8 check applies
    // only to bytes actually read.
    auto missing = read_text_file(dir.path() / "none.json", 10);
    EXPECT_EQ(missing.status, FileRead::Status::Missing);
    EXPECT_EQ(missing.error, "No such file or directory (os error 2)");
    test::write_file(dir.path() / "big.json", "12345");
    EXPECT_EQ(read_text_file(dir.path() / "big.json", 4).error, "File too large (os error 27)");
}

}  // namespace
}  // namespace tallyvane
