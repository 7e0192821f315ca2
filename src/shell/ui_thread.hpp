// The UI thread is the process's main thread once the event loop runs. Work
// for it from other threads is queued with run_on_ui(); items queued from one
// thread run in the order queued.
#pragma once
#include <functional>

namespace morvik::shell {

void mark_ui_thread();
bool on_ui_thread();
void run_on_ui(std::function<void()> fn);
// Runs fn at once when called on the UI thread, else queues it there.
void run_on_ui_now_or_queued(std::function<void()> fn);

}  // namespace morvik::shell
