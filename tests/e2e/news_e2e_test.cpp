// The news and pattern panes in the real program under Xvfb, against our
// loopback server (the feeds and the REST API at one base URL): a news
// article and a pattern alert from the feeds arrive in their panes, a news
// context from the alert feed brings contract news and decorates an alert of
// its symbol, a click on a pattern opens its chart, and an article with
// hostile markup shows only its harmless rest in the dialog, its links
// opening through the desktop launcher while the window stays on the page.
// The launcher finds a fake "xdg-open" first on PATH that records the
// addresses it was given.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/app_session.hpp"
#include "tests/support/servers/feed_samples.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/servers/ws_test_server.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using test::ServerStep;
using test::WsTestServer;

// Script, event handlers, frames, forms, styles and addresses that are not
// web addresses: none of it may act or show as markup.
constexpr const char* kHostileContent =
    R"(<p class="kept" id="news-list" style="position:fixed;inset:0;background:red">Kept <b>bold</b> text</p>)"
    R"(<script>window.__pwned = 'script'</script>)"
    R"(<img src="missing.png" onerror="window.__pwned = 'onerror'">)"
    R"(<img src="data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=" alt="inline">)"
    R"(<a id="web-link" href="https://example.com/story?id=7" onclick="window.__pwned = 'onclick'">web link</a>)"
    R"(<a href="javascript:window.__pwned = 'javascript'">script link</a>)"
    R"(<a href="data:text/html,<script>top.__pwned = 'data'</script>">data link</a>)"
    R"(<a href="app://localhost/index.html">own link</a>)"
    R"(<style>body { display: none !important }</style>)"
    R"(<form action="https://evil.example/"><input name="q"><button>Send</button><textarea></textarea>)"
    R"(<select><option>1</option></select></form>)"
    R"(<svg onload="window.__pwned = 'svg'"><circle r="5"></circle></svg><math><mi>x</mi></math>)"
    R"(<iframe src="data:text/html,<script>top.__pwned = 'iframe'</script>"></iframe>)"
    R"(<object data="data:text/html,x"></object><embed src="data:text/html,x">)"
    R"(<div class="modal">cover</div><label for="always-on-top">label</label>)"
    R"(<details open ontoggle="window.__pwned = 'ontoggle'"><summary>more</summary>inside</details>)";

class NewsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<WsTestServer>();
        server_->serve_http("/api/alerts/recent", 200, "[]");
        server_->serve_http(
            "/api/news/recent", 200,
            R"([{"article_id":"evil","source":"benzinga","symbols":["EVIL"],"headline":"Hostile <b>markup</b>",)"
            R"("summary":"","url":"https://example.com/original","author":"","timestamp":"2024-03-05T14:00:00Z"}])");
        server_->serve_http("/api/news/evil", 200,
                            R"({"article_id":"evil","source":"benzinga","symbols":["EVIL"],"headline":"H",)"
                            R"("summary":"","content":)" +
                                test::json_string(kHostileContent) +
                                R"(,"url":"https://example.com/original","author":"","timestamp":"t",)"
                                R"("has_content":true})");
        dir_ = std::make_unique<test::TempDir>();
        const auto bin = dir_->path() / "bin";
        test::write_file(bin / "xdg-open", "#!/bin/sh\n" + std::string(test::kRecordDescriptorsLine) +
                                               "printf '%s\\n' \"$1\" >> \"$FAKE_OPENER_LOG\"\n");
        ::chmod((bin / "xdg-open").c_str(), 0755);
        session_.start_with([&](const auto& config_home) {
            test::AppSessionOptions options = test::rest_session_options(config_home, server_->http_base());
            const char* path = std::getenv("PATH");
            options.env["PATH"] = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
            options.env["FAKE_OPENER_LOG"] = opened_log().string();
            options.env["FAKE_OPENER_FDS"] = opener_fds().string();
            return options;
        });
        // The start-up has wired the page (the time caption shows its sort
        // mark); the tip in front of the panes is clicked away.
        ASSERT_TRUE(app().wait_until_page_wired(20000ms)) << app().log_text();
        ASSERT_TRUE(app().dismiss_startup_tip());
    }
    static void TearDownTestSuite() {
        session_.stop();
        server_.reset();
        dir_.reset();
    }
    static test::AppSession& app() { return session_.app(); }
    static std::filesystem::path opened_log() { return dir_->path() / "opened.txt"; }
    // The descriptors the opener held when it last ran (test::kRecordDescriptorsLine).
    static std::filesystem::path opener_fds() { return dir_->path() / "opener_fds.txt"; }
    // The addresses the launcher was given so far, one a line.
    static std::string opened() { return test::read_file(opened_log()); }

    static inline std::unique_ptr<WsTestServer> server_;
    static inline std::unique_ptr<test::TempDir> dir_;
    static inline test::SuiteSession session_;
};

