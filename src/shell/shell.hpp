// The desktop shell: GTK 3 window "main" with a WebKitGTK web view, the
// app:// scheme serving the embedded front end, the call channel and
// event delivery. GTK is used only in this folder.
//
// Threading: everything here runs on the UI thread (the process's main
// thread), except Reply::resolve/reject and EventSink::deliver, which may be
// called from any thread and hand their work to the UI thread.
#pragma once
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "lib/app.hpp"
#include "lib/call_body.hpp"
#include "lib/command_table.hpp"

namespace morvik::shell {

struct ShellOptions {
  bool automation = false;  // allow WebDriver to drive the window
};

struct Shell {
  App* app = nullptr;
  const CommandTable* commands = nullptr;
  config::AppContext* context = nullptr;
  ShellOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

Shell& the_shell();

// gtk.scheme.cpp
void register_app_scheme(WebKitWebContext* ctx, Shell& shell);
// gtk.call_request.cpp: calls with large bodies, posted by the page to
// app://localhost/call. Returns false when the request is no call (the
// scheme then serves it as a file).
bool handle_call_request(WebKitURISchemeRequest* request, Shell& shell);
// gtk.ipc.cpp
void install_call_channel(WebKitUserContentManager* ucm, Shell& shell);
// Decides one call of the page, whichever way it came: the page's origin, the
// command table or the access table, the arguments; answers through `reply`.
void dispatch_call(Shell& shell, CallParts call, std::shared_ptr<Reply> reply);
std::string carriable_error_text(std::string text);
std::shared_ptr<EventSink> make_event_sink(Shell& shell);
bool is_app_uri(const char* uri);
// fonts.cpp: the installed font families (lower case, each once), and the
// page script that hands them to the page as __MORVIK_FONT_FAMILIES__.
std::vector<std::string> installed_font_families();
std::string font_families_script();
// gtk.bench_tick.cpp: the UI thread's longest stall, for the benchmarks only.
bool bench_tick_on();
void start_bench_tick();
std::string take_longest_stall();
// gtk.navigation.cpp
void install_navigation_policy(WebKitWebView* view, Shell& shell);
// gtk.window.cpp
// Call before any thread starts (it sets the environment the web process inherits).
void prefer_cpu_painting();
bool create_main_window(Shell& shell);
void setup_main_window(Shell& shell);
void focus_main_window(Shell& shell);
const std::string& setup_failure();
// run.cpp
// run.hpp: run()

}  // namespace morvik::shell
