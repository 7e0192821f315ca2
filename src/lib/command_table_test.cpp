#include "lib/command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/context_thread.hpp"
#include "support/run_command.hpp"

namespace morvik {
namespace {

Outcome ok_body(App&, const Args&) { return Outcome::success("ok"); }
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
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto fast = testing::call_in(testing::test_app(), table, "sleep_command", Json{{"ms", 10}});
  {
    std::lock_guard l(m);
    order.push_back(fast.value.get<uint64_t>());
  }
  slow.join();
  EXPECT_EQ(order, (std::vector<uint64_t>{10, 300}));
}

TEST(ContextThreadTest, RunsOnAThreadWithAnEightMebibyteStack) {
  size_t seen = 0;
  std::thread::id id;
  std::string error;
  ASSERT_TRUE(run_on_sized_thread("app-context", kContextThreadStack, [&] {
    seen = current_thread_stack_size();
    id = std::this_thread::get_id();
  }, error));
  EXPECT_EQ(seen, 8u * 1024u * 1024u);
  EXPECT_NE(id, std::this_thread::get_id());
}

TEST(EventTest, NamesAreCheckedAndInvalidOnesSendNothing) {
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
  EXPECT_EQ(sink->got.size(), 4u);
  app.emit("bytes", Json(std::string("a\xff" "b")));
  EXPECT_EQ(sink->got.back().second, "\"a\xef\xbf\xbd" "b\"");
}

}  // namespace
}  // namespace morvik
