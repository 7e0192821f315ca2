// A bare WebKitGTK window: the baseline of the start-up and call benchmarks.
//   bare_webview            shows an empty page and prints "painted: <epoch ms>"
//                           once it has painted its first frames (two animation
//                           frames after load), as the page's own clock reads it.
//   bare_webview SCRIPT     also registers a script message handler "morvik"
//                           with reply that answers null at once, and runs SCRIPT
//                           in the page: a function body that calls
//                           done(value); prints "result: <value as JSON>".
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static void on_title(GObject* view, GParamSpec* pspec, gpointer data) {
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (title && (strncmp(title, "painted:", 8) == 0 || strncmp(title, "result:", 7) == 0)) {
    printf("%s\n", title);
    fflush(stdout);
  }
}

static gboolean on_call(WebKitUserContentManager* ucm, JSCValue* message, WebKitScriptMessageReply* reply,
                        gpointer data) {
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(message));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  GtkWidget* view;
  GString* page = g_string_new(
      "<!doctype html><html><body><script>"
      "requestAnimationFrame(() => requestAnimationFrame(() => {"
      "document.title = 'painted: ' + (performance.timeOrigin + performance.now());");
  if (argc > 1) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-with-reply-received::morvik", G_CALLBACK(on_call), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "morvik", NULL);
    view = webkit_web_view_new_with_user_content_manager(ucm);
    g_string_append_printf(page,
                           "const done = (v) => { document.title = 'result: ' + JSON.stringify(v); };"
                           "(function (done) { %s })(done);",
                           argv[1]);
  } else {
    view = webkit_web_view_new();
  }
  g_string_append(page, "}));</script></body></html>");
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page->str, "about:blank");
  g_string_free(page, TRUE);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