TEST_F(NewsEndToEnd, ArticlesAndPatternsFromTheFeedsArriveInTheirPanes) {
    ASSERT_TRUE(test::wait_until(
        [&] {
            return app().execute(
                       "return [document.getElementById('news-connection-status').className,"
                       " document.getElementById('pattern-connection-status').className].join('|')") ==
                   "\"status connected small|status connected small\"";
        },
        20000ms))
        << app().log_text();

    ASSERT_TRUE(
        server_->push(test::kNewsPath, {ServerStep::text(test::news_message("live-1", "Live <i>headline</i>"))}));
    ASSERT_TRUE(
        server_->push(test::kPatternsPath, {ServerStep::text(test::pattern_message("PATX", "bull_flag_break"))}));
    ASSERT_TRUE(test::wait_until([&] {
        return app().execute(
                   "var i = document.querySelector('#news-list .news-item');"
                   "return !!i && i.getAttribute('data-article-id') === 'live-1' &&"
                   " !!document.querySelector('#pattern-list .pattern-item')") == "true";
    })) << app().log_text();
    // Newest first, each part as text.
    EXPECT_EQ(app().execute(R"JS(
        var items = document.querySelectorAll('#news-list .news-item');
        var first = items[0];
        return [items.length, first.children[0].textContent, first.children[1].textContent,
                first.children[2].textContent, first.querySelectorAll('i').length,
                /^2024-03-0[45] \d\d:\d\d:00$/.test(first.children[3].textContent),
                items[1].getAttribute('data-article-id')].join('|');
    )JS"),
              "\"2|WIR|ABC|Live <i>headline</i>|0|true|evil\"");
    EXPECT_EQ(app().execute(R"JS(
        var item = document.querySelector('#pattern-list .pattern-item');
        var parts = Array.from(item.children).map(function (part) { return part.textContent; });
        return [item.getAttribute('data-symbol'), parts.slice(0, 5).join(' '), /^\d\d:\d\d:00$/.test(parts[5]),
                getComputedStyle(item.querySelector('.pattern-direction')).color,
                getComputedStyle(item.querySelector('.pattern-tier')).backgroundColor].join('|');
    )JS"),
              "\"PATX|PATX ▲ bull flag break @$12.50 A|true|rgb(34, 197, 94)|rgb(34, 197, 94)\"");

    // A news context of the alert feed: its article as contract news, and an
    // alert of its symbol that arrives afterwards carries its headline.
    ASSERT_TRUE(server_->push(
        test::kAlertsPath,
        {ServerStep::text(
             R"({"type":"NewsContext","data":{"symbol":"CTXS","timestamp":"2024-03-05T14:30:00Z",)"
             R"("has_breaking_news":true,"articles":[{"provider":"DJ-N","article_id":"ctx-1",)"
             R"("headline":"Context headline","article_time":"2024-03-05T14:29:00Z","matched_keywords":["fda"]}],)"
             R"("lookback_minutes":60,"keywords":["FDA"],"news_sentiment":0.7}})"),
         ServerStep::text(test::alert_message("CTXS", 'A'))}));
    ASSERT_TRUE(test::wait_until([&] {
        return app().execute(
                   "return !!document.querySelector('#alert-tbody tr[data-symbol=\"CTXS\"]') &&"
                   " document.querySelector('#news-list .news-item').getAttribute('data-article-id') ==="
                   " 'ctx-1'") == "true";
    })) << app().log_text();
    EXPECT_EQ(app().execute(R"JS(
        var item = document.querySelector('#news-list .news-item');
        var row = document.querySelector('#alert-tbody tr.alert-row-3[data-symbol="CTXS"]');
        return [item.className.replace(' new-row', ''), item.getAttribute('data-article-id'),
                item.querySelector('.news-source-badge').className, getComputedStyle(item).borderLeftColor,
                row ? row.textContent.indexOf('Context headline') >= 0 : 'no headline row'].join('|');
    )JS"),
              "\"news-item contract-news|ctx-1|news-source-badge dj|rgb(245, 158, 11)|true\"");

    // A right click on the pattern opens the symbol's menu, which offers to
    // take the symbol off the pattern watchlist; a click on the pattern
    // opens its chart through the launcher.
    app().press_pointer("#pattern-list .pattern-item .pattern-type", 2);
    ASSERT_TRUE(test::wait_until([&] {
        return app().execute("return !document.getElementById('context-menu').classList.contains('hidden')") == "true";
    }));
    EXPECT_EQ(app().execute("return [getComputedStyle(document.getElementById('ctx-remove-pattern')).display,"
                            " getComputedStyle(document.getElementById('ctx-add-pattern')).display].join('|')"),
              "\"block|none\"");
    app().screenshot("news_panes");
    // A click beside the menu sends it away; then the pattern is free.
    app().click("#pattern-connection-status");
    ASSERT_TRUE(test::wait_until([&] {
        return app().execute("return document.getElementById('context-menu').classList.contains('hidden')") == "true";
    }));
    app().click("#pattern-list .pattern-item .pattern-type");
    ASSERT_TRUE(test::wait_until([&] { return opened().find("/chart/?symbol=PATX") != std::string::npos; }))
        << opened() << app().log_text();
    // Started while the three feeds were open, the opener holds none of
    // their sockets, nor any other descriptor of the program.
    const std::string listing = test::read_file(opener_fds());
    EXPECT_GE(std::count(listing.begin(), listing.end(), '\n'), 3) << listing;
    EXPECT_EQ(test::inherited_descriptors(listing, dir_->path() / "bin" / "xdg-open"), std::vector<std::string>{})
        << listing;
}

