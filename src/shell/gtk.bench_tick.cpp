// The UI thread's stall, for the benchmarks: with MORVIK_BENCH_UI_TICK=1 in
// the environment a 1 ms timer ticks on the GTK main loop and keeps the
// longest gap between two ticks; the page reads it (and starts a new
// measurement) with the call "bench:ui_stall", answered {"longest_ms": x}.
// Without the variable there is no timer and no such call.
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "shell/shell.hpp"

namespace morvik::shell {

namespace {
gint64 g_last_tick = 0;
gint64 g_longest = 0;
}  // namespace

bool bench_tick_on() {
  static const bool on = [] {
    const char* v = std::getenv("MORVIK_BENCH_UI_TICK");
    return v && std::strcmp(v, "1") == 0;
  }();
  return on;
}

void start_bench_tick() {
  if (!bench_tick_on()) return;
  g_last_tick = g_get_monotonic_time();
  g_timeout_add(1, +[](gpointer) -> gboolean {
    gint64 now = g_get_monotonic_time();
    g_longest = std::max(g_longest, now - g_last_tick);
    g_last_tick = now;
    return G_SOURCE_CONTINUE;
  }, nullptr);
}

std::string take_longest_stall() {
  gint64 now = g_get_monotonic_time();
  gint64 longest = std::max(g_longest, now - g_last_tick);
  g_longest = 0;
  Json answer = Json::object();
  answer["longest_ms"] = static_cast<double>(longest) / 1000.0;
  return dump_compact(answer);
}

}  // namespace morvik::shell
