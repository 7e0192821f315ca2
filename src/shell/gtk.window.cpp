// Window "main": a GTK window holding the web view, created from the
// configuration; its icon (setup step) and the focus on a second start.
#include <gdk/gdk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "lib/plugin_ops.hpp"
#include "platform/folders.hpp"
#include "platform/png.hpp"
#include "shell/shell.hpp"

namespace morvik::shell {

namespace {

GdkPixbuf* decode_png(std::string_view bytes, std::string& error) {
  auto* image = new platform::RgbaImage();
  if (!platform::decode_png_rgba(bytes, *image, error)) {
    delete image;
    return nullptr;
  }
  return gdk_pixbuf_new_from_data(
      image->pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image->width),
      static_cast<int>(image->height), static_cast<int>(image->width * 4),
      [](guchar*, gpointer p) { delete static_cast<platform::RgbaImage*>(p); }, image);
}

WebKitWebView* create_view_for_automation(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "morvik-desktop");
  webkit_application_info_set_version(info, 0, 2, 11);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_view_for_automation), data);
}

void destroy_main_window(Shell* shell) {
  if (GtkWidget* window = shell->window) {
    shell->window = nullptr;
    gtk_widget_destroy(window);
  }
}

void on_view_close(WebKitWebView*, gpointer data) { destroy_main_window(static_cast<Shell*>(data)); }

// Closing the window first lets the page finish its last saves: the shell runs
// the page's close handlers (window.__morvikCloseRequested, installed by the
// front end's platform adapter) and keeps the window until the promise they
// return settles, that is until their calls are answered. A page that has not
// settled within the grace time is closed anyway. The web view's own try-close
// is not used for this: it closes a page that has not answered within 50 ms,
// before the calls of its beforeunload handlers have arrived, and the program
// then ends without them.
constexpr guint kCloseGraceMs = 3000;
constexpr std::string_view kCloseScript =
    "if (typeof window.__morvikCloseRequested === 'function') await window.__morvikCloseRequested();";

void on_close_handlers_settled(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);  // a failing handler does not keep the window
  destroy_main_window(static_cast<Shell*>(data));
}

gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static bool closing = false;
  auto* shell = static_cast<Shell*>(data);
  if (!shell->view || closing) return FALSE;
  if (!is_app_uri(webkit_web_view_get_uri(shell->view))) return FALSE;  // no page of ours to ask
  closing = true;
  g_timeout_add(kCloseGraceMs, +[](gpointer d) -> gboolean {
    destroy_main_window(static_cast<Shell*>(d));
    return G_SOURCE_REMOVE;
  }, shell);
  webkit_web_view_call_async_javascript_function(shell->view, kCloseScript.data(),
                                                 static_cast<gssize>(kCloseScript.size()), nullptr, nullptr,
                                                 nullptr, nullptr, on_close_handlers_settled, shell);
  return TRUE;
}

// Files dropped on the window reach the page as the event "drag-drop"
// ({paths, position}); the web view then handles the drop as usual.
bool g_drop_pending = false;

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer) {
  g_drop_pending = true;
  return FALSE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint,
                           gpointer user) {
  if (!g_drop_pending) return;  // data asked for while hovering
  g_drop_pending = false;
  auto* shell = static_cast<Shell*>(user);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  Json paths = Json::array();
  for (gchar** u = uris; *u; ++u) {
    if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.push_back(std::string(file));
      g_free(file);
    }
  }
  g_strfreev(uris);
  if (!paths.empty()) shell->app->emit("drag-drop", Json{{"paths", paths}, {"position", Json{{"x", x}, {"y", y}}}});
}

/** Turns off one of the web view's features by its identifier; an unknown one is left alone. */
void disable_feature(WebKitSettings* settings, const char* identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

std::string data_dir_for_view() {
  if (auto d = platform::app_data_dir()) return (*d / "webview").string();
  return ".morvik-webview";
}

std::string cache_dir_for_view() {
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c == '/') return std::string(c) + "/com.morvik.desktop";
  if (auto h = platform::home_dir()) return (*h / ".cache" / "com.morvik.desktop").string();
  return ".morvik-cache";
}

}  // namespace

