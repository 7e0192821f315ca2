// The custom-tool commands through the real command table, with a temporary
// HOME and XDG_DATA_HOME, real files and real interpreters.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "platform/process.hpp"
#include "support/run_command.hpp"
#include "support/temp_home.hpp"

namespace morvik {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::read_text;
using testing::write_text;

// Fixture that gives a test its own temporary home and shortcuts around the command table.
// create() and run() go through the commands, while write_tool() puts files down directly, so a
// test can set up manifests that create_custom_tool would refuse or could not produce.
class CustomTools : public ::testing::Test {
 protected:
  testing::TempHome home;
  // Spelled out here rather than asked from get_custom_tools_dir, so the tests notice when the
  // command's folder moves.
  fs::path tools_dir() const { return home.data_home() / "morvik" / "custom-tools"; }

  Json create(const std::string& name, const std::string& script, const std::string& content,
              Json parameters = Json::object()) {
    auto a = call("create_custom_tool", {{"name", name},
                                         {"description", "Test " + name},
                                         {"parameters", parameters},
                                         {"scriptFilename", script},
                                         {"scriptContent", content}});
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // Json cannot do.
    EXPECT_TRUE(a.ok) << name << ": " << a.error;
    return a.value;
  }
  // A tool written by hand, as a user or an import would leave it.
  void write_tool(const std::string& name, const std::string& manifest, const std::string& script,
                  const std::string& content) {
    write_text(tools_dir() / name / "tool.json", manifest);
    // An empty script name leaves the script out, for manifests whose script is missing or must
    // not be reached.
    if (!script.empty()) write_text(tools_dir() / name / script, content);
  }
  // The entries of extra become top-level arguments such as cwd, beside name and params; an equal
  // key replaces the earlier value.
  testing::Answer run(const std::string& name, Json params = Json::object(), Json extra = Json::object()) {
    Json args = {{"name", name}, {"params", params}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return call("execute_custom_tool", args);
  }
  // Every path below HOME (files and folders), relative to it.
  std::set<std::string> everything_in_home() const {
    // Holds paths and no contents, so two snapshots are equal when nothing was added or removed in
    // between.
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(home.home())) out.insert(fs::relative(e.path(), home.home()));
    return out;
  }
};

bool have(const char* program) { return platform::find_on_path(program).has_value(); }

TEST_F(CustomTools, FolderIsUnderTheRoamingDataFolderAndCreatedOnce) {
  auto first = call("get_custom_tools_dir");
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.value, tools_dir().string());
  EXPECT_TRUE(fs::is_directory(tools_dir()));
  // This file would vanish if the second call emptied or recreated the folder instead of accepting
  // it as it is.
  write_text(tools_dir() / "keep" / "x.txt", "x");
  auto second = call("get_custom_tools_dir");
  EXPECT_EQ(second.value, first.value);
  EXPECT_EQ(read_text(tools_dir() / "keep" / "x.txt"), "x");
}

TEST_F(CustomTools, FolderThatCannotBeCreatedGivesTheSystemText) {
  // A plain file now blocks the path to morvik/custom-tools, so creating the folder fails with
  // ENOTDIR (20). Both commands pass on the same system text behind a prefix of their own.
  write_text(home.data_home() / "morvik", "a file where the folder belongs");
  auto dir = call("get_custom_tools_dir");
  EXPECT_EQ(dir.error, "Kann Ordner nicht erstellen: Not a directory (os error 20)");
  auto list = call("list_custom_tools");
  EXPECT_EQ(list.error, "Kann custom-tools Ordner nicht erstellen: Not a directory (os error 20)");
}

TEST_F(CustomTools, ListingWithoutAFolderCreatesItAndIsEmpty) {
  auto a = call("list_custom_tools");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, Json::array());
  EXPECT_TRUE(fs::is_directory(tools_dir()));
}

