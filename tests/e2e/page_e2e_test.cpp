// The page in the real program under Xvfb, fed by our loopback feed server:
// alerts sent by the server travel the real road (feed client, alert task,
// event bridge) and arrive at the top of the alert table in their tier
// colours; the connection indicator follows the feed's connection; at the
// window's sizes down to its minimum every control stays reachable and every
// cell shows its whole content. The page is the bundled main.js exactly as
// the program serves it. Screenshots are kept in build/tests/artifacts.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/app_session.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/servers/ws_test_server.hpp"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using test::ServerStep;
using test::WsTestServer;

class PageEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<WsTestServer>();
        session_.start([](const std::filesystem::path& config_home) {
            test::write_settings(config_home, R"({"min_tier":"C","max_alerts":1000,"audio_alerts":false,"api_url":")" +
                                                  server_->http_base() + R"("})");
        });
    }
    static void TearDownTestSuite() {
        session_.stop();
        server_.reset();
    }
    static test::AppSession& app() { return session_.app(); }
    // The indicator as "classes:text".
    static std::string indicator() {
        return app().execute(
            "var el = document.getElementById('connection-status'); return el.className + ':' + el.textContent");
    }
    static inline std::unique_ptr<WsTestServer> server_;
    static inline test::SuiteSession session_;
};

constexpr const char* kConnected = "\"status connected:WebSocketConnected\"";

// The values and texts of an alert message that tests vary.
struct AlertLook {
    double price = 4.5;
    double move_percent = 12.5;
    std::string volume_display = "250K";
    std::string float_display = "4.2M";
    std::string details = "Break of the high";
    std::string company = "Example Corp";
};

// One alert message of the feed, stamped now; `extra` ends the row (the news members).
std::string alert_message(const std::string& symbol, char tier, const std::string& kind, char code,
                          const std::string& extra = R"(,"has_breaking_news":false)", const AlertLook& look = {}) {
    const std::time_t now = std::time(nullptr);
    return fmt::format(
        R"({{"type":"Alert","data":{{"timestamp":"{:%Y-%m-%dT%H:%M:%SZ}","symbol":"{}","alert_type":"{}",)"
        R"("alert_type_code":"{}","alert_type_display":"{}","price":{},"move_amount":0.5,"move_percent":{},)"
        R"("volume":250000,"volume_display":{},"volume_ratio":5.5,"tier":"{}","tier_display":"{}",)"
        R"("details":{},"country":"USA","float_display":{},"float_shares":4200000,)"
        R"("company_name":{},"sector":"Technology","industry":"Software","data_source":"feed",)"
        R"("recommendation":"TAKE","confidence_score":0.8,"reasoning":[]{}}}}})",
        fmt::gmtime(now), symbol, kind, code, kind, look.price, look.move_percent,
        test::json_string(look.volume_display), tier, tier, test::json_string(look.details),
        test::json_string(look.float_display), test::json_string(look.company), extra);
}

