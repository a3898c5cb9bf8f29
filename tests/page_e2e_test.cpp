// The page in the real program under Xvfb: alerts emitted through the shell's
// event bridge (as the feed tasks emit them) arrive at the top of the alert
// table in their tier colours; the connection indicator and the start-up state
// come from the real commands. A screenshot is kept in build/tests/artifacts.
#include <gtest/gtest.h>

#include "tests/support/app_session.hpp"
#include "tests/support/test_env.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;

class PageEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        config_ = new test::TempDir;
        test::AppSessionOptions options;
        options.config_home = config_->path();
        app_ = new test::AppSession(options);
    }
    static void TearDownTestSuite() {
        delete app_;
        delete config_;
    }
    static test::TempDir* config_;
    static test::AppSession* app_;
};
test::TempDir* PageEndToEnd::config_ = nullptr;
test::AppSession* PageEndToEnd::app_ = nullptr;

// Emits the alerts built by the page-side expression `alerts_js` (an array of
// alert records) one by one through the test host, then waits `settle_ms`.
std::string emit_alerts(test::AppSession& app, const std::string& alerts_js, int settle_ms) {
    return app.execute_async(R"JS(
        var done = arguments[arguments.length - 1];
        var list = )JS" + alerts_js + R"JS(;
        var chain = Promise.resolve();
        list.forEach(function (alert) {
            chain = chain.then(function () {
                return __HOST__.core.invoke('test:emit', { event: 'new-alert', payload: alert });
            });
        });
        chain.then(function () { setTimeout(function () { done('sent'); }, )JS" +
                               std::to_string(settle_ms) + R"JS(); },
                   function (e) { done('failed: ' + e); });
    )JS");
}

const char* kAlertFactory = R"JS((function () {
    function alert(symbol, tier, kind, code, extra) {
        var a = {
            timestamp: new Date().toISOString(), bar_timestamp: null, symbol: symbol,
            alert_type: kind, alert_type_code: code, alert_type_display: kind,
            price: 4.5, move_amount: 0.5, move_percent: 12.5, volume: 250000,
            volume_display: '250K', volume_ratio: 5.5, tier: tier, tier_display: tier,
            details: 'Break of the high', country: 'USA', float_display: '4.2M',
            float_shares: 4200000, short_percent: null, reverse_split_date: null,
            market_cap_display: null, company_name: 'Example Corp', sector: 'Technology',
            industry: 'Software', data_source: 'feed', recommendation: 'TAKE',
            confidence_score: 0.8, historical_win_rate: null, sample_size: null,
            reasoning: [], has_breaking_news: false
        };
        for (var k in extra) a[k] = extra[k];
        return a;
    }
    return [
        alert('TIERC', 'C', 'lod_break', 'L', {}),
        alert('TIERB', 'B', 'volume_acceleration', 'V', {}),
        alert('TIERA', 'A', 'hod_break', 'H', { has_breaking_news: true, news_headline: '<b>Deal</b> signed',
                                               news_sentiment: 0.9, breaking_news_keywords: ['FDA'] })
    ];
})())JS";

TEST_F(PageEndToEnd, StartsWithEmptyTableAndShowsArrivalsAtTheTopInTierColours) {
    // init has run to its wiring step: the time caption shows the sort mark.
    // (Commands that the back end lacks are rejected; the page comes up anyway.)
    ASSERT_TRUE(test::wait_until(
        [&] { return app_->execute("return !!document.querySelector('th.sorted.desc[data-sort=\\'time\\']')") == "true"; },
        15000ms));

    ASSERT_EQ(emit_alerts(*app_, kAlertFactory, 1300), "\"sent\"");

    // Newest first, at the very top.
    EXPECT_EQ(app_->execute(R"JS(
        return Array.from(document.querySelectorAll('#alert-tbody tr.alert-row-1'))
            .map(function (r) { return r.getAttribute('data-symbol'); }).join(',');
    )JS"),
              "\"TIERA,TIERB,TIERC\"");

    // After the arrival flash, each alert's rows show their tier's colours.
    struct Case {
        const char* symbol;
        const char* ground;
        const char* symbol_colour;
        const char* badge;
    };
    const Case cases[] = {
        {"TIERA", "rgba(34, 197, 94, 0.1)", "rgb(34, 197, 94)", "rgb(34, 197, 94)"},
        {"TIERB", "rgba(234, 179, 8, 0.1)", "rgb(234, 179, 8)", "rgb(234, 179, 8)"},
        {"TIERC", "rgba(0, 0, 0, 0)", "rgb(228, 228, 231)", "rgb(113, 113, 122)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        const std::string args = "[" + test::json_string(c.symbol) + "]";
        const std::string got = app_->execute(R"JS(
            var row = document.querySelector('#alert-tbody tr.alert-row-1[data-symbol="' + arguments[0] + '"]');
            var second = row.nextElementSibling;
            return [getComputedStyle(row).backgroundColor,
                    getComputedStyle(second).backgroundColor,
                    getComputedStyle(row.querySelector('td.symbol')).color,
                    getComputedStyle(row.querySelector('.tier-badge')).backgroundColor,
                    row.classList.contains('new-row')].join('|');
        )JS",
                                              args);
        EXPECT_EQ(got, std::string("\"") + c.ground + "|" + c.ground + "|" + c.symbol_colour + "|" + c.badge +
                           "|false\"");
    }

    // Kind badge and volume-ratio colours in the real stylesheet.
    EXPECT_EQ(app_->execute(R"JS(
        var row = document.querySelector('#alert-tbody tr.alert-row-1[data-symbol="TIERA"]');
        return [getComputedStyle(row.querySelector('.type-badge')).color,
                getComputedStyle(row.querySelector('.volume-ratio')).color,
                getComputedStyle(row.querySelector('.move')).color].join('|');
    )JS"),
              "\"rgb(34, 197, 94)|rgb(232, 121, 249)|rgb(34, 197, 94)\"");

    // The headline with markup is text; the flag image comes from the asset table.
    EXPECT_EQ(app_->execute(R"JS(
        var cell = document.querySelector('#alert-tbody tr.alert-row-3 td.news-headline-cell');
        return [cell.textContent, cell.querySelectorAll('b').length].join('|');
    )JS"),
              "\"⚡ <b>Deal</b> signed|0\"");
    ASSERT_TRUE(test::wait_until([&] {
        return app_->execute("var i = document.querySelector('#alert-tbody img.flag-icon');"
                             "return i.complete && i.naturalWidth > 0") == "true";
    }));

    app_->screenshot("page_alerts");
}

TEST_F(PageEndToEnd, ConnectionIndicatorFollowsStatusEvents) {
    const std::string result = app_->execute_async(R"JS(
        var done = arguments[arguments.length - 1];
        var el = document.getElementById('connection-status');
        var seen = [];
        var emit = function (payload) {
            return __HOST__.core.invoke('test:emit', { event: 'connection-status', payload: payload })
                .then(function () { return new Promise(function (r) { setTimeout(r, 100); }); })
                .then(function () { seen.push(el.className + ':' + el.textContent); });
        };
        emit({ connected: true, protocol: 'QUIC' })
            .then(function () { return emit({ connected: false }); })
            .then(function () { done(seen.join('|')); }, function (e) { done('failed: ' + e); });
    )JS");
    EXPECT_EQ(result, "\"status connected:QUICConnected|status disconnected:Disconnected\"");
}

}  // namespace
}  // namespace tallyvane