// One tool per interpreter; each prints the parameters it received from its
// environment, separated by "|".
struct InterpreterCase {
  // The program serves for the check that it is installed and for the tool's name. Which
  // interpreter really runs follows from the extension of the script, as the created manifest
  // names none.
  const char* program;
  const char* script;
  const char* content;
};
// The three scripts print the same four variables without a final line feed, so one expected
// string fits them all. Python reads os.environb to pass the bytes on without decoding them.
const InterpreterCase kInterpreters[] = {
    {"bash", "echo.sh", "printf '%s|%s|%s|%s' \"$TOOL_PARAM_TEXT\" \"$TOOL_PARAM_DASH\" \"$TOOL_PARAM_N\" \"$TOOL_PARAMS\"\n"},
    {"python3", "echo.py",
     "import os, sys\n"
     "sys.stdout.buffer.write(b'|'.join(os.environb[k] for k in "
     "[b'TOOL_PARAM_TEXT', b'TOOL_PARAM_DASH', b'TOOL_PARAM_N', b'TOOL_PARAMS']))\n"},
    {"node", "echo.js",
     "const e = process.env;\n"
     "process.stdout.write([e.TOOL_PARAM_TEXT, e.TOOL_PARAM_DASH, e.TOOL_PARAM_N, e.TOOL_PARAMS].join('|'));\n"},
};

TEST_F(CustomTools, CreateListRunAndDeleteInEachInterpreter) {
  // Quotes, a line feed, $HOME, backticks and a whole command: a shell that parsed this value
  // would change or run parts of it. The value "-n --help" below would likewise be taken for
  // options if it arrived as arguments.
  const std::string text = "Er sagte \"hallo\" & 'tschüss'\nzweite Zeile $HOME `id` ; rm -rf / 日本語 🎉";
  const Json params = {{"text", text}, {"dash", "-n --help"}, {"n", 3}};
  // TOOL_PARAMS carries the keys in byte order.
  const std::string expected =
      text + "|-n --help|3|" + dump_compact(Json{{"dash", "-n --help"}, {"n", 3}, {"text", text}});

  // Collects the tools really made, so the later checks compare with these and not with the full
  // table.
  std::set<std::string> created;
  for (const auto& c : kInterpreters) {
    if (!have(c.program)) {
      // Marks the test as failed but goes on, so the remaining interpreters are still tried.
      ADD_FAILURE() << c.program << " is not installed on this machine";
      continue;
    }
    std::string name = std::string("echo-") + c.program;
    // These parameters are the description stored in the manifest; the values for a run are passed
    // separately in params.
    Json m = create(name, c.script, c.content, {{"type", "object"}, {"properties", Json::object()}});
    EXPECT_EQ(m["name"], name);
    EXPECT_EQ(m["script"], c.script);
    created.insert(name);

    auto out = run(name, params);
    ASSERT_TRUE(out.ok) << c.program << ": " << out.error;
    // Json keeps the order of insertion, so comparing the dumps checks the order of the four keys
    // along with their values.
    EXPECT_EQ(dump_compact(out.value),
              dump_compact(Json{{"stdout", expected}, {"stderr", ""}, {"exit_code", 0}, {"timed_out", false}}))
        << c.program;
  }

  // The listing has every tool once, in the order the folder enumeration yields.
  auto list = call("list_custom_tools");
  ASSERT_TRUE(list.ok) << list.error;
  std::vector<std::string> listed, on_disk;
  for (const auto& m : list.value) listed.push_back(m["name"]);
  // The order of a directory iterator is unspecified, so it is read from the folder itself.
  // Nothing may change the folder between the listing and this loop.
  for (const auto& e : fs::directory_iterator(tools_dir())) on_disk.push_back(e.path().filename());
  EXPECT_EQ(listed, on_disk);
  // Equal lists alone would also pass if a tool were missing from the disk; the set ties them to
  // the tools created above.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), created);

  for (const auto& name : created) {
    auto del = call("delete_custom_tool", {{"name", name}});
    EXPECT_EQ(del.value, "Tool '" + name + "' geloescht") << del.error;
    EXPECT_FALSE(fs::exists(tools_dir() / name));
    // A second delete is an error and not a silent success. Its wording differs from that of a run
    // on the same missing tool.
    EXPECT_EQ(call("delete_custom_tool", {{"name", name}}).error, "Tool '" + name + "' existiert nicht");
    EXPECT_EQ(run(name).error, "Tool '" + name + "' nicht gefunden");
  }
  EXPECT_EQ(call("list_custom_tools").value, Json::array());
}

