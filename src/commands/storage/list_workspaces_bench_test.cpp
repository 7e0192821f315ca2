// Timing of list_workspaces with 50 and 500 stored workspaces (the front end
// calls it every 5 s on the UI thread). Disabled in normal test runs; run by
// bench/list_workspaces.sh, which prints its "name: value" lines.
//
// A call is timed as the shell makes it: from the command table to the answer
// text handed to the reply, which keeps the text (the page parses it, not the
// back end).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "commands/composition.hpp"
#include "commands/storage/storage_test_util.hpp"

namespace morvik::storage_test {
namespace {

using testing::call;

Json realistic_workspace(int i) {
  Json w = workspace("ws-" + std::to_string(i));
  w["local_paths"] = Json::array({"/home/nutzer/projekte/a", "/home/nutzer/projekte/b"});
  w["servers"] = Json::parse(R"([{"id":"s1","name":"Prod","host":"10.0.0.1","user":"deploy","key":"/home/u/.ssh/id",
    "port":22,"api_url":"https://api.example","api_token":"token-123456789","paths":["/srv/app"]},
    {"id":"s2","name":"Test","host":"10.0.0.2","user":"deploy","paths":[]}])");
  for (int p = 0; p < 3; ++p)
    w["projects"].push_back({{"id", "p" + std::to_string(p)}, {"name", "Projekt " + std::to_string(p)},
                             {"location", {{"type", "local"}, {"path", "/home/nutzer/projekte/p"}}},
                             {"tech_stack", Json::array({"typescript", "react"})},
                             {"knowledge_generated", true}, {"last_scan", 1700000000000}});
  w["ki"]["provider_config"] = Json::parse(R"({"claude":{"model":"claude-sonnet-4-6","mode":"agent"},
    "openai":{"model":"gpt","mode":"api"}})");
  return w;
}

class KeptAnswer final : public Reply {
 public:
  bool ok = false;
  std::string text;
  void resolve(std::string json) override {
    ok = true;
    text = std::move(json);
  }
  void reject(std::string error) override {
    ok = false;
    text = std::move(error);
  }
};

double median_ms(int rounds, KeptAnswer& last) {
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    auto reply = std::make_shared<KeptAnswer>();
    auto t0 = std::chrono::steady_clock::now();
    bool found = dispatch_command(testing::test_app(), command_table(), "list_workspaces",
                                  std::make_shared<Json>(Json::object()), false, reply);
    auto t1 = std::chrono::steady_clock::now();
    EXPECT_TRUE(found);
    EXPECT_TRUE(reply->ok) << reply->text;
    times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    if (r + 1 == rounds) last = std::move(*reply);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

TEST(StorageBench, DISABLED_ListWorkspaces) {
  StorageHome home;
  int stored = 0;
  for (auto [target, goal_ms] : {std::pair{50, 2.0}, std::pair{500, 10.0}}) {
    for (; stored < target; ++stored) ASSERT_TRUE(call("save_workspace", {{"config", realistic_workspace(stored)}}).ok);
    call("list_workspaces");  // warm the key cache and the page cache
    KeptAnswer last;
    double ms = median_ms(41, last);
    Json listed = parse_json(last.text);
    ASSERT_TRUE(listed.is_array());
    ASSERT_EQ(listed.size(), static_cast<size_t>(target));
    EXPECT_EQ(listed[0]["servers"][0]["api_token"], "token-123456789");
    std::printf("list_workspaces_%d_ms: %.2f\n", target, ms);
    std::printf("list_workspaces_%d_goal_ms: %.0f\n", target, goal_ms);
    std::printf("list_workspaces_%d_ratio: %.2f\n", target, ms / goal_ms);
  }
}

}  // namespace
}  // namespace morvik::storage_test
