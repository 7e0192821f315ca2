// Crash safety: a forked child saves a workspace and its chat over and over
// and is killed with SIGKILL at a random moment; afterwards each file holds
// one complete version, never a mix or a cut-off text.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

#include "commands/storage/storage_test_util.hpp"

namespace morvik::storage_test {
namespace {

using testing::call;
using testing::read_text;

constexpr int kVersions = 5;

// Versions of different sizes, so a cut-off or mixed file cannot pass for a whole one.
Json workspace_version(int k) {
  Json w = workspace("crash");
  for (int i = 0; i < (k + 1) * 40; ++i) w["local_paths"].push_back("/projekte/version-" + std::to_string(k) + "/" + std::to_string(i));
  return w;
}

Json chat_version(int k) {
  Json list = Json::array();
  for (int i = 0; i < (k + 1) * 12; ++i)
    list.push_back(message(std::to_string(i), i % 2 ? "assistant" : "user", "Nachricht " + std::to_string(k) + "/" + std::to_string(i), 1700000000000 + i));
  return list;
}

// The child: saves the versions in turn until it is killed. After the first
// round it writes one byte to `ready_fd`. It never returns into the test runner.
[[noreturn]] void save_until_killed(int ready_fd, const std::vector<Json>& workspaces, const std::vector<Json>& chats) {
  for (uint64_t i = 0;; ++i) {
    int k = static_cast<int>(i % kVersions);
    auto saved = call("save_workspace", {{"config", workspaces[k]}});
    if (saved.ok) saved = call("save_chat", {{"workspace", "crash"}, {"messages", chats[k]}});
    if (!saved.ok) {
      std::fprintf(stderr, "save failed: %s\n", saved.error.c_str());
      _exit(2);
    }
    if (i == 0 && ::write(ready_fd, "r", 1) != 1) _exit(4);
  }
}

TEST(StorageCrash, KilledSavesLeaveOldOrNewFiles) {
  StorageHome home;
  std::set<std::string> ws_texts, chat_texts;
  for (int k = 0; k < kVersions; ++k) {
    ASSERT_TRUE(call("save_workspace", {{"config", workspace_version(k)}}).ok);
    ASSERT_TRUE(call("save_chat", {{"workspace", "crash"}, {"messages", chat_version(k)}}).ok);
    ws_texts.insert(read_text(home.ws_file("crash")));
    chat_texts.insert(read_text(home.chats("crash") / "current.json"));
  }
  ASSERT_EQ(ws_texts.size(), static_cast<size_t>(kVersions));

  std::vector<Json> workspaces, chats;
  for (int k = 0; k < kVersions; ++k) workspaces.push_back(workspace_version(k)), chats.push_back(chat_version(k));
  std::random_device rd;
  const unsigned seed = rd();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::uniform_int_distribution<int> delay_us(0, 4000);
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      // A new thread gets fresh temporary-file names; the forking thread's
      // generator state is the same in every child.
      std::thread saver([&] { save_until_killed(fds[1], workspaces, chats); });
      saver.join();
      _exit(5);
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    bool ready = ::poll(&p, 1, 20000) == 1 && (p.revents & POLLIN);
    char byte = 0;
    ready = ready && ::read(fds[0], &byte, 1) == 1;
    ::close(fds[0]);
    if (ready) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(ready) << "the saving child did not start (status " << status << ")";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended by itself: " << status;

    ASSERT_EQ(ws_texts.count(read_text(home.ws_file("crash"))), 1u) << "round " << round;
    ASSERT_EQ(chat_texts.count(read_text(home.chats("crash") / "current.json")), 1u) << "round " << round;
  }
  auto got = call("get_workspace", {{"name", "crash"}});
  EXPECT_TRUE(got.ok) << got.error;
  EXPECT_TRUE(call("load_chat", {{"workspace", "crash"}}).ok);
}

}  // namespace
}  // namespace morvik::storage_test
