/*
 * Looks commands up by name and turns each accepted call into one answer on its Reply. Both
 * dispatch functions go through find_callable, then run_command reads the arguments and calls the
 * body, and answer passes the Outcome on. They differ in the thread: direct dispatch runs a
 * synchronous command at once, while the queued one puts it behind earlier calls and holds events
 * back until it is answered.
 */
#include "lib/command_table.hpp"

namespace morvik {

void CommandTable::add(CommandEntry entry) { entries_.push_back(std::move(entry)); }

// The pointer aims into entries_, and posted tasks keep it, so an add after dispatch has begun
// could move the entries from under them.
const CommandEntry* CommandTable::find(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.name.size() == name.size() && e.name == name) return &e;
  return nullptr;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

Outcome run_command(App& app, const CommandEntry& entry, const Json* args, bool binary) {
  Args values;
  if (auto failure = read_args(entry.name, entry.keys, ArgPayload{args, binary}, values))
    return Outcome::failure(std::move(*failure));
  try {
    return entry.body(app, values);
  } catch (const std::exception& e) {
    // A body that throws is a fault of the program; the page still gets one answer.
    return Outcome::failure(e.what());
  }
}

namespace {

void answer(Reply& reply, Outcome outcome) {
  if (outcome.ok)
    reply.resolve(outcome.answer_text ? std::move(*outcome.answer_text) : dump_compact(outcome.value));
  else
    reply.reject(std::move(outcome.error));
}

// Events sent while a command runs wait for its answer.
struct EventHold {
  explicit EventHold(App& app) : app(app) { app.hold_events(); }
  ~EventHold() { app.release_events(); }
  EventHold(const EventHold&) = delete;
  EventHold& operator=(const EventHold&) = delete;
  App& app;
};

const CommandEntry* find_callable(const CommandTable& table, std::string_view name) {
  // Names outside 9 to 23 bytes are refused before the search, so a command added under an 8-byte
  // name would sit in the table but could not be called.
  if (name.size() < 9 || name.size() > 23) return nullptr;
  return table.find(name);
}

}  // namespace

bool dispatch_command(App& app, const CommandTable& table, std::string_view name, std::shared_ptr<Json> args,
                      bool binary, std::shared_ptr<Reply> reply) {
  const CommandEntry* entry = find_callable(table, name);
  if (!entry) return false;
  if (entry->kind == CommandKind::Sync) {
    answer(*reply, run_command(app, *entry, args.get(), binary));
    return true;
  }
  app.runtime().post_blocking([&app, entry, args = std::move(args), binary, reply = std::move(reply)] {
    answer(*reply, run_command(app, *entry, args.get(), binary));
  });
  return true;
}

bool dispatch_command_queued(App& app, const CommandTable& table, std::string_view name, std::shared_ptr<Json> args,
                             bool binary, std::shared_ptr<Reply> reply) {
  const CommandEntry* entry = find_callable(table, name);
  if (!entry) return false;
  app.runtime().post_ordered([&app, entry, args = std::move(args), binary, reply = std::move(reply)]() mutable {
    if (entry->kind == CommandKind::Sync) {
      // Destroyed at the return below, after answer has run, so the held events are released
      // behind the answer.
      EventHold hold(app);
      answer(*reply, run_command(app, *entry, args.get(), binary));
      return;
    }
    app.runtime().post_blocking([&app, entry, args = std::move(args), binary, reply = std::move(reply)] {
      answer(*reply, run_command(app, *entry, args.get(), binary));
    });
  });
  return true;
}

}  // namespace morvik