TEST_F(PageEndToEnd, StartsWithEmptyTableAndShowsArrivalsAtTheTopInTierColours) {
    // init has run to its wiring step (the time caption shows the sort mark)
    // and the alert feed has connected to our server.
    ASSERT_TRUE(app().wait_until_page_wired(15000ms));
    ASSERT_TRUE(test::wait_until([&] { return indicator() == kConnected; }, 15000ms)) << indicator();

    ASSERT_TRUE(server_->push(
        test::kAlertsPath,
        {ServerStep::text(alert_message("TIERC", 'C', "lod_break", 'L')),
         ServerStep::text(alert_message("TIERB", 'B', "volume_acceleration", 'V')),
         ServerStep::text(alert_message("TIERA", 'A', "hod_break", 'H',
                                        R"(,"has_breaking_news":true,"news_headline":"<b>Deal</b> signed",)"
                                        R"("news_sentiment":0.9,"breaking_news_keywords":["FDA"])"))}));
    // All three shown, and their arrival flash over.
    ASSERT_TRUE(test::wait_until([&] {
        return app().execute(
                   "return document.querySelectorAll('#alert-tbody tr.alert-row-1').length === 3 &&"
                   " document.querySelectorAll('#alert-tbody .new-row').length === 0") == "true";
    })) << app().log_text();

    // Newest first, at the very top.
    EXPECT_EQ(app().execute(R"JS(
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
        const std::string got = app().execute(R"JS(
            var row = document.querySelector('#alert-tbody tr.alert-row-1[data-symbol="' + arguments[0] + '"]');
            var second = row.nextElementSibling;
            return [getComputedStyle(row).backgroundColor,
                    getComputedStyle(second).backgroundColor,
                    getComputedStyle(row.querySelector('td.symbol')).color,
                    getComputedStyle(row.querySelector('.tier-badge')).backgroundColor,
                    row.classList.contains('new-row')].join('|');
        )JS",
                                              args);
        EXPECT_EQ(got,
                  std::string("\"") + c.ground + "|" + c.ground + "|" + c.symbol_colour + "|" + c.badge + "|false\"");
    }

    // Kind badge and volume-ratio colours in the real stylesheet.
    EXPECT_EQ(app().execute(R"JS(
        var row = document.querySelector('#alert-tbody tr.alert-row-1[data-symbol="TIERA"]');
        return [getComputedStyle(row.querySelector('.type-badge')).color,
                getComputedStyle(row.querySelector('.volume-ratio')).color,
                getComputedStyle(row.querySelector('.move')).color].join('|');
    )JS"),
              "\"rgb(34, 197, 94)|rgb(232, 121, 249)|rgb(34, 197, 94)\"");

    // The headline with markup is text; the flag image comes from the asset table.
    EXPECT_EQ(app().execute(R"JS(
        var cell = document.querySelector('#alert-tbody tr.alert-row-3 td.news-headline-cell');
        return [cell.textContent, cell.querySelectorAll('b').length].join('|');
    )JS"),
              "\"⚡ <b>Deal</b> signed|0\"");
    ASSERT_TRUE(test::wait_until([&] {
        return app().execute(
                   "var i = document.querySelector('#alert-tbody img.flag-icon');"
                   "return i.complete && i.naturalWidth > 0") == "true";
    }));

    // The cells of every row line up under the column captions, whose widths
    // keep the proportions 75:90:100:140:140:80:60:50 of the table's width;
    // the headline spans the columns after the first. Answers the first
    // misplaced cell, or "ok".
    EXPECT_EQ(app().execute(R"JS(
        var parts = [75, 90, 100, 140, 140, 80, 60, 50];
        var table = document.querySelector('.alert-table').getBoundingClientRect();
        var captions = Array.from(document.querySelectorAll('.alert-table thead th'))
            .map(function (th) { return th.getBoundingClientRect(); });
        if (captions.length !== 8) return 'captions: ' + captions.length;
        var left = table.left;
        for (var i = 0; i < 8; i++) {
            var width = table.width * parts[i] / 735;
            if (Math.abs(captions[i].left - left) > 0.5 || Math.abs(captions[i].width - width) > 0.5)
                return 'caption ' + i + ': ' + captions[i].left + '+' + captions[i].width;
            left += width;
        }
        var rows = document.querySelectorAll('#alert-tbody tr');
        for (var r = 0; r < rows.length; r++) {
            var cells = rows[r].children;
            var rowBox = rows[r].getBoundingClientRect();
            for (var c = 0; c < cells.length; c++) {
                var box = cells[c].getBoundingClientRect();
                var wide = cells[c].classList.contains('news-headline-cell');
                var first = captions[c];
                var last = wide ? captions[7] : captions[c];
                if (Math.abs(box.left - first.left) > 0.5 || Math.abs(box.right - last.right) > 0.5 ||
                    Math.abs(box.top - rowBox.top) > 0.5 || Math.abs(box.bottom - rowBox.bottom) > 0.5)
                    return rows[r].className + ' cell ' + c + ': ' + box.left + '..' + box.right;
            }
        }
        return 'ok';
    )JS"),
              "\"ok\"");

    app().screenshot("page_alerts");
}