TEST_F(CustomTools, FailingScriptsAnswerTheirExitCodeAndErrorOutput) {
  create("fails-sh", "fail.sh", "echo teil-ausgabe\necho 'etwas ging schief' >&2\nexit 3\n");
  auto a = run("fails-sh");
  // A nonzero exit is still a successful command: the code 3 and the error output come back as
  // data in the record.
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(dump_compact(a.value),
            R"({"stdout":"teil-ausgabe\n","stderr":"etwas ging schief\n","exit_code":3,"timed_out":false})");

  if (have("python3")) {
    create("fails-py", "fail.py", "print('vorher')\n1/0\n");
    auto p = run("fails-py");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.value["exit_code"], 1);
    EXPECT_EQ(p.value["stdout"], "vorher\n");
    // The uncaught exception ends Python with code 1. The traceback is searched for the
    // exception's name because the text around it depends on the Python version.
    EXPECT_NE(p.value["stderr"].get<std::string>().find("ZeroDivisionError"), std::string::npos);
  }

  // A script killed by a signal has no exit status of its own.
  create("killed", "kill.sh", "kill -9 $$\n");
  // The script's $$ is its own shell, which dies of SIGKILL. The answer follows the shell
  // convention of 128 plus the signal number, here 137.
  EXPECT_EQ(run("killed").value["exit_code"], 128 + 9);
}

TEST_F(CustomTools, TimeOutAnswersTheRecordAndLeavesTheScriptRunning) {
  create("slow", "slow.sh", "echo $$ > \"$TOOL_PARAM_PIDFILE\"\necho frueh\nsleep 30\n");
  auto manifest = Json::parse(read_text(tools_dir() / "slow" / "tool.json"));
  // create_custom_tool takes no time limit and stores 30000 ms, so a shorter one has to be edited
  // into the manifest, where the run picks it up.
  manifest["timeout_ms"] = 400;
  write_text(tools_dir() / "slow" / "tool.json", manifest.dump(2));

  fs::path pidfile = home.home() / "slow.pid";
  auto a = run("slow", {{"pidfile", pidfile.string()}});
  ASSERT_TRUE(a.ok) << a.error;
  // The script printed "frueh" before the limit, yet the record of a time-out has an empty stdout
  // and its own text in stderr. The exit code is null because the script has not ended.
  EXPECT_EQ(dump_compact(a.value), R"({"stdout":"","stderr":"Timeout nach 400ms","exit_code":null,"timed_out":true})");

  // Needs the script's first line to have run within the 400 ms; that line is what writes the
  // file.
  pid_t pid = std::stoi(read_text(pidfile));
  // Signal 0 delivers nothing and just reports whether the process exists.
  EXPECT_EQ(::kill(pid, 0), 0) << "the script should still be running";
  ::kill(-pid, SIGKILL);  // the script's own process group (it and its sleep); the runner reaps it
}

