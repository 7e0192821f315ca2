/*
 * Exercises command dispatch, the sized thread and event names through their public functions.
 * Small command bodies go into a local table, and calls are made either through the call_in
 * helper, which hands back the answer, or through dispatch_command_queued with a LogReply. For
 * queued calls, LogReply and LogEvents write into one PageLog, so the relative order of answers
 * and events can be compared as a list of lines. The entries text is shared by all cases in the
 * process, which makes the order of those cases matter.
 */
#include "lib/command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "lib/context_thread.hpp"
#include "support/run_command.hpp"

namespace morvik {
namespace {

Outcome ok_body(App&, const Args&) { return Outcome::success("ok"); }
// Needs the ms argument although its kind is optional: the value is dereferenced without a check,
// so each call in these tests passes it.
Outcome sleepy(App&, const Args& a) {
  std::this_thread::sleep_for(std::chrono::milliseconds(*a.opt_u64("ms")));
  return Outcome::success(a.opt_u64("ms").value());
}
Outcome fails(App&, const Args&) { return Outcome::failure("Fehler mit \"Zitat\"\nund Zeilenumbruch"); }

CommandTable make_table() {
  CommandTable t;
  t.add({"list_workspaces", CommandKind::Sync, CommandContext::None, {}, ok_body});
  t.add({"sleep_command", CommandKind::Async, CommandContext::None, {{"ms", ArgKind::OptU64}}, sleepy});
  t.add({"failing_command", CommandKind::Sync, CommandContext::None, {}, fails});
  t.add({"async_with_key", CommandKind::Async, CommandContext::None, {{"key", ArgKind::Text}}, ok_body});
  return t;
}

TEST(CommandTableTest, NamesMatchExactly) {
  auto table = make_table();
  // The 8 bytes of list_wor and the 24 of list_workspaces_extra_xy lie just outside the callable
  // lengths. The changed capital, the trailing blank and the missing last letter have permitted
  // lengths, so they reach the comparison itself and must fail there.
  struct {
    const char* name;
    bool taken;
  } cases[] = {
      {"list_workspaces", true},   {"List_workspaces", false}, {"list_workspaces ", false},
      {"list_workspace", false},   {"", false},                {"list_wor", false},
      {"list_workspaces_extra_xy", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = testing::call_in(testing::test_app(), table, c.name, Json::object());
    EXPECT_EQ(a.found, c.taken);
    if (!c.taken) {
      EXPECT_EQ(a.error, std::string("Command ") + c.name + " not found");
    }
  }
}

TEST(CommandTableTest, ErrorTextReachesTheCallerUnchanged) {
  auto table = make_table();
  auto a = testing::call_in(testing::test_app(), table, "failing_command", Json::object());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "Fehler mit \"Zitat\"\nund Zeilenumbruch");
}

TEST(CommandTableTest, AsyncMissingKeyStillAnswers) {
  auto table = make_table();
  // The key is checked in run_command, after the call has been handed to the runtime, so the
  // refusal has to come back through the reply and not through the return value of dispatch.
  auto a = testing::call_in(testing::test_app(), table, "async_with_key", Json::object());
  EXPECT_EQ(a.error, "invalid args `key` for command `async_with_key`: command async_with_key missing required key key");
}

TEST(CommandTableTest, AsyncCallsAnswerInFinishOrder) {
  auto table = make_table();
  std::vector<uint64_t> order;
  std::mutex m;
  std::thread slow([&] {
    auto a = testing::call_in(testing::test_app(), table, "sleep_command", Json{{"ms", 300}});
    std::lock_guard l(m);
    order.push_back(a.value.get<uint64_t>());
  });
  // Gives the slow call time to start first. It then sleeps 300 ms against 10 ms for the fast one,
  // so the later call finishes first and the expected order is 10, 300.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto fast = testing::call_in(testing::test_app(), table, "sleep_command", Json{{"ms", 10}});
  {
    std::lock_guard l(m);
    order.push_back(fast.value.get<uint64_t>());
  }
  slow.join();
  EXPECT_EQ(order, (std::vector<uint64_t>{10, 300}));
}

// One log of what reaches the page, in the order the shell hands it to the UI
// thread (answers and events travel the same first-in first-out way there).
struct PageLog {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> lines;
  // Counts answers and errors but not events, so a waiter can ask for a number of finished calls
  // without knowing how many events they send.
  size_t answers = 0;

  void add(std::string line, bool answer) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
    if (answer) ++answers;
    cv.notify_all();
  }
  std::vector<std::string> wait_for_answers(size_t n) {
    std::unique_lock lock(mutex);
    // The predicate is tested under the mutex before sleeping, so answers that arrived before the
    // wait began are not missed.
    cv.wait(lock, [&] { return answers >= n; });
    return lines;
  }
};

class LogReply final : public Reply {
 public:
  explicit LogReply(PageLog& log) : log_(log) {}
  void resolve(std::string json) override { log_.add("answer " + json, true); }
  void reject(std::string text) override { log_.add("error " + text, true); }

 private:
  PageLog& log_;
};

class LogEvents final : public EventSink {
 public:
  explicit LogEvents(PageLog& log) : log_(log) {}
  void deliver(std::string name, std::string payload) override { log_.add("event " + name + " " + payload, false); }