TEST_F(PageEndToEnd, EveryControlIsReachableAndEveryCellWholeAtTheWindowsSizes) {
    ASSERT_TRUE(test::wait_until([&] { return indicator() == kConnected; }, 15000ms)) << indicator();
    // Alerts whose texts are long for their columns, of the kinds whose
    // badges are the longest, and a micro squeeze.
    const std::string hod_news =
        R"(,"has_breaking_news":true,"news_headline":"Company signs a supply deal with a large partner",)"
        R"("news_sentiment":0.2,"breaking_news_keywords":["Prediction Market","Crypto","FDA","AI"],)"
        R"("break_count":4,"acceleration_ratio":3.5,"break_velocity":1.2,"move_from_close":14.25)";
    ASSERT_TRUE(
        server_->push(test::kAlertsPath, {ServerStep::text(alert_message("WIDE1", 'B', "volume_acceleration", 'V')),
                                          ServerStep::text(alert_message("MICRO", 'C', "micro_squeeze", 'M')),
                                          ServerStep::text(alert_message("WIDE2", 'A', "hod_break", 'H', hod_news))}));
    ASSERT_TRUE(test::wait_until([&] {
        return app().execute("return !!document.querySelector('#alert-tbody tr[data-symbol=\"WIDE2\"]')") == "true";
    })) << app().log_text();

    struct Size {
        int width, height;
    };
    for (const Size size : {Size{1600, 1000}, Size{1000, 700}, Size{900, 400}}) {
        SCOPED_TRACE(fmt::format("{}x{}", size.width, size.height));
        ASSERT_TRUE(app().set_window_size(size.width, size.height))
            << app().execute("return window.innerWidth + 'x' + window.innerHeight");

        // Every control of the main column can be brought into view within
        // its own region (the page itself never scrolls) and is not covered
        // there. Answers the first that is not, or "ok".
        EXPECT_EQ(app().execute(R"JS(
            var controls = document.querySelectorAll(
                '.app button, .app input[type=text], .app label.toggle, .app label.toggle-small, .app label.filter-pill');
            for (var i = 0; i < controls.length; i++) {
                var c = controls[i];
                // Not displayed (the hidden float banner's buttons).
                if (c.getClientRects().length === 0) continue;
                c.scrollIntoView({ block: 'nearest', inline: 'nearest' });
                var page = document.scrollingElement;
                if (page.scrollTop !== 0 || page.scrollLeft !== 0) return 'the page scrolled for ' + (c.id || c.textContent.trim());
                var r = c.getBoundingClientRect();
                var x = Math.min(r.left + r.width / 2, innerWidth - 1), y = Math.min(r.top + r.height / 2, innerHeight - 1);
                var hit = document.elementFromPoint(x, y);
                if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight || !hit || !(c === hit || c.contains(hit)))
                    return (c.id || c.textContent.trim()) + ' at ' + Math.round(r.left) + ',' + Math.round(r.top) + ' ' +
                        Math.round(r.width) + 'x' + Math.round(r.height);
            }
            document.querySelector('.table-container').scrollTop = 0;
            return 'ok';
        )JS"),
                  "\"ok\"");

        // No cell clips its content, but for the texts that end in an
        // ellipsis (their whole text is in the tooltip): nothing inside a
        // cell reaches past its box, and no other cell overflows.
        EXPECT_EQ(app().execute(R"JS(
            var cells = document.querySelectorAll('#alert-tbody td');
            for (var i = 0; i < cells.length; i++) {
                var cell = cells[i], box = cell.getBoundingClientRect();
                var name = cell.parentElement.getAttribute('data-symbol') + ' ' + cell.parentElement.className + ' cell ' + i;
                if (getComputedStyle(cell).textOverflow === 'ellipsis') continue;
                if (cell.scrollWidth > cell.clientWidth + 1 || cell.scrollHeight > cell.clientHeight + 1) return name + ' overflows';
                var parts = cell.querySelectorAll('*');
                for (var j = 0; j < parts.length; j++) {
                    var r = parts[j].getBoundingClientRect();
                    if (r.width && (r.left < box.left - 0.5 || r.right > box.right + 0.5)) return name + ': ' + parts[j].className;
                }
            }
            return 'ok';
        )JS"),
                  "\"ok\"");
        app().screenshot(fmt::format("page_layout_{}x{}", size.width, size.height));
    }

    // At the default size cells keep the 10 px by 12 px padding; the micro
    // squeeze's badge keeps its lower-case mu.
    ASSERT_TRUE(app().set_window_size(1200, 800));
    EXPECT_EQ(app().execute(R"JS(
        var row = document.querySelector('#alert-tbody tr.alert-row-1[data-symbol="WIDE2"]');
        var rows = [row, row.nextElementSibling, row.nextElementSibling.nextElementSibling];
        return rows.map(function (r) { return r.className.split(' ')[1] + ' ' + getComputedStyle(r.children[1]).padding; })
            .concat([getComputedStyle(document.querySelector('[data-symbol="MICRO"] .type-badge')).textTransform]).join('|');
    )JS"),
              "\"alert-row-1 10px 12px|alert-row-2 10px 12px|alert-row-3 10px 12px|none\"");

    // Under the pointer, the sorted caption keeps its arrow whole; another
    // caption shows its icon at half opacity.
    auto hover = [&](const std::string& selector) {
        const std::string id = app().element(selector);
        app().request("POST", "/actions",
                      R"({"actions":[{"type":"pointer","id":"mouse","parameters":{"pointerType":"mouse"},"actions":[)"
                      R"({"type":"pointerMove","duration":0,"origin":{"element-6066-11e4-a52e-4f735466cecf":")" +
                          id + R"("},"x":0,"y":0}]}]})");
        return app().execute("return getComputedStyle(document.querySelector(arguments[0] + ' .sort-icon')).opacity",
                             "[" + test::json_string(selector) + "]");
    };
    EXPECT_EQ(hover("th.sorted"), "\"1\"");
    EXPECT_EQ(hover("th[data-sort=\"price\"]"), "\"0.5\"");
    app().request("DELETE", "/actions");
}

