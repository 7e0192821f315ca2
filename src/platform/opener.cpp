/*
 * Splits the configured command into words, appends the target as the last one and spawns the
 * result directly, with no shell in between. A detached thread waits for the child, so the caller
 * learns only whether the start worked.
 */
#include "platform/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fcntl.h>
#include <thread>

#include "platform/atomic_file.hpp"
#include "platform/settings.hpp"

extern char** environ;

namespace morvik::platform {

std::vector<std::string> split_command_words(const std::string& text) {
  std::vector<std::string> words;
  std::string cur;
  bool in_word = false;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        cur += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      // Set at the opening quote, so a quoted empty text still counts: `a "" b` gives three words.
      // An unclosed quote runs to the end.
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(cur);
      cur.clear();
      in_word = false;
    } else {
      cur += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(cur);
  return words;
}

std::string open_with_system(const std::string& target) {
  auto words = split_command_words(setting("opener", "gio open"));
  if (words.empty()) return "no opener configured";
  words.push_back(target);
  std::vector<char*> argv;
  // These pointers lead into `words`, which must stay unchanged until the spawn has returned.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return os_error_text(rc);
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();  // reap it when it ends
  return {};
}

}  // namespace morvik::platform