 private:
  PageLog& log_;
};

struct Entries {
  std::mutex mutex;
  std::string text;
};

// One instance for the whole process, not cleared between cases: the second case appends x and the
// third appends y, which is why the third expects to read xy.
Entries& entries() {
  static Entries e;
  return e;
}

Outcome emit_then_answer(App& app, const Args& a) {
  // The event is sent before the body has returned its answer, so without the hold in the queued
  // dispatch it could reach the log first.
  app.emit("probe:sent", Json(a.text("key")));
  return Outcome::success(a.text("key"));
}
// Takes its time before it adds its key, so a later call that did not wait
// for it would not see the key.
Outcome slow_append(App&, const Args& a) {
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  std::lock_guard lock(entries().mutex);
  entries().text += a.text("key");
  return Outcome::success(a.text("key"));
}
Outcome read_entries(App&, const Args&) {
  std::lock_guard lock(entries().mutex);
  return Outcome::success("seen " + entries().text);
}

TEST(CommandTableTest, QueuedCallsKeepTheOrderOfAnswersAndEvents) {
  CommandTable table;
  table.add({"emit_then_answer", CommandKind::Sync, CommandContext::None, {{"key", ArgKind::Text}}, emit_then_answer});
  table.add({"slow_append_entry", CommandKind::Sync, CommandContext::None, {{"key", ArgKind::Text}}, slow_append});
  table.add({"read_entries_now", CommandKind::Sync, CommandContext::None, {}, read_entries});
  table.add({"failing_command", CommandKind::Sync, CommandContext::None, {}, fails});
  struct Call {
    const char* name;
    const char* key;
  };
  const struct {
    const char* label;
    std::vector<Call> calls;
    std::vector<std::string> page;
  } cases[] = {
      {"an event sent while its command runs follows the command's answer",
       {{"emit_then_answer", "a"}},
       {"answer \"a\"", "event probe:sent \"a\""}},
      {"a call sees the work of every earlier call",
       {{"slow_append_entry", "x"}, {"read_entries_now", nullptr}},
       {"answer \"x\"", "answer \"seen x\""}},
      {"answers and events in call order, a failure among them",
       {{"emit_then_answer", "a"},
        {"slow_append_entry", "y"},
        {"failing_command", nullptr},
        {"emit_then_answer", "b"},
        {"read_entries_now", nullptr}},
       {"answer \"a\"", "event probe:sent \"a\"", "answer \"y\"", "error Fehler mit \"Zitat\"\nund Zeilenumbruch",
        "answer \"b\"", "event probe:sent \"b\"", "answer \"seen xy\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    App app;
    // Declared after app and so destroyed before it, while the sink and the replies hold
    // references to it. Queued work that writes here has to be finished before the loop body ends.
    PageLog log;
    app.set_event_sink(std::make_shared<LogEvents>(log));
    for (const auto& call : c.calls) {
      auto args = std::make_shared<Json>(Json::object());
      // A null key leaves the object empty, for commands that declare no argument.
      if (call.key) (*args)["key"] = call.key;
      ASSERT_TRUE(dispatch_command_queued(app, table, call.name, args, false, std::make_shared<LogReply>(log)));
    }
    auto lines = log.wait_for_answers(c.calls.size());
    // Events of the last command are handed on right after its answer.
    std::promise<void> drained;
    // The ordered queue runs one task at a time, so this marker starts after the last command's
    // task has ended, including the release of its held events. Comparing right after the last
    // answer could miss a trailing event.
    app.runtime().post_ordered([&] { drained.set_value(); });
    drained.get_future().wait();
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.lines, c.page);
  }
}

TEST(ContextThreadTest, RunsOnAThreadWithAnEightMebibyteStack) {
  size_t seen = 0;
  std::thread::id id;
  std::string error;
  // The call returns after joining the thread, so seen and id can be read below without a lock.
  ASSERT_TRUE(run_on_sized_thread("app-context", kContextThreadStack, [&] {
    seen = current_thread_stack_size();
    id = std::this_thread::get_id();
  }, error));
  EXPECT_EQ(seen, 8u * 1024u * 1024u);
  EXPECT_NE(id, std::this_thread::get_id());
}

TEST(EventTest, NamesAreCheckedAndInvalidOnesSendNothing) {
  // Keeps its list without a lock, and the test reads it straight after emit without waiting for
  // another thread.
  struct Sink : EventSink {
    std::vector<std::pair<std::string, std::string>> got;
    void deliver(std::string n, std::string p) override { got.emplace_back(n, p); }
  };
  App app;
  auto sink = std::make_shared<Sink>();
  app.set_event_sink(sink);
  struct {
    const char* name;
    bool ok;
  } cases[] = {{"shell:stdout", true}, {"ssh_shell:exit", true}, {"a-b/c", true}, {"grüße", true},
               {"has blank", false}, {"semi;colon", false}, {"quote\"", false}};
  for (auto& c : cases) EXPECT_EQ(app.emit(c.name, Json("x")), c.ok) << c.name;
  // Four of the seven names are valid, among them one with non-ASCII letters; a refused name must
  // leave no entry.
  EXPECT_EQ(sink->got.size(), 4u);
  // The byte 0xff is not valid UTF-8 and must arrive as U+FFFD, the bytes ef bf bd. The literal is
  // split because b is a hex digit and would otherwise be read as part of the escape.
  app.emit("bytes", Json(std::string("a\xff" "b")));
  EXPECT_EQ(sink->got.back().second, "\"a\xef\xbf\xbd" "b\"");
}

}  // namespace
}  // namespace morvik
