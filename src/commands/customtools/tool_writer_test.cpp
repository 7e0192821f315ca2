// A tool's creation stopped by a crash at each of its steps (a forked child
// killed there), then listed through the real command table: the tool is
// there whole or not at all, and what the crash left is gone after the first
// listing.
#include "commands/customtools/tool_writer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

#include "support/run_command.hpp"
#include "support/temp_home.hpp"

namespace morvik::customtools {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::read_text;
using testing::write_text;

std::string manifest(const std::string& script, const std::string& name = "werkzeug") {
  return Json{{"name", name}, {"description", "d"}, {"parameters", nullptr}, {"script", script}}.dump();
}

// Runs `work` in a child process and answers whether the child was killed.
template <typename Work>
bool killed_in_child(Work work) {
  pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Every path below the folder, relative to it.
std::set<std::string> everything_in(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) out.insert(fs::relative(e.path(), dir));
  return out;
}

class ToolWriter : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path tools_dir() const { return tools_in(home); }
  static fs::path tools_in(const testing::TempHome& h) { return h.data_home() / "morvik" / "custom-tools"; }
  // The listed tools as name -> script text ("" when the script is missing).
  std::map<std::string, std::string> listed() { return listed_in(tools_dir()); }
  static std::map<std::string, std::string> listed_in(const fs::path& tools) {
    auto a = call("list_custom_tools");
    EXPECT_TRUE(a.ok) << a.error;
    std::map<std::string, std::string> out;
    for (const auto& m : a.value) {
      fs::path script = tools / m["name"].get<std::string>() / m["script"].get<std::string>();
      out[m["name"]] = fs::exists(script) ? read_text(script) : "";
    }
    return out;
  }
};

TEST_F(ToolWriter, ACrashAtAnyStepLeavesTheToolWholeOrAbsent) {
  const ToolFiles fresh{manifest("neu.sh"), "neu.sh", "echo neu\n"};
  struct {
    const char* step;
    bool existed;
    std::map<std::string, std::string> tools;
    std::set<std::string> files;
  } cases[] = {
      {"folder", false, {}, {}},
      {"script", false, {}, {}},
      {"manifest", false, {}, {}},
      {"renamed", false, {{"werkzeug", "echo neu\n"}}, {"werkzeug", "werkzeug/neu.sh", "werkzeug/tool.json"}},
      {"script", true, {{"werkzeug", "echo alt\n"}}, {"werkzeug", "werkzeug/alt.sh", "werkzeug/neu.sh", "werkzeug/tool.json"}},
      {"manifest", true, {{"werkzeug", "echo neu\n"}}, {"werkzeug", "werkzeug/alt.sh", "werkzeug/neu.sh", "werkzeug/tool.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.existed ? ", tool existed" : ", new tool"));
    testing::TempHome own;  // a folder of its own: the first listing of a folder cleans it
    const fs::path tools = tools_in(own);
    if (c.existed) {
      write_text(tools / "werkzeug" / "tool.json", manifest("alt.sh"));
      write_text(tools / "werkzeug" / "alt.sh", "echo alt\n");
    }
    fs::create_directories(tools);
    const std::string at = c.step;
    EXPECT_TRUE(killed_in_child([&] {
      write_tool_files(tools, "werkzeug", fresh, [&](std::string_view step) {
        if (step == at) ::raise(SIGKILL);
      });
    }));
    EXPECT_EQ(listed_in(tools), c.tools);
    EXPECT_EQ(everything_in(tools), c.files);
  }
}

TEST_F(ToolWriter, TheFirstListingRemovesLeftoversOfWritersThatAreGone) {
  fs::create_directories(tools_dir());
  write_text(tools_dir() / "ganz" / "tool.json", manifest("run.sh", "ganz"));
  write_text(tools_dir() / "ganz" / "run.sh", "echo ganz\n");
  write_text(tools_dir() / "leer" / "notiz.txt", "bleibt");
  // Files a killed writer left, named with its process id.
  EXPECT_FALSE(killed_in_child([&] {
    const std::string tag = ".tmp-" + std::to_string(::getpid()) + "-0123456789";
    write_text(tools_dir() / "ganz" / ("run.sh" + tag), "echo ha");
    write_text(tools_dir() / "halb" / ("tool.json" + tag), "{\"na");
    write_text(tools_dir() / ("neu" + tag) / "tool.json", manifest("run.sh", "neu"));
  }));
  // A write of this very process that is still under way stays.
  const std::string live = "run.sh.tmp-" + std::to_string(::getpid()) + "-abcdefghij";
  write_text(tools_dir() / "ganz" / live, "echo");

  EXPECT_EQ(listed(), (std::map<std::string, std::string>{{"ganz", "echo ganz\n"}}));
  EXPECT_EQ(everything_in(tools_dir()), (std::set<std::string>{"ganz", "ganz/run.sh", "ganz/tool.json", "ganz/" + live,
                                                               "leer", "leer/notiz.txt"}));
}

TEST_F(ToolWriter, ANewToolIsWrittenWholeWithNothingBeside) {
  ASSERT_FALSE(write_tool_files(tools_dir(), "werkzeug", {manifest("neu.sh"), "neu.sh", "echo neu\n"}));
  EXPECT_EQ(everything_in(tools_dir()), (std::set<std::string>{"werkzeug", "werkzeug/neu.sh", "werkzeug/tool.json"}));
  EXPECT_EQ(read_text(tools_dir() / "werkzeug" / "tool.json"), manifest("neu.sh"));
  EXPECT_EQ(read_text(tools_dir() / "werkzeug" / "neu.sh"), "echo neu\n");
}

}  // namespace
}  // namespace morvik::customtools
