#include "ui/shell/library_log.hpp"

#include <glib.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/log.hpp"
#include "core/log_text.hpp"

namespace tallyvane::ui {

namespace {

// Records of the libraries (GLib, GTK, WebKit) go to the same log, target =
// their log domain; DEBUG records are dropped like ours.
GLogWriterOutput library_log_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
    if (level & G_LOG_LEVEL_DEBUG) return G_LOG_WRITER_HANDLED;
    std::string domain = "glib", message;
    for (gsize i = 0; i < n; ++i) {
        const std::string_view key = fields[i].key;
        const auto* value = static_cast<const char*>(fields[i].value);
        if (value == nullptr) continue;
        std::string text = fields[i].length < 0 ? std::string(value) : std::string(value, fields[i].length);
        if (key == "GLIB_DOMAIN") domain = std::move(text);
        else if (key == "MESSAGE") message = std::move(text);
    }
    auto logger = log::get(domain);
    // A library's message can quote a URL or a page's text: one line each.
    message = log::escape_controls(message);
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) logger->error("{}", message);
    else if (level & G_LOG_LEVEL_WARNING) logger->warn("{}", message);
    else logger->info("{}", message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void forward_library_logs() { g_log_set_writer_func(library_log_writer, nullptr, nullptr); }

}  // namespace tallyvane::ui