TEST_F(NewsEndToEnd, AHostileArticleShowsOnlyItsHarmlessRestAndItsLinksLeaveTheWindowAlone) {
    ASSERT_TRUE(test::wait_until([&] {
        return app().execute("return !!document.querySelector('#news-list .news-item[data-article-id=\"evil\"]')") ==
               "true";
    })) << app().log_text();
    app().execute("window.__marker = 'still here';");
    // Selected by a click, opened by Enter in the focused list.
    app().click("#news-list .news-item[data-article-id=\"evil\"] .news-headline");
    app().request("POST", "/actions",
                  R"({"actions":[{"type":"key","id":"keyboard","actions":[)"
                  R"({"type":"keyDown","value":"\uE007"},{"type":"keyUp","value":"\uE007"}]}]})");
    ASSERT_TRUE(test::wait_until([&] {
        return app().execute("return document.getElementById('news-modal-content').textContent.indexOf('Kept') >= 0") ==
               "true";
    })) << app().execute("return document.getElementById('news-modal-content').outerHTML")
        << app().log_text();
    // Time for an image's error handler or a frame's script, were any left.
    std::this_thread::sleep_for(500ms);

    // Answers the first thing that should not be there, or "clean".
    EXPECT_EQ(app().execute(R"JS(
        var content = document.getElementById('news-modal-content');
        var banned = ['script', 'style', 'form', 'input', 'button', 'textarea', 'select', 'svg', 'math', 'iframe',
                      'object', 'embed'];
        var nodes = content.querySelectorAll('*');
        for (var i = 0; i < nodes.length; i++) {
            var node = nodes[i];
            if (banned.indexOf(node.localName) >= 0) return 'element ' + node.localName;
            for (var j = 0; j < node.attributes.length; j++) {
                var name = node.attributes[j].name;
                if (/^on/i.test(name) || ['style', 'class', 'id', 'for'].indexOf(name) >= 0)
                    return 'attribute ' + node.localName + '[' + name + ']';
            }
            var position = getComputedStyle(node).position;
            if (position === 'fixed' || position === 'absolute') return 'positioned ' + node.localName;
        }
        if (window.__pwned !== undefined) return 'ran: ' + window.__pwned;
        if (getComputedStyle(document.body).display === 'none') return 'body hidden';
        return 'clean';
    )JS"),
              "\"clean\"");
    EXPECT_EQ(app().execute(R"JS(
        var content = document.getElementById('news-modal-content');
        var links = Array.from(content.querySelectorAll('a')).map(function (a) {
            return a.textContent + '=' + a.getAttribute('href') + ' ' + a.getAttribute('target');
        });
        var image = content.querySelector('img[alt="inline"]');
        return [links.join(','), content.querySelector('p').innerHTML, !!image && image.complete && image.naturalWidth,
                document.getElementById('news-modal-headline').textContent].join('|');
    )JS"),
              "\"web link=https://example.com/story?id=7 _blank,script link=null null,data link=null null,"
              "own link=null null|Kept <b>bold</b> text|1|Hostile <b>markup</b>\"");

    // The web link and Open Original go to the launcher; the link that is no
    // longer one does nothing; the window stays on its page.
    app().click("#news-modal-content a[href]");
    ASSERT_TRUE(test::wait_until([&] {
        return opened().find("https://example.com/story?id=7\n") != std::string::npos;
    })) << opened()
        << app().log_text();
    app().click("#news-modal-content a:not([href])");
    app().click("#news-modal-url");
    ASSERT_TRUE(test::wait_until([&] { return opened().find("https://example.com/original\n") != std::string::npos; }))
        << opened() << app().log_text();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(opened().find("javascript"), std::string::npos) << opened();
    EXPECT_EQ(app().execute("return [location.href, window.__marker, String(window.__pwned)].join(' ')"),
              "\"app://localhost/ still here undefined\"");
    app().screenshot("news_hostile_article");
    app().click("#news-modal-close");
}

}  // namespace
}  // namespace tallyvane
