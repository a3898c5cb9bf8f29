// The symbol dossier and the context menu in the real program under Xvfb,
// driven through WebDriver as a user would (typed keys, clicks, right
// clicks) against our loopback REST server: the lookup box opens the panel
// with the profile and both histories from the server, Load More adds the
// next page; a right click on a table row opens the menu at the pointer and
// its watchlist entry reaches the server, shows its outcome and closes; a
// profile the server does not know shows the failure text in the panel and
// leaves the rest of the page as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/support/app_session.hpp"
#include "tests/support/servers/http_test_server.hpp"
#include "tests/support/servers/rest_samples.hpp"
#include "tests/support/test_env.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;

constexpr const char* kProfile =
    R"({"symbol":"AAPL","company_name":"<b>Apple</b> Inc","sector":"Technology","industry":"Consumer Electronics",)"
    R"("country":"US","is_etf":false,"float_shares":15200000000,"shares_outstanding":15500000000,)"
    R"("market_cap":2500000,"shortable_shares":null,"last_reverse_split":null,"total_alerts":1234,)"
    R"("total_news":3,"first_alert":"2024-01-02T09:30:00Z","last_alert":"2024-01-15T14:30:00Z"})";

constexpr const char* kAlertsPage1 =
    R"({"page":1,"pages":2,"total":3,"alerts":[)"
    R"({"timestamp":"2024-01-15T14:30:00Z","alert_type":"hod_break","price":4.5,"percent_move":12.34,"quality_tier":"A"},)"
    R"({"timestamp":"2024-01-15T14:20:00Z","alert_type":"lod_break","price":4.1,"percent_move":-2.345,"quality_tier":"B"}]})";
constexpr const char* kAlertsPage2 =
    R"({"page":2,"pages":2,"total":3,"alerts":[)"
    R"({"timestamp":"2024-01-14T10:00:00Z","alert_type":"squeeze","price":3.9,"percent_move":0,"quality_tier":"C"}]})";
constexpr const char* kNewsPage =
    R"({"page":1,"pages":1,"total":1,"articles":[{"article_id":"a\"1","timestamp":"2024-01-15T14:00:00Z",)"
    R"("source":"benzinga","headline":"<img src=x onerror=alert(1)> Deal signed"}]})";

class DossierEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rest_ = std::make_unique<test::HttpTestServer>();
        rest_->on("/api/alerts/recent", HttpReply::json(test::kRecentAlertsHistory));
        rest_->on("/api/symbols/AAPL/profile", HttpReply::json(kProfile));
        rest_->on("/api/symbols/AAPL/alerts", {HttpReply::json(kAlertsPage1), HttpReply::json(kAlertsPage2)});
        rest_->on("/api/symbols/AAPL/news", HttpReply::json(kNewsPage));
        rest_->on("/api/watchlist/symbols/patterns", HttpReply::status_only(204));
        session_.start_with(
            [](const auto& config_home) { return test::rest_session_options(config_home, rest_->base()); });
        // The start-up has wired the controls and put the history in the table.
        ASSERT_TRUE(app().wait_until_page_wired(20000ms)) << app().log_text();
        ASSERT_TRUE(test::wait_until(
            [&] {
                return app().execute("return document.querySelectorAll('#alert-tbody tr.alert-row-1').length") == "2";
            },
            20000ms))
            << app().log_text();
        // The start-up tip lies in front of the page for 8 s: a click sends it away.
        ASSERT_TRUE(app().dismiss_startup_tip());
    }
    static void TearDownTestSuite() {
        session_.stop();
        rest_.reset();
    }
    static test::AppSession& app() { return session_.app(); }
    // The panel in place at the right edge, its slide over.
    static bool panel_in_place() {
        return app().execute(R"JS(
            var r = document.getElementById('dossier-panel').getBoundingClientRect();
            return Math.abs(r.right - innerWidth) < 0.5;
        )JS") == "true";
    }
    static std::string text_of(const std::string& id) {
        return app().execute("return document.getElementById(arguments[0]).textContent",
                             "[" + test::json_string(id) + "]");
    }

    static inline std::unique_ptr<test::HttpTestServer> rest_;
    static inline test::SuiteSession session_;
};