// Alerts with long texts at the window's sizes between its least width and
// its default size, as a trader puts it beside a chart: the values of an
// alert's first row and the column captions each stay on one line, whole
// inside their cells; no word is split across lines; the second row's texts
// show at most two lines with the whole text in the tooltip, the headline
// one line; and the table and the symbol list keep enough in view.
TEST_F(PageEndToEnd, LongTextsKeepValuesOnOneLineAndWordsWholeBetweenTheLeastAndTheDefaultWidth) {
    ASSERT_TRUE(test::wait_until([&] { return indicator() == kConnected; }, 15000ms)) << indicator();
    // Wide values, a company name of about 100 and details of about 200
    // characters, a reverse split and a bar time.
    const AlertLook look{
        .price = 123.45,
        .move_percent = 112.5,
        .volume_display = "125.3M",
        .float_display = "123.4M",
        .details =
            "Broke above the prior high of the day on heavy volume after a consolidation that lasted most of "
            "the morning session, with buyers stepping in at every dip while the sellers stayed away entirely",
        .company = "Northwestern Consolidated Semiconductor Equipment and Advanced Materials Holdings Incorporated",
    };
    const std::string split = R"(,"reverse_split_date":"2026-01-03T05:00:00Z","bar_timestamp":"2026-12-15T14:31:00Z")";
    const std::string news =
        split + R"(,"has_breaking_news":true,"news_sentiment":0.1,)"
                R"("news_headline":"Company signs a multi-year supply agreement with a large partner for its newest )"
                R"(generation of lithography machines and expands its plant",)"
                R"("breaking_news_keywords":["Prediction Market","Crypto","FDA","AI"])";
    const std::string plain = split + R"(,"has_breaking_news":false)";
    // Newest first: the alert with news ends up on top.
    ASSERT_TRUE(server_->push(test::kAlertsPath,
                              {ServerStep::text(alert_message("LONGA", 'C', "top_reversal", 'T', plain, look)),
                               ServerStep::text(alert_message("LONGB", 'B', "volume_acceleration", 'V', plain, look)),
                               ServerStep::text(alert_message("LONGC", 'A', "hod_break", 'H', plain, look)),
                               ServerStep::text(alert_message("LONGD", 'B', "bottom_reversal", 'B', plain, look)),
                               ServerStep::text(alert_message("LONGE", 'A', "lod_break", 'L', news, look))}));
    ASSERT_TRUE(test::wait_until([&] {
        return app().execute(
                   "return !!document.querySelector('#alert-tbody tr.alert-row-3[data-symbol=\"LONGE\"]') &&"
                   " document.querySelectorAll('#alert-tbody .new-row').length === 0") == "true";
    })) << app().log_text();
    if (app().execute("return getComputedStyle(document.getElementById('startup-tip')).display") != "\"none\"") {
        ASSERT_TRUE(app().dismiss_startup_tip());
    }

    // Measures the page into window.__layout: the problems found (one line
    // each), the long alerts whose first and second rows are whole in view
    // of the table area, and the symbols of the list in view without
    // scrolling the sidebar.
    const std::string measure = R"JS(
        var symbols = ['LONGE', 'LONGD', 'LONGC', 'LONGB', 'LONGA'];
        var problems = [];
        var visible = function (r) { return r.width > 0 && r.height > 0; };
        var textsOf = function (el) {
            var out = [], walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
            for (var t = walker.nextNode(); t; t = walker.nextNode()) if (/\S/.test(t.data)) out.push(t);
            return out;
        };
        var rectsOf = function (node, start, end) {
            var range = document.createRange();
            range.setStart(node, start);
            range.setEnd(node, end);
            return Array.from(range.getClientRects()).filter(visible);
        };
        // No word of el's texts lies on more than one line.
        var wordsWhole = function (el, name) {
            textsOf(el).forEach(function (t) {
                var word = /\S+/g, m;
                while ((m = word.exec(t.data))) {
                    var tops = rectsOf(t, m.index, m.index + m[0].length).map(function (r) { return r.top; });
                    if (tops.length && Math.max.apply(null, tops) - Math.min.apply(null, tops) > 1)
                        problems.push(name + ': "' + m[0] + '" split over lines');
                }
            });
        };
        var contentBox = function (el) {
            var box = el.getBoundingClientRect(), cs = getComputedStyle(el);
            return { left: box.left + parseFloat(cs.borderLeftWidth) + parseFloat(cs.paddingLeft),
                     right: box.right - parseFloat(cs.borderRightWidth) - parseFloat(cs.paddingRight),
                     height: el.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom),
                     line: parseFloat(cs.lineHeight) };
        };
        // Each text of el in one line box, all on one line, the texts and
        // the elements inside el within its content box.
        var oneLineWhole = function (el, name) {
            var rects = [];
            textsOf(el).forEach(function (t) {
                var own = rectsOf(t, 0, t.length);
                if (own.length !== 1) problems.push(name + ': "' + t.data + '" in ' + own.length + ' line boxes');
                rects = rects.concat(own);
            });
            if (!rects.length) return;
            var top = Math.max.apply(null, rects.map(function (r) { return r.top; }));
            var bottom = Math.min.apply(null, rects.map(function (r) { return r.bottom; }));
            if (top >= bottom) problems.push(name + ': more than one line');
            var box = contentBox(el);
            Array.from(el.querySelectorAll('*')).forEach(function (part) {
                rects = rects.concat(Array.from(part.getClientRects()).filter(visible));
            });
            rects.forEach(function (r) {
                if (r.left < box.left - 0.5 || r.right > box.right + 0.5)
                    problems.push(name + ': ' + Math.round(r.left) + '..' + Math.round(r.right) + ' outside ' +
                                  Math.round(box.left) + '..' + Math.round(box.right));
            });
        };

        var container = document.querySelector('.table-container');
        container.scrollTop = 0;
        Array.from(document.querySelectorAll('.alert-table thead th')).forEach(function (th) {
            oneLineWhole(th, 'caption ' + th.dataset.sort);
            wordsWhole(th, 'caption ' + th.dataset.sort);
        });
        symbols.forEach(function (symbol) {
            var row1 = document.querySelector('#alert-tbody tr.alert-row-1[data-symbol="' + symbol + '"]');
            var row2 = row1.nextElementSibling;
            Array.from(row1.children).forEach(function (cell, i) { oneLineWhole(cell, symbol + ' row 1 cell ' + i); });
            [row1, row2, row2.nextElementSibling].forEach(function (row) {
                if (row && row.getAttribute('data-symbol') === symbol) wordsWhole(row, symbol + ' ' + row.className);
            });
            // The second row's texts: at most two lines, cut ones end in an
            // ellipsis, the whole text in the tooltip.
            var texts = [[row2.querySelector('.company-name'), row2.querySelector('.company-name').textContent],
                         [row2.querySelector('td.sector-industry'), 'Technology / Software'],
                         [row2.querySelector('td.source'), row2.querySelector('td.source').textContent],
                         [row2.querySelector('td.details'), row2.querySelector('td.details').textContent]];
            texts.forEach(function (pair) {
                var el = pair[0], box = contentBox(el), cs = getComputedStyle(el);
                var name = symbol + ' ' + el.className;
                if (box.height > 2 * box.line + 0.5) problems.push(name + ': ' + box.height + ' px of text');
                if (el.scrollHeight > el.clientHeight + 1 && cs.textOverflow !== 'ellipsis')
                    problems.push(name + ': cut without an ellipsis');
                if (pair[1] !== null && el.title !== pair[1]) problems.push(name + ': tooltip "' + el.title + '"');
            });
            var keywords = row2.querySelector('.news-keywords');
            if (keywords) {
                if (keywords.clientHeight > 2 * contentBox(row2.querySelector('td.news-keywords-cell')).line + 0.5)
                    problems.push(symbol + ' keywords: ' + keywords.clientHeight + ' px');
                var cell = contentBox(keywords.parentElement);
                Array.from(keywords.querySelectorAll('.news-badge')).forEach(function (badge) {
                    var r = badge.getBoundingClientRect();
                    if (r.right > cell.right + 0.5) problems.push(symbol + ' badge ' + badge.textContent + ' reaches past its cell');
                    if (badge.scrollWidth > badge.clientWidth && getComputedStyle(badge).textOverflow !== 'ellipsis')
                        problems.push(symbol + ' badge ' + badge.textContent + ' cut without an ellipsis');
                });
            }
            var row3 = row2.nextElementSibling;
            if (row3 && row3.classList.contains('alert-row-3') && row3.getAttribute('data-symbol') === symbol) {
                var headline = row3.querySelector('td.news-headline-cell'), hbox = contentBox(headline);
                if (hbox.height > hbox.line + 0.5) problems.push(symbol + ' headline: ' + hbox.height + ' px of text');
                if (headline.textContent.indexOf('...') < 0) problems.push(symbol + ' headline not cut to 120 characters');
            }
        });

        var view = container.getBoundingClientRect();
        var captions = document.querySelector('.alert-table thead').getBoundingClientRect();
        var inView = symbols.filter(function (symbol) {
            var row1 = document.querySelector('#alert-tbody tr.alert-row-1[data-symbol="' + symbol + '"]');
            return row1.getBoundingClientRect().top >= captions.bottom - 0.5 &&
                row1.nextElementSibling.getBoundingClientRect().bottom <= view.top + container.clientHeight + 0.5;
        }).length;

        var sidebar = document.querySelector('.symbol-sidebar'), list = document.getElementById('symbol-list');
        var bottom = Math.min(sidebar.getBoundingClientRect().top + sidebar.clientHeight,
                              list.getBoundingClientRect().top + list.clientHeight);
        var shown = sidebar.scrollTop === 0 && list.scrollTop === 0 ? Array.from(list.querySelectorAll('.symbol-item'))
            .filter(function (item) { return item.getBoundingClientRect().bottom <= bottom + 0.5; }).length : 0;
        window.__layout = { problems: problems.slice(0, 12).join('\n'), inView: inView, symbols: shown };
    )JS";

    struct Size {
        int width, height;
        int alerts_in_view;
    };
    for (const Size size : {Size{900, 600, 1}, Size{1000, 700, 2}, Size{1200, 800, 4}}) {
        SCOPED_TRACE(fmt::format("{}x{}", size.width, size.height));
        ASSERT_TRUE(app().set_window_size(size.width, size.height))
            << app().execute("return window.innerWidth + 'x' + window.innerHeight");
        app().execute(measure);
        EXPECT_EQ(app().execute("return window.__layout.problems"), "\"\"");
        EXPECT_GE(std::stoi(app().execute("return window.__layout.inView")), size.alerts_in_view);
        EXPECT_GE(std::stoi(app().execute("return window.__layout.symbols")), 3);
        app().screenshot(fmt::format("page_long_texts_{}x{}", size.width, size.height));
    }
}

