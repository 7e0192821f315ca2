// The command table: every back-end command the front end can call by name,
// declared as data (name, thread, context, argument keys) with its body.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/args.hpp"
#include "lib/outcome.hpp"

namespace morvik {

enum class CommandKind { Sync, Async };
enum class CommandContext { None, App };

using CommandBody = Outcome (*)(App& app, const Args& args);

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  CommandContext context;
  std::vector<KeySpec> keys;
  CommandBody body;
};

// The answer channel of one call. Exactly one of resolve/reject is called,
// once, from the thread that ran the command; implementations carry the
// answer to the page themselves.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(std::string json) = 0;
  virtual void reject(std::string text) = 0;
};

class CommandTable {
 public:
  void add(CommandEntry entry);
  // Exact, byte-for-byte, case-sensitive match; nullptr when not held.
  const CommandEntry* find(std::string_view name) const;
  const std::vector<CommandEntry>& entries() const { return entries_; }

 private:
  std::vector<CommandEntry> entries_;
};

// Handles one call. Returns false, without answering, when the name is not
// in the table; the caller then fails the call with command_not_found().
// Synchronous commands run here, on the calling (UI) thread, and are answered
// before it returns; asynchronous ones are handed to the task runtime.
bool dispatch_command(App& app, const CommandTable& table, std::string_view name, std::shared_ptr<Json> args,
                      bool binary, std::shared_ptr<Reply> reply);

// As dispatch_command, but nothing runs on the calling thread, so a caller
// that must stay responsive (the window's UI thread) never waits for a disk
// or a process: each call goes into the runtime's ordered queue, where
// synchronous commands run one at a time in the order of the calls, and an
// asynchronous one is handed to the task runtime when its turn comes (so it
// starts after every earlier call has been answered). Answers arrive through
// the reply from the queue's or the runtime's thread. Events sent while a
// synchronous command runs are handed on after its answer, as they were
// while such commands ran on the UI thread.
bool dispatch_command_queued(App& app, const CommandTable& table, std::string_view name, std::shared_ptr<Json> args,
                             bool binary, std::shared_ptr<Reply> reply);

std::string command_not_found(std::string_view name);

// Runs one entry to its outcome on the current thread (argument reading
// included). Used by dispatch and by tests.
Outcome run_command(App& app, const CommandEntry& entry, const Json* args, bool binary);

}  // namespace morvik