TEST_F(CustomTools, AScriptThatWritesAfterItsTimeOutRunsToItsEnd) {
  // Both echo lines come after the 300 ms limit. If the runner had closed its ends of the pipes by
  // then, the first one would end the script with SIGPIPE and the marker would not be written.
  create("late", "late.sh", "sleep 1\necho spaet\necho spaet >&2\nsleep 1\ntouch \"$TOOL_PARAM_MARKER\"\n");
  auto manifest = Json::parse(read_text(tools_dir() / "late" / "tool.json"));
  manifest["timeout_ms"] = 300;
  write_text(tools_dir() / "late" / "tool.json", manifest.dump(2));

  fs::path marker = home.home() / "late.done";
  auto a = run("late", {{"marker", marker.string()}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(dump_compact(a.value), R"({"stdout":"","stderr":"Timeout nach 300ms","exit_code":null,"timed_out":true})");
  // The marker appears about two seconds after the start, and the loop ends with it. The 60
  // seconds bound the wait when it does not come.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(marker)) << "the script died at its first line of output";
}

TEST_F(CustomTools, ZeroTimeOutIsNotUnlimited) {
  create("zero", "zero.sh", "sleep 2\n");
  auto manifest = Json::parse(read_text(tools_dir() / "zero" / "tool.json"));
  // Zero has to mean a limit that has already passed. Read as "no limit", it would let the
  // two-second script finish and report timed_out as false.
  manifest["timeout_ms"] = 0;
  write_text(tools_dir() / "zero" / "tool.json", manifest.dump());
  auto a = run("zero");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["stderr"], "Timeout nach 0ms");
  EXPECT_EQ(a.value["timed_out"], true);
}

TEST_F(CustomTools, NamesThatCouldLeaveTheFolderAreRefusedWithNothingWritten) {
  // Something beside the tools folder that a name might try to reach.
  write_text(home.data_home() / "morvik" / "victim" / "tool.json",
             R"({"name":"victim","description":"","parameters":null,"script":"v.sh"})");
  write_text(home.data_home() / "morvik" / "victim" / "v.sh", "echo reached\n");
  // Taken after the victim is in place and before the first command, so a refused call that leaves
  // anything behind shows up in the comparison at the end.
  auto before = everything_in_home();

  // Dot entries, parent, nested and absolute paths, then single characters outside the rule;
  // "name.sh" shows that one dot is enough for a refusal.
  for (std::string name : {"..", ".", "../victim", "a/b", "/tmp/morvik-escape", "a b", "x\\y", "name.sh", "a\nb"}) {
    auto c = call("create_custom_tool", {{"name", name},
                                         {"description", "d"},
                                         {"parameters", nullptr},
                                         {"scriptFilename", "run.sh"},
                                         {"scriptContent", "echo hi\n"}});
    EXPECT_EQ(c.error, "Tool-Name darf nur Buchstaben, Zahlen, - und _ enthalten") << name;
    // Delete and run do not explain the name rule: a refused name looks like a tool that is not
    // there. For "../victim" this is telling, since that folder and its valid manifest do exist.
    EXPECT_EQ(call("delete_custom_tool", {{"name", name}}).error, "Tool '" + name + "' existiert nicht") << name;
    EXPECT_EQ(run(name).error, "Tool '" + name + "' nicht gefunden") << name;
  }
  // An empty name contains no forbidden character and so passes the character check; it has a
  // message of its own.
  auto empty = call("create_custom_tool", {{"name", ""},
                                           {"description", "d"},
                                           {"parameters", nullptr},
                                           {"scriptFilename", "run.sh"},
                                           {"scriptContent", "echo hi\n"}});
  EXPECT_EQ(empty.error, "Tool-Name darf nicht leer sein");
  // Joined to the tools folder, an empty name is that folder itself, so a delete let through would
  // remove all the tools.
  EXPECT_EQ(call("delete_custom_tool", {{"name", ""}}).error, "Tool '' existiert nicht");
  EXPECT_EQ(run("").error, "Tool '' nicht gefunden");

  // Backslash and colon are ordinary characters in a Linux file name but are refused too, as they
  // form paths on Windows. The explicit length 6 keeps the NUL and what follows it in the last
  // string, which would otherwise end after "a".
  for (std::string script : std::vector<std::string>{"../run.sh", "../../evil.sh", "/tmp/morvik-escape.sh", "sub/run.sh", "sub\\run.sh",
                             "..", ".", "", "C:run.sh", std::string("a\0b.sh", 6)}) {
    auto c = call("create_custom_tool", {{"name", "ok"},
                                         {"description", "d"},
                                         {"parameters", nullptr},
                                         {"scriptFilename", script},
                                         {"scriptContent", "echo hi\n"}});
    EXPECT_EQ(c.error, "Ungueltiger Script-Dateiname: '" + script + "' (nur ein Dateiname ohne Ordner ist erlaubt)")
        << script;
  }
  // The manifest's own name would have the script overwrite tool.json.
  for (std::string script : {"tool.json", "TOOL.JSON", "Tool.Json"}) {
    auto c = call("create_custom_tool", {{"name", "ok"},
                                         {"description", "d"},
                                         {"parameters", nullptr},
                                         {"scriptFilename", script},
                                         {"scriptContent", "{}"}});
    EXPECT_EQ(c.error, "Ungueltiger Script-Dateiname: '" + script + "' (tool.json ist das Manifest des Tools)") << script;
  }
  EXPECT_EQ(everything_in_home(), before);
  // The snapshot covers the temporary home, so the absolute names under /tmp need checks of their
  // own.
  EXPECT_FALSE(fs::exists("/tmp/morvik-escape"));
  EXPECT_FALSE(fs::exists("/tmp/morvik-escape.sh"));
}

TEST_F(CustomTools, ManifestCannotPointTheRunOutsideTheToolFolder) {
  write_text(home.data_home() / "morvik" / "custom-tools" / "outside.sh", "echo reached\n");
  // Both targets can be reached from the tool's folder: the first is the file just written, and an
  // absolute path replaces the folder when joined to it. The message thus comes from refusing the
  // path, not from a missing file.
  for (std::string script : {"../outside.sh", "/bin/true"}) {
    // create_custom_tool would turn these script names down, so the manifest is written by hand.
    write_tool("sneaky", Json{{"name", "sneaky"}, {"description", ""}, {"parameters", nullptr}, {"script", script}}.dump(),
               "", "");
    EXPECT_EQ(run("sneaky").error, "Script '" + script + "' nicht gefunden in Tool 'sneaky'");
  }
}

TEST_F(CustomTools, NameRuleAcceptsLettersAndNumbersOfEveryScript) {
  // Letters and numbers are meant in the Unicode sense: "²" counts as a number although it is not
  // a decimal digit. The last name covers ASCII with both permitted signs.
  for (std::string name : {"Größe_berechnen", "größe²", "日本-tool", "A-b_9"}) {
    auto m = create(name, "run.sh", "printf ok");
    EXPECT_EQ(m["name"], name);
    EXPECT_EQ(run(name).value["stdout"], "ok") << name;
  }
}

TEST_F(CustomTools, CreateWritesTheManifestAndScriptAsGiven) {
  // The CRLF line ends would show any newline translation in the comparison of the script file
  // below.
  const std::string content = "#!/bin/sh\r\necho \"crlf bleibt\"\r\n";
  // The last three arguments are not declared by the command. They must be ignored, which the
  // answer shows with 30000, "ai" and null.
  auto a = call("create_custom_tool",
                {{"name", "probe"},
                 {"description", "Prüft \"etwas\""},
                 {"parameters", Json::parse(R"({"type":"object","properties":{"b":{},"a":{}},"required":[]})")},
                 {"scriptFilename", "probe.sh"},
                 {"scriptContent", content},
                 {"timeout_ms", 5},
                 {"created_by", "user"},
                 {"interpreter", "evil"}});
  ASSERT_TRUE(a.ok) << a.error;
  std::string created_at = a.value["created_at"];
  // The fraction may be absent or have 3, 6 or 9 digits, and UTC is written as +00:00 instead of
  // Z.
  EXPECT_TRUE(std::regex_match(created_at,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << created_at;
  // The parameters come back with sorted keys at both levels, "properties" before "required"
  // before "type" and "a" before "b", while the manifest's own fields keep their fixed order.
  EXPECT_EQ(dump_compact(a.value),
            R"({"name":"probe","description":"Prüft \"etwas\"","parameters":{"properties":{"a":{},"b":{}},)"
            R"("required":[],"type":"object"},"script":"probe.sh","interpreter":null,"timeout_ms":30000,)"
            R"("created_at":")" + created_at + R"(","created_by":"ai"})");
  // The answer and the stored file are one record, so printing the answer again must give the file
  // byte for byte.
  EXPECT_EQ(read_text(tools_dir() / "probe" / "tool.json"), dump_pretty(a.value));
  EXPECT_EQ(read_text(tools_dir() / "probe" / "probe.sh"), content);
  // No temporary files are left beside them.
  std::set<std::string> files;
  for (auto& e : fs::directory_iterator(tools_dir() / "probe")) files.insert(e.path().filename());
  EXPECT_EQ(files, (std::set<std::string>{"tool.json", "probe.sh"}));

  // Creating again replaces both files and keeps other files in the folder.
  write_text(tools_dir() / "probe" / "notes.txt", "bleibt");
  // Lets the clock move on, so that the two creation times differ even at millisecond precision.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto again = create("probe", "probe2.sh", "echo zwei");
  EXPECT_NE(again["created_at"], created_at);
  EXPECT_EQ(read_text(tools_dir() / "probe" / "notes.txt"), "bleibt");
  EXPECT_EQ(read_text(tools_dir() / "probe" / "probe2.sh"), "echo zwei");
  // The output "zwei" shows that the new manifest points at probe2.sh and no longer at the first
  // script.
  EXPECT_EQ(run("probe").value["stdout"], "zwei\n");
}

TEST_F(CustomTools, ListingSkipsNonToolsAndReportsBrokenManifests) {
  create("good", "good.sh", "echo good");
  // A folder without tool.json and a plain file are no tools. They are passed over silently, which
  // the exact error text below confirms.
  write_text(tools_dir() / "no-manifest" / "run.sh", "echo x");
  write_text(tools_dir() / "plain-file", "x");
  write_tool("broken", R"({"name":"broken","description":"","parameters":null})", "", "");
  // Listed under the name in its manifest, not under that of its folder.
  write_tool("folder-name", R"({"name":"manifest-name","description":"","parameters":null,"script":"s.sh"})", "s.sh",
             "echo x");

  ::testing::internal::CaptureStderr();
  auto a = call("list_custom_tools");
  // Reading the text also ends the capture, so it comes before an assertion that could leave the
  // test.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a.ok) << a.error;
  std::set<std::string> names;
  for (const auto& m : a.value) names.insert(m["name"]);
  EXPECT_EQ(names, (std::set<std::string>{"good", "manifest-name"}));
  // One broken manifest costs its own entry and a line on stderr, not the whole listing. Column 52
  // is the closing brace, where the parser learns that the field is missing.
  EXPECT_EQ(err, "Fehler beim Parsen von " + (tools_dir() / "broken" / "tool.json").string() +
                     ": missing field `script` at line 1 column 52\n");
}

TEST_F(CustomTools, ParametersBecomeVariables) {
  // LC_ALL=C sorts by bytes whatever the locale of the machine: TOOL_PARAMS comes before
  // TOOL_PARAM_ because S is 0x53 and the underscore 0x5F.
  create("env", "env.sh", "env | grep '^TOOL_PARAM' | LC_ALL=C sort\n");
  // Strings arrive bare and other values as compact JSON with sorted keys, null as the word null.
  // Names are put in upper case by Unicode rules, so "straße" gives STRASSE, while "my-key" keeps
  // its hyphen. Parameters that are not an object set TOOL_PARAMS alone.
  struct {
    Json params;
    std::string variables;
  } cases[] = {
      {Json::parse(R"({"s":"bare text","n":3,"list":[1,"a"],"nothing":null,"obj":{"z":1,"a":2},"flag":true})"),
       "TOOL_PARAMS={\"flag\":true,\"list\":[1,\"a\"],\"n\":3,\"nothing\":null,\"obj\":{\"a\":2,\"z\":1},\"s\":\"bare text\"}\n"
       "TOOL_PARAM_FLAG=true\nTOOL_PARAM_LIST=[1,\"a\"]\nTOOL_PARAM_N=3\nTOOL_PARAM_NOTHING=null\n"
       "TOOL_PARAM_OBJ={\"a\":2,\"z\":1}\nTOOL_PARAM_S=bare text\n"},
      {Json::parse(R"({"_test":1,"straße":2,"my-key":3})"),
       "TOOL_PARAMS={\"_test\":1,\"my-key\":3,\"straße\":2}\nTOOL_PARAM_MY-KEY=3\nTOOL_PARAM_STRASSE=2\n"
       "TOOL_PARAM__TEST=1\n"},
      // Keys that differ only in case give one variable: the later key in byte order wins.
      {Json::parse(R"({"a":"lower","A":"upper"})"), "TOOL_PARAMS={\"A\":\"upper\",\"a\":\"lower\"}\nTOOL_PARAM_A=lower\n"},
      {Json("nur text"), "TOOL_PARAMS=\"nur text\"\n"},
      {Json::parse("[1,2]"), "TOOL_PARAMS=[1,2]\n"},
      {Json(nullptr), "TOOL_PARAMS=null\n"},
  };
  for (const auto& c : cases) {
    auto a = run("env", c.params);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["stdout"], c.variables) << c.params.dump();
  }
  // A NUL cannot be handed over in a variable; it is refused, not cut off.
  EXPECT_EQ(run("env", {{"x", std::string("a\0b", 3)}}).error,
            "Script-Ausfuehrung fehlgeschlagen: Invalid argument (os error 22)");
}

TEST_F(CustomTools, InterpreterIsChosenByExtensionOrManifest) {
  // Written by hand because create_custom_tool stores a null interpreter. Null leaves the choice
  // to the script's extension.
  auto tool = [&](const std::string& name, const std::string& script, Json interpreter, const std::string& content) {
    write_tool(name,
               Json{{"name", name}, {"description", ""}, {"parameters", nullptr}, {"script", script},
                    {"interpreter", interpreter}}
                   .dump(),
               script, content);
  };
  // The extension is matched without regard to case, and in the next tool just the part after the
  // last dot counts. An interpreter in the manifest makes an unknown extension such as .xyz
  // acceptable.
  tool("caps", "RUN.PY", nullptr, "import sys; print(sys.version_info[0])");
  tool("dots", "x.tar.sh", nullptr, "echo $BASH_VERSION | cut -c1");
  tool("given", "run.xyz", "python3", "print('xyz')");
  tool("nodot", "script", nullptr, "echo x");
  tool("longer", "run.pyx", nullptr, "print(1)");
  tool("missing-program", "run.xyz", "morvik-no-such-interpreter", "");
  tool("batch", "run.BAT", nullptr, "echo batch");

  EXPECT_EQ(run("caps").value["stdout"], "3\n");
  // BASH_VERSION is set by bash itself, so the 5 shows that bash ran the script and not another
  // sh.
  EXPECT_EQ(run("dots").value["stdout"], "5\n");
  EXPECT_EQ(run("given").value["stdout"], "xyz\n");
  EXPECT_EQ(run("batch").value["stdout"], "batch\n");
  // Without a dot the whole file name is reported as if it were the extension.
  EXPECT_EQ(run("nodot").error, "Unbekannte Script-Endung: .script - Nutze .ps1, .py, .js, .bat oder .sh");
  // "pyx" begins with "py", so this catches a comparison by prefix.
  EXPECT_EQ(run("longer").error, "Unbekannte Script-Endung: .pyx - Nutze .ps1, .py, .js, .bat oder .sh");
  // The manifest's choice is accepted as it stands; the error comes from the attempt to start the
  // program.
  EXPECT_EQ(run("missing-program").error, "Script-Ausfuehrung fehlgeschlagen: No such file or directory (os error 2)");

  // PowerShell scripts go to the program named by the setting, with its fixed arguments.
  fs::path fake = home.home() / "fake-pwsh";
  // Prints its arguments one per line, so their order and number can be read from stdout.
  write_text(fake, "#!/bin/sh\nprintf '%s\\n' \"$@\"\n");
  fs::permissions(fake, fs::perms::owner_all);
  setenv("MORVIK_POWERSHELL", fake.c_str(), 1);
  tool("ps", "run.ps1", nullptr, "Write-Output 1");
  auto ps = run("ps");
  // Cleared before the check, since the setting belongs to the whole test process and would reach
  // later tests.
  unsetenv("MORVIK_POWERSHELL");
  EXPECT_EQ(ps.value["stdout"], "-NoProfile\n-NonInteractive\n-ExecutionPolicy\nBypass\n-File\n" +
                                    (tools_dir() / "ps" / "run.ps1").string() + "\n");
}

TEST_F(CustomTools, WorkingFolderAndPathsWithBlanks) {
  // A data folder whose path has blanks and quotes: the script path is one argument.
  fs::path odd = home.home() / "mit Leer 'und' \"Zeichen\"";
  // Set before create, so the tool is both written and run below this path.
  setenv("XDG_DATA_HOME", odd.c_str(), 1);
  create("where", "where.sh", "pwd\n");
  fs::path work = home.home() / "arbeit ordner";
  fs::create_directories(work);
  EXPECT_EQ(run("where", Json::object(), {{"cwd", work.string()}}).value["stdout"], work.string() + "\n");
  // A null cwd counts as not given: the script inherits the working folder of this process and
  // does not start in the tool's folder.
  EXPECT_EQ(run("where", Json::object(), {{"cwd", nullptr}}).value["stdout"], fs::current_path().string() + "\n");
  // A missing folder makes the start fail with ENOENT, unlike spawn_claude, which ignores a cwd
  // that is not a directory.
  EXPECT_EQ(run("where", Json::object(), {{"cwd", (home.home() / "fehlt").string()}}).error,
            "Script-Ausfuehrung fehlgeschlagen: No such file or directory (os error 2)");
}

TEST_F(CustomTools, BadManifestsAndScriptsAndOutputs) {
  // The manifest is valid and the script name plain, but the file is absent; the message is the
  // one used for a refused path.
  write_tool("no-script", R"({"name":"no-script","description":"","parameters":null,"script":"gone.sh"})", "", "");
  EXPECT_EQ(run("no-script").error, "Script 'gone.sh' nicht gefunden in Tool 'no-script'");

  write_tool("bad", R"({"name":"bad","description":"","parameters":null,"script":1})", "", "");
  // Column 59 is the digit itself, the last character of the wrong value.
  EXPECT_EQ(run("bad").error, "Manifest ungueltig: invalid type: integer `1`, expected a string at line 1 column 59");

  // The bytes F6 and DF are "ö" and "ß" in Latin-1 and invalid as UTF-8 here. The final "e" is
  // written \x65 because a plain e would be read as a further hex digit.
  write_tool("latin1", "{\"name\":\"latin1\",\"description\":\"Gr\xf6\xdf\x65\",\"parameters\":null,\"script\":\"s.sh\"}",
             "s.sh", "echo x");
  // The encoding is checked while reading, so this is a read error and not one about an invalid
  // manifest.
  EXPECT_EQ(run("latin1").error, "Kann Manifest nicht lesen: stream did not contain valid UTF-8");

  fs::create_directories(tools_dir() / "no-manifest");
  EXPECT_EQ(run("no-manifest").error, "Tool 'no-manifest' nicht gefunden");

  create("bytes", "bytes.sh", "printf 'Gr\\366\\337e\\n'\n");
  // Output is decoded lossily where the manifest was refused: octal 366 and 337 are F6 and DF, and
  // both become U+FFFD, the bytes EF BF BD. The literal is split so that "e" does not join the hex
  // escape.
  EXPECT_EQ(run("bytes").value["stdout"], "Gr\xEF\xBF\xBD\xEF\xBF\xBD" "e\n");

  // Leaving params out fails in the argument check, whereas an explicit null is accepted and
  // handed on as TOOL_PARAMS=null.
  auto missing = call("execute_custom_tool", {{"name", "bytes"}});
  EXPECT_EQ(missing.error,
            "invalid args `params` for command `execute_custom_tool`: command execute_custom_tool missing required key params");
}

TEST_F(CustomTools, DeleteRemovesLinksNotTheirTargetsAndRefusesPlainFiles) {
  write_text(tools_dir() / "a-file", "keine Ordner");
  EXPECT_EQ(call("delete_custom_tool", {{"name", "a-file"}}).error,
            "Kann Tool nicht loeschen: Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(tools_dir() / "a-file"));

  fs::path elsewhere = home.home() / "elsewhere";
  write_text(elsewhere / "tool.json", R"({"name":"linked","description":"","parameters":null,"script":"s.sh"})");
  // Creating a link does not create its parent folder; the tools folder exists by now because
  // a-file was written into it.
  fs::create_directory_symlink(elsewhere, tools_dir() / "linked");
  EXPECT_EQ(call("delete_custom_tool", {{"name", "linked"}}).value, "Tool 'linked' geloescht");
  // fs::exists follows links and is false for a dangling one too. Together with the next check,
  // which finds the target intact, it shows that the link itself is gone.
  EXPECT_FALSE(fs::exists(tools_dir() / "linked"));
  EXPECT_TRUE(fs::exists(elsewhere / "tool.json"));
}

}  // namespace
}  // namespace morvik