TEST_F(DossierEndToEnd, TheLookupBoxOpensTheDossierWithProfileAndHistoriesAndLoadMoreAddsAPage) {
    app().send_keys("#dossier-search-input", " aapl \uE007");
    ASSERT_TRUE(test::wait_until([&] {
        return app().execute("return document.getElementById('dossier-content').style.display") == "\"\"";
    })) << text_of("dossier-loading")
        << "\n"
        << app().log_text();
    ASSERT_TRUE(test::wait_until(panel_in_place));
    EXPECT_EQ(app().execute("return document.getElementById('dossier-search-input').value"), "\"\"");
    EXPECT_EQ(text_of("dossier-symbol-title"), "\"AAPL\"");

    // One request after the other, the symbol upper-cased and trimmed.
    std::vector<std::string> targets;
    for (const auto& request : rest_->requests())
        if (request.path.rfind("/api/symbols/", 0) == 0) targets.push_back(request.target);
    EXPECT_EQ(targets,
              (std::vector<std::string>{"/api/symbols/AAPL/profile", "/api/symbols/AAPL/alerts?page=1&per_page=50",
                                        "/api/symbols/AAPL/news?page=1&per_page=50"}));

    // The profile grid, the server's markup shown as text; the counts in the
    // engine's locale form (its digit grouping follows the process locale).
    EXPECT_EQ(app().execute(R"JS(
        return Array.from(document.querySelectorAll('#dossier-profile .dossier-profile-item'))
            .map(function (item) { return item.children[0].textContent + '=' + item.children[1].textContent; }).join('|')
            .replace('Total Alerts=' + (1234).toLocaleString(), 'Total Alerts={1234}');
    )JS"),
              "\"Company=<b>Apple</b> Inc|Sector=Technology|Industry=Consumer Electronics|Country=US|ETF=No|"
              "Float=15.20B|Shares Out=15.50B|Market Cap=$2.50M|Shortable=-|R/S=-|Total Alerts={1234}|Total News=3|"
              "First Alert=2024-01-02 09:30:00|Last Alert=2024-01-15 14:30:00\"");
    EXPECT_EQ(app().execute("return document.querySelectorAll('#dossier-panel b, #dossier-panel img').length"), "0");

    // The histories with their counts; the alert rows in their four columns.
    EXPECT_EQ(
        app().execute(R"JS(
        var rows = Array.from(document.querySelectorAll('#dossier-alerts .dossier-alert-item'));
        return [document.getElementById('dossier-alert-count').textContent,
                rows.map(function (r) { return r.textContent; }).join('|'),
                getComputedStyle(rows[0]).gridTemplateColumns.split(' ').slice(0, 2).join(' '),
                getComputedStyle(rows[1].querySelector('.move')).color,
                document.getElementById('dossier-news-count').textContent,
                document.querySelector('#dossier-news .dossier-news-item').getAttribute('data-article-id'),
                document.querySelector('#dossier-news .dossier-news-headline').textContent].join(' / ');
    )JS"),
        "\"(3) / 2024-01-15 14:30:00HOD Break$4.50 +12.3%A|2024-01-15 14:20:00LOD Break$4.10 -2.3%B / 140px 70px / "
        "rgb(239, 68, 68) / (1) / a\\\"1 / <img src=x onerror=alert(1)> Deal signed\"");
    EXPECT_EQ(app().execute("return getComputedStyle(document.getElementById('dossier-load-more-news')).display"),
              "\"none\"");

    // The panel lies at the right edge over the page, half the window wide
    // within its bounds.
    EXPECT_EQ(app().execute(R"JS(
        var panel = document.getElementById('dossier-panel');
        var r = panel.getBoundingClientRect();
        var width = Math.min(700, Math.max(400, innerWidth / 2));
        var hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return Math.abs(r.width - width) < 0.5 && r.top === 0 && r.height === innerHeight && panel.contains(hit);
    )JS"),
              "true");
    app().screenshot("dossier_panel");

    app().click("#dossier-load-more-alerts");
    ASSERT_TRUE(test::wait_until([&] {
        return app().execute("return document.querySelectorAll('#dossier-alerts .dossier-alert-item').length") == "3";
    })) << app().log_text();
    EXPECT_EQ(rest_->requests("/api/symbols/AAPL/alerts").back().target, "/api/symbols/AAPL/alerts?page=2&per_page=50");
    EXPECT_EQ(app().execute("return getComputedStyle(document.getElementById('dossier-load-more-alerts')).display"),
              "\"none\"");

    // Closed, it slides out beyond the right edge and stays in the page.
    app().click("#dossier-close");
    EXPECT_TRUE(test::wait_until([&] {
        return app().execute(
                   "return document.getElementById('dossier-panel').getBoundingClientRect().left >= innerWidth") ==
               "true";
    }));

    // Tab then walks the page's controls, round and round, and never into
    // the closed panel (nor a closed dialog or menu).
    app().execute(R"JS(
        window.__focusTrail = [];
        document.addEventListener('focusin', function (event) { window.__focusTrail.push(event.target); });
    )JS");
    std::string tabs;
    for (int i = 0; i < 60; i++) tabs += "\uE004";
    app().send_keys("body", tabs);
    EXPECT_EQ(app().execute(R"JS(
        var trail = window.__focusTrail;
        var closed = trail.filter(function (element) { return element.closest('#dossier-panel, .modal, #context-menu'); });
        var ids = trail.map(function (element) { return element.id || element.className; });
        return (new Set(ids).size > 10 ? '' : 'walked ' + ids.join(',')) +
            closed.map(function (element) { return element.id || element.className; }).join(',');
    )JS"),
              "\"\"");
}