void prefer_cpu_painting() {
  // The web view paints its layers with Skia on the CPU: the page is flat
  // panels and text, and GPU painting kept about 90 MiB of shader programs and
  // GPU caches in the web process while idle. Compositing stays on. A value
  // set in the environment (e.g. 0) is left as it is.
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

bool create_main_window(Shell& shell) {
  const config::WindowConfig& wc = shell.context->config.windows.front();

  std::string default_error;
  if (GdkPixbuf* icon = decode_png(shell.context->default_icon_png, default_error)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  std::string data_dir = data_dir_for_view(), cache_dir = cache_dir_for_view();
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                 "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);
  register_app_scheme(ctx, shell);
  if (shell.options.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  install_call_channel(ucm, shell);

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                            "is-controlled-by-automation", shell.options.automation ? TRUE : FALSE,
                                            nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Scroll areas scroll on the page's own thread: with threaded scrolling every
  // scrollable panel of the layout became a compositing layer with tiles of its
  // own, kept in the web process even while nothing moves.
  disable_feature(settings, "AsyncOverflowScrolling");
  install_navigation_policy(shell.view, shell);
  // Requests to the loopback host are exempt from the cross-origin check, so
  // local services that send no CORS headers answer the page. The page adds
  // the outside origins of its settings later (plugin:cors|allow_origins);
  // nothing else is.
  std::vector<const gchar*> loopback;
  for (const auto& p : loopback_cors_patterns()) loopback.push_back(p.c_str());
  loopback.push_back(nullptr);
  webkit_web_view_set_cors_allowlist(shell.view, loopback.data());
  g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), &shell);
  if (shell.context->config.windows.front().drag_drop_enabled) {
    g_signal_connect(shell.view, "drag-drop", G_CALLBACK(on_drag_drop), &shell);
    g_signal_connect(shell.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &shell);
  }

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(shell.window), wc.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(shell.window), static_cast<int>(wc.width), static_cast<int>(wc.height));
  gtk_window_set_resizable(GTK_WINDOW(shell.window), wc.resizable);
  gtk_window_set_role(GTK_WINDOW(shell.window), wc.label.c_str());
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_window_delete), &shell);
  g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

#ifdef MORVIK_DEV_SERVER
  std::string start = shell.context->config.build.dev_url;
#else
  std::string start = std::string(config::kOrigin) + "/" + wc.url;
#endif
  webkit_web_view_load_uri(shell.view, start.c_str());
  gtk_widget_show_all(shell.window);
  return true;
}

namespace {
std::string g_fatal;  // set by the setup step; reported once the event loop has ended
}

void setup_main_window(Shell& shell) {
  if (!shell.window) return;
  std::string error;
  GdkPixbuf* icon = decode_png(shell.context->window_icon_png, error);
  if (!icon) {
    // Fatal: the window goes first, then the process ends with 101.
    g_fatal = "Icon laden fehlgeschlagen: " + error;
    GtkWidget* window = shell.window;
    shell.window = nullptr;
    gtk_widget_destroy(window);
    if (gtk_main_level() > 0) gtk_main_quit();
    return;
  }
  gtk_window_set_icon(GTK_WINDOW(shell.window), icon);  // a failure leaves the old icon
  g_object_unref(icon);
}

const std::string& setup_failure() { return g_fatal; }

void focus_main_window(Shell& shell) {
  if (!shell.window) return;
  GdkWindow* gdk = gtk_widget_get_window(shell.window);
  if (gdk) gdk_window_focus(gdk, GDK_CURRENT_TIME);
  gtk_window_deiconify(GTK_WINDOW(shell.window));
}

}  // namespace morvik::shell
