// Start-up of the program: single-instance guard, managed states, command
// table, application context (on its own 8 MiB thread), window "main" and
// the event loop. Exit code 0 for a normal end or a handed-over second start,
// 101 for a fatal start-up failure.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "commands/composition.hpp"
#include "lib/context_thread.hpp"
#include "shell/run.hpp"
#include "platform/private_files.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/ui_thread.hpp"

namespace morvik::shell {

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  _exit(101);
}

constexpr auto kQueuedCallsGrace = std::chrono::seconds(5);

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);  // child processes and runtime threads are not torn down
}

}  // namespace

Shell& the_shell() {
  static Shell shell;
  return shell;
}

void run(int argc, char** argv, const EmbeddedResources& resources) {
  // Before any thread exists: the web process inherits the environment.
  prefer_cpu_painting();
  Shell& shell = the_shell();
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) shell.options.automation = true;
  mark_ui_thread();

  // 1. Single instance: a later copy hands over and ends here with 0.
  std::string error;
  auto role = claim_single_instance(
      "com.morvik.desktop", argc, argv,
      [](std::vector<std::string>, std::string) { focus_main_window(the_shell()); }, error);
  if (role == InstanceRole::HandedOver) end_process(0);
  if (role == InstanceRole::Failed) fatal("Fehler beim Starten von Morvik Desktop: " + error);

  // What an earlier version or another program left readable to others in
  // the program's own folders becomes the user's alone.
  platform::tighten_private_folders();

  // 2. Managed states, then the command handler.
  static App app;
  shell.app = &app;
  if (!register_managed_states(app.states()))
    fatal("Fehler beim Starten von Morvik Desktop: state type registered twice");
  shell.commands = &command_table();

  // 3. The application context, built on its own thread with an 8 MiB stack.
  static config::AppContext context;
  bool built = false;
  std::string build_error;
  if (!run_on_sized_thread(
          "app-context", kContextThreadStack,
          [&] {
            try {
              context = config::build_app_context(resources.assets, resources.default_icon_png,
                                                  resources.window_icon_png);
              built = true;
            } catch (const std::exception& e) {
              build_error = e.what();
            }
          },
          error))
    fatal(error);
  if (!built) {
    std::fprintf(stderr, "%s\n", build_error.c_str());
    fatal("failed to create the application context");
  }
  shell.context = &context;

  // 4. The application: window "main" and the setup step, then the event loop.
  if (!gtk_init_check(&argc, &argv)) fatal("Fehler beim Starten von Morvik Desktop: cannot open display");
  app.set_event_sink(make_event_sink(shell));
  create_main_window(shell);
  start_bench_tick();
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer) -> gboolean {
        setup_main_window(the_shell());
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  if (setup_failure().empty()) gtk_main();
  if (!setup_failure().empty()) fatal(setup_failure());
  // Calls the page made before the window went (a save among them) still run
  // to their end; their answers have nobody to reach. Bounded, so that a
  // command that does not end cannot keep the process.
  app.runtime().wait_ordered_idle(kQueuedCallsGrace);
  end_process(0);
}

}  // namespace morvik::shell