// The arrival flash in the real engine: the rows of an arrival start on the
// flash ground over their tier ground, fade through fainter grounds in a few
// steps and are back on their tier ground after about a second.
TEST_F(PageEndToEnd, ArrivalFlashFadesInStepsOverOneSecond) {
    ASSERT_TRUE(test::wait_until([&] { return indicator() == kConnected; }, 15000ms)) << indicator();
    // Samples the first row of the arrival as soon as it is inserted, then
    // every 20 ms: page time and computed ground, while the class is on.
    app().execute(R"JS(
        window.__flash = [];
        var body = document.getElementById('alert-tbody');
        new MutationObserver(function (records, observer) {
            var row = body.querySelector('tr[data-symbol="FLASHY"]');
            if (!row) return;
            observer.disconnect();
            var t0 = performance.now();
            var sample = function () {
                window.__flash.push([Math.round(performance.now() - t0), row.classList.contains('new-row'),
                                     getComputedStyle(row).backgroundColor]);
            };
            sample();
            var timer = setInterval(function () {
                sample();
                if (!row.classList.contains('new-row')) clearInterval(timer);
            }, 20);
        }).observe(body, { childList: true });
    )JS");
    ASSERT_TRUE(server_->push(test::kAlertsPath, {ServerStep::text(alert_message("FLASHY", 'A', "hod_break", 'H'))}));
    std::string samples;
    ASSERT_TRUE(test::wait_until(
        [&] {
            samples = app().execute(
                "var s = window.__flash; return s.length && !s[s.length - 1][1] ? JSON.stringify(s) : ''");
            return samples != "\"\"";
        },
        5000ms))
        << samples;
    const std::string check = app().execute(R"JS(
        var s = window.__flash;
        var alpha = function (c) { var m = /rgba\(59, 130, 246, ([\d.]+)\)/.exec(c); return m ? Number(m[1]) : null; };
        if (s[0][2] !== 'rgba(59, 130, 246, 0.3)') return 'first ground ' + s[0][2];
        var last = s[s.length - 1];
        if (last[2] !== 'rgba(34, 197, 94, 0.1)') return 'ground after the flash ' + last[2];
        if (last[0] < 950 || last[0] > 1250) return 'the flash ended after ' + last[0] + ' ms';
        var grounds = [], previous = 1;
        for (var i = 0; i < s.length - 1; i++) {
            var a = alpha(s[i][2]);
            if (a === null) return 'ground ' + s[i][2] + ' at ' + s[i][0];
            if (a > previous) return 'the ground grew at ' + s[i][0];
            if (a < previous) grounds.push(a);
            previous = a;
        }
        // A stepped fade: a handful of grounds, not one per frame.
        if (grounds.length < 4 || grounds.length > 10) return grounds.length + ' grounds: ' + grounds.join(',');
        return 'ok';
    )JS");
    EXPECT_EQ(check, "\"ok\"") << samples;
}

