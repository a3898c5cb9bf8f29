/* The floor of the page benchmarks: a bare WebKitGTK web view in a GTK
 * window, drawing as the program does on this machine (hardware
 * acceleration never; the benchmark starts it with the program's render
 * environment), with nothing of the program around it.
 *
 *   floor_view start
 *     shows a trivial page: the page's ground with one 24 x 24 square in the
 *     tier badge's green where the program shows the first row's badge.
 *   floor_view rows SERVED_DIR FLOOR_DIR ALERTS_FILE RATE WIDTH HEIGHT
 *     shows floor.html (FLOOR_DIR: it and its bundled script, which draws
 *     rows with the page's own row code), styles.css and the flags (from
 *     SERVED_DIR, the page as served), and hands it one alert row (a line
 *     of ALERTS_FILE, JSON, taken in turn) RATE times a second through
 *     call_async_javascript_function, as the program hands the page its
 *     events; the page puts its rows at the top of the table and keeps at
 *     most the page's 600 table rows.
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* served_dir;
static const char* floor_dir;
static GPtrArray* alerts;
static guint next_alert;
static WebKitWebView* view;

static void serve(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    const char* path = webkit_uri_scheme_request_get_path(request);
    gchar* file = NULL;
    if (strstr(path, "..") == NULL) {
        if (g_str_has_prefix(path, "/floor")) file = g_build_filename(floor_dir, path, NULL);
        else file = g_build_filename(served_dir, path, NULL);
    }
    gchar* body = NULL;
    gsize size = 0;
    if (file == NULL || !g_file_get_contents(file, &body, &size, NULL)) {
        g_free(file);
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* type = g_str_has_suffix(path, ".html")  ? "text/html"
                       : g_str_has_suffix(path, ".js")  ? "text/javascript"
                       : g_str_has_suffix(path, ".css") ? "text/css"
                       : g_str_has_suffix(path, ".svg") ? "image/svg+xml"
                                                        : "application/octet-stream";
    GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, type);
    g_object_unref(stream);
    g_free(file);
}

static gboolean hand_over_alert(gpointer data) {
    (void)data;
    const char* text = g_ptr_array_index(alerts, next_alert % alerts->len);
    next_alert++;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "a", g_variant_new_string(text));
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(view, "window.insertAlert && window.insertAlert(a);", -1, arguments,
                                                   NULL, NULL, NULL, NULL, NULL);
    g_variant_unref(arguments);
    return G_SOURCE_CONTINUE;
}

static void on_load_changed(WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
    (void)v;
    guint rate = GPOINTER_TO_UINT(data);
    if (event == WEBKIT_LOAD_FINISHED && rate > 0) g_timeout_add(1000 / rate, hand_over_alert, NULL);
}

int main(int argc, char** argv) {
    const gboolean rows = argc == 8 && strcmp(argv[1], "rows") == 0;
    if (!rows && !(argc == 2 && strcmp(argv[1], "start") == 0)) {
        fprintf(stderr, "usage: %s start | rows SERVED_DIR FLOOR_DIR ALERTS_FILE RATE WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    int width = 1200, height = 800;
    guint rate = 0;
    if (rows) {
        served_dir = argv[2];
        floor_dir = argv[3];
        gchar* text = NULL;
        if (!g_file_get_contents(argv[4], &text, NULL, NULL)) {
            fprintf(stderr, "cannot read %s\n", argv[4]);
            return 1;
        }
        alerts = g_ptr_array_new();
        for (gchar** line = g_strsplit(text, "\n", -1); *line != NULL; line++)
            if (**line != '\0') g_ptr_array_add(alerts, *line);
        if (alerts->len == 0) return 1;
        rate = (guint)atoi(argv[5]);
        width = atoi(argv[6]);
        height = atoi(argv[7]);
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "floor", serve, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "floor");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), GUINT_TO_POINTER(rate));
    if (rows) {
        webkit_web_view_load_uri(view, "floor://localhost/floor.html");
    } else {
        webkit_web_view_load_html(view,
                                  "<!DOCTYPE html><html><body style=\"margin:0;background:#1a1a2e\">"
                                  "<div style=\"position:fixed;left:1136px;top:150px;width:24px;height:24px;"
                                  "background:#22c55e\"></div></body></html>",
                                  NULL);
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
