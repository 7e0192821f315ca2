/*
 * Runs functions on the default GLib main context and compares thread ids to recognise the UI
 * thread. mark_ui_thread() has to run on that thread first, as the id is a plain unlocked
 * variable.
 */
#include "shell/ui_thread.hpp"

#include <glib.h>

#include <thread>

namespace morvik::shell {

namespace {
std::thread::id g_ui_thread;
}

void mark_ui_thread() { g_ui_thread = std::this_thread::get_id(); }
bool on_ui_thread() { return std::this_thread::get_id() == g_ui_thread; }

void run_on_ui(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  // GLib calls the function at once if the caller already owns the context; the last argument
  // frees the heap copy after the run in either case.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void run_on_ui_now_or_queued(std::function<void()> fn) {
  if (on_ui_thread())
    fn();
  else
    run_on_ui(std::move(fn));
}

}  // namespace morvik::shell