// The header is its two rows, each one line, from the widest window down to
// the smallest (900 x 400): the left and the right group of a row side by
// side, each group's items on one line, and the header as high as at the
// widest window.
TEST_F(PageEndToEnd, TheHeaderIsTwoLinesDownToTheSmallestWindow) {
    ASSERT_TRUE(test::wait_until([&] { return indicator() == kConnected; }, 15000ms)) << indicator();
    // The header's height, then each line of a row found out of place.
    const char* measure = R"JS(
        var header = document.querySelector('.header');
        var problems = [];
        document.querySelectorAll('.header-row').forEach(function (row, r) {
            var left = row.querySelector('.header-left').getBoundingClientRect();
            var right = row.querySelector('.header-right').getBoundingClientRect();
            if (right.left < left.right || Math.abs(right.top + right.height / 2 - (left.top + left.height / 2)) > 1)
                problems.push('row ' + r + ': the right group is not beside the left');
            row.querySelectorAll('.header-left > *, .header-right > *').forEach(function (item) {
                var box = item.getBoundingClientRect();
                var group = item.parentElement.getBoundingClientRect();
                // Each item spans its group's one line.
                if (box.width > 0 && (box.top > group.top + group.height / 2 || box.bottom < group.top + group.height / 2))
                    problems.push('row ' + r + ': ' + (item.id || item.className) + ' on a line of its own');
            });
        });
        return Math.round(header.getBoundingClientRect().height * 100) / 100 + (problems.length ? ' ' + problems.join('; ') : '');
    )JS";
    ASSERT_TRUE(app().set_window_size(1600, 1000));
    const std::string widest = app().execute(measure);
    EXPECT_EQ(widest.find(' '), std::string::npos) << widest;
    for (const auto& [width, height] : {std::pair{1200, 800}, std::pair{1000, 700}, std::pair{900, 400}}) {
        SCOPED_TRACE(fmt::format("{}x{}", width, height));
        ASSERT_TRUE(app().set_window_size(width, height))
            << app().execute("return window.innerWidth + 'x' + window.innerHeight");
        EXPECT_EQ(app().execute(measure), widest);
        app().screenshot(fmt::format("page_header_{}x{}", width, height));
    }
    ASSERT_TRUE(app().set_window_size(1200, 800));
}