TEST_F(DossierEndToEnd, ARightClickOpensTheMenuWhoseWatchlistEntryReachesTheServer) {
    const std::string cell = "#alert-tbody tr.alert-row-1[data-symbol=\"HISTA\"] td.symbol";
    app().press_pointer(cell, 2);
    ASSERT_TRUE(test::wait_until([&] {
        return app().execute("return document.getElementById('context-menu').classList.contains('hidden')") == "false";
    })) << app().log_text();
    // At the pointer (the cell's centre), with the add entry offered.
    EXPECT_EQ(app().execute(R"JS(
        var c = document.querySelector(arguments[0]).getBoundingClientRect();
        var m = document.getElementById('context-menu').getBoundingClientRect();
        var shown = function (id) { return getComputedStyle(document.getElementById(id)).display !== 'none'; };
        return Math.abs(m.left - (c.left + c.width / 2)) <= 1 && Math.abs(m.top - (c.top + c.height / 2)) <= 1 &&
            shown('ctx-add-pattern') && !shown('ctx-remove-pattern') &&
            document.getElementById('ctx-mute').textContent === 'Mute Symbol';
    )JS",
                            "[" + test::json_string(cell) + "]"),
              "true");
    app().screenshot("dossier_context_menu");

    // Every caption the entry shows, and the menu's closing.
    app().execute(R"JS(
        var entry = document.getElementById('ctx-add-pattern');
        var menu = document.getElementById('context-menu');
        window.__captions = [];
        new MutationObserver(function () { window.__captions.push(entry.textContent); })
            .observe(entry, { childList: true, characterData: true, subtree: true });
        new MutationObserver(function () { if (menu.classList.contains('hidden')) window.__captions.push('closed'); })
            .observe(menu, { attributes: true, attributeFilter: ['class'] });
    )JS");
    app().click("#ctx-add-pattern");
    std::string captions;
    ASSERT_TRUE(test::wait_until(
        [&] {
            captions = app().execute("return window.__captions.join('|')");
            return captions.find("closed") != std::string::npos;
        },
        5000ms))
        << captions;
    EXPECT_EQ(captions, "\"Added!|Add to Pattern Watchlist|closed\"");
    const auto edits = rest_->requests("/api/watchlist/symbols/patterns");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].method, "POST");
    EXPECT_EQ(edits[0].body, R"({"symbols":["HISTA"]})");
    EXPECT_NE(app().log_text().find("Successfully added HISTA to pattern watchlist"), std::string::npos);
    app().request("DELETE", "/actions");
}

TEST_F(DossierEndToEnd, AProfileTheServerDoesNotKnowShowsTheFailureAndLeavesThePageAsItWas) {
    const std::string before = app().execute("return document.getElementById('alert-tbody').innerHTML");
    app().press_pointer("#symbol-list .symbol-item[data-symbol=\"HISTB\"]", 2);
    ASSERT_TRUE(test::wait_until([&] {
        return app().execute("return document.getElementById('context-menu').classList.contains('hidden')") == "false";
    }));
    app().click("#ctx-symbol-details");
    ASSERT_TRUE(test::wait_until([&] {
        return text_of("dossier-loading") == "\"Failed to load: API returned status 404 Not Found\"";
    })) << text_of("dossier-loading");
    EXPECT_EQ(text_of("dossier-symbol-title"), "\"HISTB\"");
    EXPECT_EQ(app().execute("return document.getElementById('dossier-content').style.display"), "\"none\"");
    EXPECT_EQ(rest_->requests("/api/symbols/HISTB/alerts").size(), 0u);
    EXPECT_EQ(app().execute("return document.getElementById('alert-tbody').innerHTML"), before);
    EXPECT_EQ(app().execute("return document.getElementById('context-menu').classList.contains('hidden')"), "true");
    ASSERT_TRUE(test::wait_until(panel_in_place));
    app().click("#dossier-close");
    app().request("DELETE", "/actions");
}

}  // namespace
}  // namespace tallyvane