// Nothing covers or pushes out a control: the symbol list's Clear stays in
// the sidebar beside a long "Unmute (n)", the version badge lies over no
// part of the news list, and the start-up tip lies under an open settings
// dialog, whose Save button takes the click.
TEST_F(PageEndToEnd, NoControlIsPushedOutOrCoveredByTheBadgeOrTheTip) {
    ASSERT_TRUE(test::wait_until([&] { return indicator() == kConnected; }, 15000ms)) << indicator();
    const std::string check = app().execute(R"JS(
        var rect = function (id) { return document.getElementById(id).getBoundingClientRect(); };
        var unmute = document.getElementById('unmute-all-btn');
        unmute.style.display = '';
        unmute.textContent = 'Unmute (128)';
        var side = document.querySelector('.symbol-sidebar').getBoundingClientRect();
        var problems = [];
        for (var id of ['unmute-all-btn', 'clear-symbols-btn']) {
            var r = rect(id);
            if (r.left < side.left || r.right > side.right - 1) problems.push(id + ' outside the sidebar');
        }
        unmute.style.display = 'none';
        var badge = rect('version-badge'), list = rect('news-list');
        if (badge.width === 0) problems.push('no version badge');
        if (badge.top < list.bottom && badge.bottom > list.top && badge.left < list.right && badge.right > list.left)
            problems.push('the version badge lies over the news list');
        var tip = document.getElementById('startup-tip');
        var shown = tip.style.display;
        tip.style.display = 'flex';
        document.getElementById('settings-btn').click();
        var save = document.querySelector('#settings-modal button[type="submit"]');
        save.scrollIntoView({ block: 'center' });
        var s = save.getBoundingClientRect();
        var hit = document.elementFromPoint((s.left + s.right) / 2, (s.top + s.bottom) / 2);
        if (hit !== save && !save.contains(hit)) problems.push('the Save button is covered by ' + (hit && hit.className));
        document.getElementById('settings-modal').classList.add('hidden');
        tip.style.display = shown;
        return problems.join('; ') || 'ok';
    )JS");
    EXPECT_EQ(check, "\"ok\"");
}

TEST_F(PageEndToEnd, ConnectionIndicatorFollowsTheFeedConnection) {
    ASSERT_TRUE(test::wait_until([&] { return indicator() == kConnected; }, 15000ms)) << indicator();
    // Record every state the indicator takes, then end the feed's connection
    // from the server: the client reports the loss and connects again.
    app().execute(R"JS(
        var el = document.getElementById('connection-status');
        window.__states = [];
        new MutationObserver(function () { window.__states.push(el.className + ':' + el.textContent); })
            .observe(el, { childList: true, characterData: true, subtree: true, attributes: true });
    )JS");
    ASSERT_TRUE(server_->push(test::kAlertsPath, {ServerStep::close(1000, "bye")}));
    std::string states;
    ASSERT_TRUE(test::wait_until(
        [&] {
            states = app().execute("return window.__states.join('|')");
            const auto down = states.find("status disconnected:Disconnected");
            return down != std::string::npos &&
                   states.find("status connected:WebSocketConnected", down) != std::string::npos;
        },
        20000ms))
        << states << "\n"
        << app().log_text();
    EXPECT_EQ(indicator(), kConnected);
    EXPECT_EQ(server_->connections(test::kAlertsPath).size(), 2u);
}

}  // namespace
}  // namespace tallyvane
