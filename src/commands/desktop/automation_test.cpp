// Desktop automation commands without a desktop: the title tests, the
// keystroke translation, the record readers and the commands' own rules,
// through the real command table with a stand-in helper; the port and start
// paths of launch_and_monitor with real processes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "commands/desktop/automation_records.hpp"
#include "commands/desktop/sendkeys.hpp"
#include "commands/desktop/title_match.hpp"
#include "support/run_command.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using morvik::Json;
using morvik::testing::call;
using morvik::testing::read_text;
using morvik::testing::TempHome;
using morvik::testing::write_text;

namespace {

// Sets environment variables for one test and restores them afterwards.
class EnvScope {
 public:
  // The old value is recorded before the change; the other order would save the new value and
  // restore nothing.
  void set(const std::string& key, const std::string& value) {
    remember(key);
    setenv(key.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& key) {
    remember(key);
    unsetenv(key.c_str());
  }
  ~EnvScope() {
    // Newest first matters when a test sets the same key several times: the oldest entry is
    // applied last, so the value from before the test wins.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

 private:
  // Copies the value, because the pointer from getenv may not survive the next setenv. Nothing is
  // stored for an unset variable, which keeps it apart from one set to an empty text.
  void remember(const std::string& key) {
    const char* v = std::getenv(key.c_str());
    saved_.push_back({key, v ? std::optional<std::string>(v) : std::nullopt});
  }
  // One entry per change, oldest first; a key may appear more than once.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// ---------------------------------------------------------------- title tests

TEST(AutomationTitleMatch, WildcardContainmentAndCase) {
  // The pattern has to cover the whole text, so "a*c" fails on "abcd" while "a*c*" fits "abc". A
  // question mark takes exactly one character: between "vik" and "Test" stands a single space, so
  // one mark matches and two do not.
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"Morvik Testfenster", "*testfenster*", true},
      {"Morvik Testfenster", "Morvik*", true},
      {"Morvik Testfenster", "*vik?Test*", true},
      {"Morvik Testfenster", "*vik??Test*", false},
      {"Datei [1].txt - Editor", "*[1]*", true},          // [1] is a set: matches "1"
      {"Datei [1].txt - Editor", "*[1].txt*", false},     // "[" in the text is not matched by the set
      {"Datei [1].txt - Editor", "*`[1`]*", true},        // backtick escapes keep brackets literal
      {"Report 7", "*Report [0-9]*", true},
      {"Report x", "*Report [0-9]*", false},
      {"Unclosed", "*[abc*", false},                      // malformed pattern matches nothing
      {"ÄRGER im Büro", "*ärger*", true},                 // case folding beyond ASCII
      {"", "**", true},
      {"abc", "a*c*", true},
      {"abcd", "a*c", false},
  };
  // The loop uses EXPECT, so one failing pair does not hide the rest, and each failure prints its
  // text and pattern.
  for (const auto& c : cases) EXPECT_EQ(morvik::automation::like_match(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
  // Equality ignores case but needs the full title, so "Fenster" is not "Fenster 2". Containment
  // takes quotes, dollar signs and backticks literally.
  EXPECT_TRUE(morvik::automation::equals_ignore_case("Über Fenster", "über FENSTER"));
  EXPECT_FALSE(morvik::automation::equals_ignore_case("Fenster", "Fenster 2"));
  EXPECT_TRUE(morvik::automation::title_contains("Dokument \"a\" $x `b` - Editor", "\"a\" $x"));
}

// ---------------------------------------------------------- keystroke texts

TEST(AutomationSendKeys, TranslatesTheKeystrokeNotation) {
  // Plain characters gather into one text step until a key step interrupts them. A modifier covers
  // the next key or a bracketed group: in "+(ab)c" shift reaches a and b, and c is plain text
  // again. Braces make a sign literal or name a key, with an optional count, so {TAB 2} gives two
  // steps. A literal plus under a modifier needs the key name plus, as in "^{+}".
  struct Case {
    const char* in;
    const char* steps;  // compact JSON
  } cases[] = {
      {"hallo welt", R"([{"text":"hallo welt"}])"},
      {"a+b", R"([{"text":"a"},{"key":"shift+b"}])"},
      {"^c%{F4}", R"([{"key":"ctrl+c"},{"key":"alt+F4"}])"},
      {"^+t", R"([{"key":"ctrl+shift+t"}])"},
      {"x~y", R"([{"text":"x"},{"key":"Return"},{"text":"y"}])"},
      {"+(ab)c", R"([{"key":"shift+a"},{"key":"shift+b"},{"text":"c"}])"},
      {"{+}{^}{%}{~}{(}{)}{{}{}}", R"([{"text":"+^%~(){}"}])"},
      {"{enter}{TAB 2}{LEFT}", R"([{"key":"Return"},{"key":"Tab"},{"key":"Tab"},{"key":"Left"}])"},
      {"{a 3}", R"([{"text":"aaa"}])"},
      {"[x]", R"([{"text":"[x]"}])"},
      {"^{+}", R"([{"key":"ctrl+plus"}])"},
      {"äö", R"([{"text":"äö"}])"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto steps = morvik::automation::sendkeys_to_xdotool(c.in, error);
    // ASSERT ends the test here, because the next line reads through the optional and an empty one
    // must not get there.
    ASSERT_TRUE(steps) << c.in << ": " << error;
    EXPECT_EQ(morvik::dump_compact(*steps), c.steps) << c.in;
  }
  // In turn: an open brace, an open bracket, a closing bracket without its partner, an unknown key
  // name and empty braces.
  for (const char* bad : {"{ENTER", "(ab", "ab)", "{NOSUCHKEY}", "{}"}) {
    std::string error;
    EXPECT_FALSE(morvik::automation::sendkeys_to_xdotool(bad, error)) << bad;
    // rfind with position 0 tests only the start of the text, so the details after the fixed
    // German words may vary.
    EXPECT_EQ(error.rfind("Ungueltige Tastenfolge", 0), 0u) << bad;
  }
}

// ------------------------------------------------------------- record readers

TEST(AutomationRecords, PsResultReadingRules) {
  using morvik::automation::read_ps_result;
  // The additional key "at" does no harm; only the three known keys are checked.
  auto ok = read_ps_result(R"({"success":true,"element_found":true,"message":"Geklickt: OK","at":"12:00"})");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->success);
  EXPECT_EQ(ok->message, "Geklickt: OK");
  // A missing key, a repeated key and a wrong type each make the whole object unreadable.
  EXPECT_FALSE(read_ps_result(R"({"success":true,"element_found":true})"));
  EXPECT_FALSE(read_ps_result(R"({"success":true,"success":false,"element_found":true,"message":""})"));
  EXPECT_FALSE(read_ps_result(R"({"success":"yes","element_found":true,"message":""})"));
  // Text before the object fails on the first character, text after it fails in the parser, so a
  // warning printed around the answer is not skipped.
  EXPECT_FALSE(read_ps_result(R"(Warnung {"success":true,"element_found":true,"message":""})"));
  EXPECT_FALSE(read_ps_result(R"({"success":true,"element_found":true,"message":""} danach)"));
  EXPECT_FALSE(read_ps_result(""));
}

// ------------------------------------------ commands through a stand-in helper

class AutomationFakeHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("MORVIK_AUTOMATION_HELPER", std::string(MORVIK_SOURCE_DIR) + "/tests/fakes/fake_automation_helper.py");
    env.set("MORVIK_AUTOMATION_PYTHON", "/usr/bin/python3");
    env.set("FAKE_STDIN_DIR", home.home().string());
    for (const char* k : {"FAKE_WINDOWS_OUT", "FAKE_DETECT_OUT", "FAKE_INTERACT_OUT", "FAKE_SCREENSHOT_OUT",
                          "FAKE_SCREENSHOT_CODE", "FAKE_SCREENSHOT_ERR", "FAKE_X_WINDOWS_OUT", "FAKE_SLEEP",
                          "MORVIK_AUTOMATION_TIMEOUT_MS"})
      env.unset(k);
    // The order counts: the first title contains the second, so tests can tell an exact match from
    // the first containing one.
    windows({"Editor - Morvik Testfenster", "Morvik Testfenster", "Rechner"});
  }
  // Publishes the same titles in both listings, the accessibility one and the X11 one. Ids follow
  // the position, so the third window, "Rechner", has X id 1002 and pid 102.
  void windows(const std::vector<std::string>& names) {
    Json list = Json::array();
    for (size_t i = 0; i < names.size(); ++i) list.push_back(Json{{"app", i}, {"index", 0}, {"name", names[i]}, {"pid", 100 + i}});
    env.set("FAKE_WINDOWS_OUT", morvik::dump_compact(list));
    Json xlist = Json::array();
    for (size_t i = 0; i < names.size(); ++i) xlist.push_back(Json{{"id", 1000 + i}, {"name", names[i]}, {"pid", 100 + i}});
    env.set("FAKE_X_WINDOWS_OUT", morvik::dump_compact(xlist));
  }
  // Returns what the helper was given in its latest run of this mode, or null when no such file
  // exists. Tests delete the file first when they want to prove that a mode was not run.
  Json received(const std::string& mode) {
    auto p = home.home() / (mode + ".json");
    if (!fs::exists(p)) return nullptr;
    return Json::parse(read_text(p));
  }
  // Members are destroyed in reverse order, so the variables are restored before the temporary
  // home goes away.
  TempHome home;
  EnvScope env;
};

// Compact and in the key order of to_json, so an element that is read and written back can be
// compared as text. The negative x and the false flag show that such values survive the trip.
const char* kElement =
    R"({"element_type":"Button","name":"OK","automation_id":"okButton","x":-5,"y":10,"width":80,"height":24,"is_enabled":true,"is_visible":false})";

// Covers the accepted outputs: three spellings of an empty list, a warning that counts as empty, a
// bare object, one surrounded by blank lines that the runner trims, and an array of two.
TEST_F(AutomationFakeHelper, DetectReadsEveryOutputShape) {
  struct Case {
    std::string out;
    size_t count;
  } cases[] = {
      {"", 0},
      {"null", 0},
      {"[]", 0},
      {"Warnung: nichts", 0},
      {kElement, 1},
      {std::string("\n\n  ") + kElement + "\n\n", 1},
      {std::string("[") + kElement + "," + kElement + "]", 2},
  };
  for (const auto& c : cases) {
    env.set("FAKE_DETECT_OUT", c.out);
    auto a = call("detect_window_elements", {{"windowTitle", "Rechner"}});
    ASSERT_TRUE(a.ok) << c.out << ": " << a.error;
    ASSERT_EQ(a.value.size(), c.count) << c.out;
  }
  // The record is written back with its nine keys in order.
  env.set("FAKE_DETECT_OUT", kElement);
  // Comparing the dumped text, not the Json values, also checks the order of the keys.
  auto a = call("detect_window_elements", {{"windowTitle", "Rechner"}});
  EXPECT_EQ(morvik::dump_compact(a.value[0]), kElement);
}

TEST_F(AutomationFakeHelper, DetectFailsOnUnreadableLists) {
  env.set("FAKE_DETECT_OUT", R"({"element_type":"Button","name":"OK"})");
  // The bare object is wrapped before parsing, so the raw text in the expected error carries
  // brackets the helper did not print.
  auto a = call("detect_window_elements", {{"windowTitle", "Rechner"}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error, "JSON-Parse Fehler: missing field `automation_id`\nRaw: [{\"element_type\":\"Button\",\"name\":\"OK\"}]");
  env.set("FAKE_DETECT_OUT", "{kaputt");
  a = call("detect_window_elements", {{"windowTitle", "Rechner"}});
  ASSERT_FALSE(a.ok);
  // The middle of this message is the JSON library's own wording, so only the prefix and the raw
  // text are compared.
  EXPECT_EQ(a.error.rfind("JSON-Parse Fehler: ", 0), 0u);
  EXPECT_NE(a.error.find("\nRaw: [{kaputt]"), std::string::npos) << a.error;
  // An invalid byte inside a string arrives as U+FFFD and the list still reads.
  std::string hex;
  // Replaces the quoted name with O and the byte FF, which cannot occur in UTF-8. The result is
  // passed on as hex digits, so the variable itself stays plain ASCII.
  std::string el = std::string(kElement);
  el.replace(el.find("\"OK\""), 4, "\"O\xff\"");
  for (unsigned char c : el) {
    char b[3];
    // Two digits and the closing zero fill the three bytes of b exactly.
    snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  env.set("FAKE_DETECT_OUT", "hex:" + hex);
  a = call("detect_window_elements", {{"windowTitle", "Rechner"}});
  ASSERT_TRUE(a.ok) << a.error;
  // EF BF BD is U+FFFD in UTF-8: only the bad byte was replaced, and the O before it remains.
  EXPECT_EQ(a.value[0]["name"], "O\xEF\xBF\xBD");
}

TEST_F(AutomationFakeHelper, DetectChoosesTheWindowAndPassesTheFilter) {
  env.set("FAKE_DETECT_OUT", "[]");
  // Exact, case-correct title first, though an earlier window contains it.
  ASSERT_TRUE(call("detect_window_elements", {{"windowTitle", "Morvik Testfenster"}}).ok);
  Json got = received("detect");
  EXPECT_EQ(got["window"]["name"], "Morvik Testfenster");
  // Without a filter the helper is asked for eight element types, Button first and TabItem last.
  // The null filter further down has to give the same eight.
  ASSERT_EQ(got["entries"].size(), 8u);
  EXPECT_EQ(got["entries"][0]["entry"], "Button");
  EXPECT_EQ(got["entries"][7]["entry"], "TabItem");
  // Other case: the containment test takes the earlier window.
  ASSERT_TRUE(call("detect_window_elements", {{"windowTitle", "morvik testfenster"}, {"elementTypeFilter", nullptr}}).ok);
  got = received("detect");
  EXPECT_EQ(got["window"]["name"], "Editor - Morvik Testfenster");
  EXPECT_EQ(got["entries"].size(), 8u);
  // Misspelled entries are left out, repeated ones kept as written.
  ASSERT_TRUE(call("detect_window_elements", {{"windowTitle", "Rechner"}, {"elementTypeFilter", "Button,Buton,button"}}).ok);
  got = received("detect");
  // "Buton" is dropped, while "button" is accepted regardless of case and handed on in the
  // caller's spelling.
  ASSERT_EQ(got["entries"].size(), 2u);
  EXPECT_EQ(got["entries"][0]["entry"], "Button");
  EXPECT_EQ(got["entries"][1]["entry"], "button");
  // No window, or an empty filter: the empty list, without asking for elements.
  fs::remove(home.home() / "detect.json");
  // Both calls succeed with an empty array. The file removed above must still be missing at the
  // end, which proves that the helper was not run in detect mode.
  auto a = call("detect_window_elements", {{"windowTitle", "Gibt es nicht"}});
  EXPECT_TRUE(a.ok && a.value == Json::array());
  a = call("detect_window_elements", {{"windowTitle", "Rechner"}, {"elementTypeFilter", ""}});
  EXPECT_TRUE(a.ok && a.value == Json::array());
  EXPECT_FALSE(fs::exists(home.home() / "detect.json"));
}

// A readable record supplies the answer; other output becomes a failed answer with the trimmed
// output as its message. The call itself succeeds either way, so callers must look at the success
// field.
TEST_F(AutomationFakeHelper, InteractAnswersWhatTheHelperPrinted) {
  struct Case {
    std::string out;
    const char* answer;
  } cases[] = {
      {R"({"success":true,"element_found":true,"message":"Geklickt: OK","extra":1})",
       R"({"success":true,"action":"Click","element_found":true,"message":"Geklickt: OK"})"},
      {"\n  Ausnahme in Zeile 3  \n", R"({"success":false,"action":"Click","element_found":false,"message":"Ausnahme in Zeile 3"})"},
      {"", R"({"success":false,"action":"Click","element_found":false,"message":""})"},
      {R"({"success":true,"element_found":true})",
       R"({"success":false,"action":"Click","element_found":false,"message":"{\"success\":true,\"element_found\":true}"})"},
  };
  for (const auto& c : cases) {
    env.set("FAKE_INTERACT_OUT", c.out);
    // The action comes back as the caller wrote it, "Click", although the helper receives it in
    // lower case, as the "TYPE" call below shows.
    auto a = call("ui_interact_window", {{"windowTitle", "Rechner"}, {"action", "Click"}, {"elementName", "OK"}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(morvik::dump_compact(a.value), c.answer);
  }
  // Values reach the helper as data, whatever characters they hold.
  const std::string tricky = "a\"b'c$d`e\nf";
  // Empty output is enough here, because the checks look at what the helper received and not at
  // the answer.
  env.set("FAKE_INTERACT_OUT", "");
  ASSERT_TRUE(call("ui_interact_window", {{"windowTitle", "rechner"}, {"action", "TYPE"}, {"elementName", tricky}, {"inputText", "+x"}}).ok);
  Json got = received("interact");
  EXPECT_EQ(got["element"], tricky);
  EXPECT_EQ(got["action"], "type");
  EXPECT_EQ(got["text"], "+x");
  // The input text travels twice: as written, and as key steps in which "+x" has become shift+x.
  EXPECT_EQ(morvik::dump_compact(got["keys"]), R"([{"key":"shift+x"}])");
  EXPECT_EQ(got["window"]["name"], "Rechner");
  // No window: answered here, with the title as given.
  auto a = call("ui_interact_window", {{"windowTitle", tricky}, {"action", "click"}, {"elementName", "OK"}});
  ASSERT_TRUE(a.ok);
  // Dumping and parsing again brings the expected record into the form of a parsed answer before
  // the two are compared.
  EXPECT_EQ(a.value, Json::parse(morvik::dump_compact(morvik::automation::ui_interact_result(false, "click", false, "Fenster nicht gefunden: " + tricky))));
  // elementName is required for every action.
  a = call("ui_interact_window", {{"windowTitle", "Rechner"}, {"action", "focus"}});
  // The check applies even to focus, and it names the key in the spelling the front end uses.
  EXPECT_EQ(a.error, "invalid args `elementName` for command `ui_interact_window`: command ui_interact_window missing required key elementName");
}

// The helper prints width and height; a number that is missing is replaced by 1920 or 1080. So
// "800" gives 800 x 1080 and empty output gives 1920 x 1080. A leading plus sign and an x between
// the numbers are accepted.
TEST_F(AutomationFakeHelper, ScreenshotReadsTheSizeAndTheExitCode) {
  struct Case {
    const char* out;
    uint32_t w, h;
  } cases[] = {{"1400 900", 1400, 900}, {"+640 x 480", 640, 480}, {"800", 800, 1080}, {"", 1920, 1080}};
  for (const auto& c : cases) {
    env.set("FAKE_SCREENSHOT_OUT", c.out);
    auto a = call("take_desktop_screenshot", {{"outputPath", "bilder/shot.jpg"}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(morvik::dump_compact(a.value),
              morvik::dump_compact(morvik::automation::screenshot_result("bilder/shot.jpg", c.w, c.h, std::nullopt)));
  }
  // The relative path is passed on unchanged, with its parent as the folder. A null window asks
  // for the whole screen.
  Json got = received("screenshot");
  EXPECT_EQ(got["folder"], "bilder");
  EXPECT_EQ(got["file"], "bilder/shot.jpg");
  EXPECT_TRUE(got["window"].is_null());

  env.set("FAKE_SCREENSHOT_OUT", "");
  env.set("FAKE_SCREENSHOT_ERR", "Bild speichern fehlgeschlagen: Permission denied (os error 13)\n");
  // A non-zero exit code turns the helper's error output into the command's error; the expected
  // text lacks the final line break.
  env.set("FAKE_SCREENSHOT_CODE", "1");
  auto a = call("take_desktop_screenshot", {{"outputPath", "/nirgends/x.png"}});
  EXPECT_EQ(a.error, "Screenshot fehlgeschlagen: Bild speichern fehlgeschlagen: Permission denied (os error 13)");

  // A window title that names no window never captures the screen instead.
  fs::remove(home.home() / "screenshot.json");
  // "Morvik" is part of two listed titles but equals neither, so a screenshot needs the full
  // title, unlike element detection.
  a = call("take_desktop_screenshot", {{"outputPath", "x.png"}, {"windowTitle", "Morvik"}});
  EXPECT_EQ(a.error, "Screenshot fehlgeschlagen: Fenster nicht gefunden: Morvik");
  EXPECT_FALSE(fs::exists(home.home() / "screenshot.json"));
  // The exit code set above would otherwise make this successful run fail too.
  env.unset("FAKE_SCREENSHOT_CODE");
  env.set("FAKE_SCREENSHOT_OUT", "300 200");
  a = call("take_desktop_screenshot", {{"outputPath", "x.png"}, {"windowTitle", "RECHNER"}});
  ASSERT_TRUE(a.ok) << a.error;
  // The answer repeats the title as the caller typed it, while the helper gets the id of the
  // window that matched without regard to case.
  EXPECT_EQ(a.value["window_title"], "RECHNER");
  EXPECT_EQ(received("screenshot")["window"], 1002);
}

TEST_F(AutomationFakeHelper, HelperThatCannotStartOrHangs) {
  env.set("MORVIK_AUTOMATION_PYTHON", "/nonexistent/python3");
  for (const char* cmd : {"detect_window_elements", "ui_interact_window", "take_desktop_screenshot"}) {
    // One set of arguments serves all three commands; each picks out its own, and the additional
    // keys do not disturb it.
    auto a = call(cmd, {{"windowTitle", "Rechner"}, {"action", "click"}, {"elementName", "OK"}, {"outputPath", "a.png"}});
    // The interpreter path does not exist, so the failure comes from starting the process, before
    // any helper code runs.
    EXPECT_EQ(a.error, "PowerShell Fehler: No such file or directory (os error 2)") << cmd;
  }
  env.set("MORVIK_AUTOMATION_PYTHON", "/usr/bin/python3");
  env.set("FAKE_SLEEP", "30");
  env.set("MORVIK_AUTOMATION_TIMEOUT_MS", "700");
  auto started = std::chrono::steady_clock::now();
  auto a = call("detect_window_elements", {{"windowTitle", "Rechner"}});
  // The bound lies between 0.7 s and 30 s: wide enough for a slow machine, yet too short if the
  // call waited for the sleep to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // 700 ms is reported as 1 s because the runner rounds up.
  EXPECT_EQ(a.error, "PowerShell Fehler: Das Hilfsprogramm hat nach 1 s nicht geantwortet und wurde beendet");
}

// ---------------------------------------------------------- launch and monitor

uint16_t free_port(int* keep_listening = nullptr) {
  // The port field stays zero, so the system picks a free port on the loopback address, and
  // getsockname reads which one it was. Without an argument the socket is closed and the port has
  // no listener; with one it keeps listening, and the caller must close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (keep_listening) {
    ::listen(fd, 4);
    *keep_listening = fd;
  } else {
    ::close(fd);
  }
  // The port is in network byte order in the address and has to be converted before use.
  return ntohs(addr.sin_port);
}

// A zombie keeps its /proc entry until its parent collects it, so an empty read means ended and
// collected. Waits up to 100 times 50 ms, about 5 s.
bool process_gone(pid_t pid) {
  // Neither running nor left as a zombie.
  for (int i = 0; i < 100; ++i) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(AutomationLaunch, WaitsForAPort) {
  TempHome home;
  uint16_t port = free_port();
  // exec replaces the shell with Python, so the reported pid belongs to the server itself.
  auto a = call("launch_and_monitor",
                {{"command", "exec /usr/bin/python3 -m http.server --bind 127.0.0.1 " + std::to_string(port)},
                 {"cwd", home.home().string()},
                 {"waitForPort", port},
                 {"timeoutMs", 20000}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["ready"], true);
  EXPECT_EQ(a.value["port_open"], true);
  EXPECT_TRUE(a.value["window_title"].is_null());
  std::string msg = a.value["message"];
  // The elapsed time differs from run to run, so only the text around the number is compared.
  EXPECT_EQ(msg.rfind("Port " + std::to_string(port) + " offen nach ", 0), 0u) << msg;
  EXPECT_EQ(msg.substr(msg.size() - 2), "ms");
  // The negated pid below signals the whole process group, which works because the program was
  // started as the leader of its own group.
  pid_t pid = a.value["pid"].get<pid_t>();
  ::kill(-pid, SIGTERM);
  EXPECT_TRUE(process_gone(pid));
}

TEST(AutomationLaunch, PortTimeOutsAndOpenPorts) {
  uint16_t closed = free_port();
  // A limit of zero still gives a regular answer: the call succeeds and the message reports the
  // time-out.
  auto a = call("launch_and_monitor", {{"command", "true"}, {"waitForPort", closed}, {"timeoutMs", 0}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["message"], "Timeout: Port " + std::to_string(closed) + " nicht offen");
  EXPECT_EQ(a.value["ready"], false);
  EXPECT_EQ(a.value["port_open"], false);
  a = call("launch_and_monitor", {{"command", "true"}, {"waitForPort", closed}, {"timeoutMs", 700}});
  EXPECT_EQ(a.value["message"], "Timeout: Port " + std::to_string(closed) + " nicht offen");
  // A little below the 700 ms limit, to leave room for coarse timing, but high enough to show that
  // the call did wait.
  EXPECT_GE(a.value["startup_time_ms"].get<uint64_t>(), 600u);

  // The test itself owns this listener, and the started command is just "true". A port opened by
  // another process therefore counts as ready too.
  int listener = -1;
  uint16_t open = free_port(&listener);
  a = call("launch_and_monitor", {{"command", "true"}, {"waitForPort", open}});
  EXPECT_EQ(a.value["message"].get<std::string>().rfind("Port " + std::to_string(open) + " offen nach ", 0), 0u);
  ::close(listener);
  // A port above 65,535 is refused before anything starts.
  a = call("launch_and_monitor", {{"command", "true"}, {"waitForPort", 70000}});
  EXPECT_EQ(a.error, "invalid args `waitForPort` for command `launch_and_monitor`: invalid value: integer `70000`, expected u16");
}

TEST(AutomationLaunch, StartsWithoutWaitingAndReapsTheProgram) {
  TempHome home;
  auto dir = home.home() / "mit leerzeichen";
  // Writes both arguments and the working directory to a file, separated by bars, so one
  // comparison covers quoting and cwd. The folder name holds a space to exercise the quotes around
  // the program path.
  write_text(dir / "prog.sh", "#!/bin/sh\nprintf '%s|%s|%s' \"$1\" \"$2\" \"$(pwd)\" > ausgabe.txt\n");
  fs::permissions(dir / "prog.sh", fs::perms::owner_all);
  auto a = call("launch_and_monitor",
                {{"command", "\"" + (dir / "prog.sh").string() + "\" \"erstes arg\" 'zwei $HOME'"}, {"cwd", dir.string()}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["ready"], true);
  EXPECT_EQ(a.value["port_open"], false);
  EXPECT_EQ(a.value["message"], "Gestartet (PID: " + std::to_string(a.value["pid"].get<uint64_t>()) + ")");
  // Without a port or window to wait for, the call still takes at least half a second, which gives
  // the script time to write its file before it is read below.
  EXPECT_GE(a.value["startup_time_ms"].get<uint64_t>(), 500u);
  EXPECT_EQ(read_text(dir / "ausgabe.txt"), "erstes arg|zwei $HOME|" + dir.string());
  // The launcher has to collect the ended program, or it would stay behind as a zombie and this
  // check would fail.
  EXPECT_TRUE(process_gone(a.value["pid"].get<pid_t>()));
  // A failing command is still a started interpreter.
  a = call("launch_and_monitor", {{"command", "/nonexistent/programm"}});
  // The shell itself started, and its later failure to find the program does not change the
  // answer.
  EXPECT_EQ(a.value["ready"], true);

  // A missing working directory, in contrast, stops the start itself and gives an error instead of
  // a record.
  a = call("launch_and_monitor", {{"command", "true"}, {"cwd", (home.home() / "fehlt").string()}});
  EXPECT_EQ(a.error, "Start fehlgeschlagen: No such file or directory (os error 2)");
}

// ------------------------------------------------------------------ auto-logon

const char* kGdmConf =
    "# GDM configuration storage\n"
    "[daemon]\n"
    "# Enabling automatic login\n"
    "#  AutomaticLoginEnable = true\n"
    "#  AutomaticLogin = user1\n"
    "\n"
    "[security]\n"
    "\n"
    "[debug]\n"
    "#Enable=true\n";

// The sample file holds both keys as comments only. They must stay as they are, while the real
// keys go directly below the section header.
TEST(AutomationAutoLogin, GdmWritesAndClearsTheDaemonSection) {
  TempHome home;
  EnvScope env;
  auto dir = home.home() / "gdm3";
  write_text(dir / "daemon.conf", kGdmConf);
  env.set("MORVIK_AUTOLOGIN_CONFIG_DIR", dir.string());
  env.unset("MORVIK_DISPLAY_MANAGER");
  // Spaces, quotes and a percent sign must reach the file unchanged, with no quoting or escaping
  // added.
  const std::string user = "max \"der\" 100% mustermann";
  auto a = call("set_auto_login", {{"username", user}, {"password", "geheim-Passwort-123"}, {"domain", "FIRMA"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  std::string conf = read_text(dir / "daemon.conf");
  // The whole file is compared, so a change to any other line would show. The domain given above
  // appears nowhere in it.
  EXPECT_EQ(conf,
            "# GDM configuration storage\n"
            "[daemon]\n"
            "AutomaticLoginEnable=true\n"
            "AutomaticLogin=" + user + "\n"
            "# Enabling automatic login\n"
            "#  AutomaticLoginEnable = true\n"
            "#  AutomaticLogin = user1\n"
            "\n"
            "[security]\n"
            "\n"
            "[debug]\n"
            "#Enable=true\n");
  // The password is kept nowhere in the configuration folder.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    EXPECT_EQ(read_text(e.path()).find("geheim-Passwort-123"), std::string::npos) << e.path();

  // The second round checks that clearing an already cleared configuration succeeds and changes
  // nothing further.
  for (int i = 0; i < 2; ++i) {
    a = call("clear_auto_login", Json::object());
    ASSERT_TRUE(a.ok) << a.error;
  }
  conf = read_text(dir / "daemon.conf");
  // For GDM, clearing sets the switch to false and keeps the user name, so both lines are still
  // expected.
  EXPECT_NE(conf.find("[daemon]\nAutomaticLoginEnable=false\nAutomaticLogin=" + user + "\n"), std::string::npos) << conf;
  EXPECT_EQ(conf.find("AutomaticLoginEnable=true"), std::string::npos);

  // A control character could add lines of its own: refused.
  a = call("set_auto_login", {{"username", "max\n[security]"}, {"password", "x"}});
  EXPECT_EQ(a.error, "Ungueltiger Benutzername: Steuerzeichen sind nicht erlaubt");
  // The password is a required argument even though it is not written to the configuration.
  a = call("set_auto_login", {{"username", "max"}});
  EXPECT_EQ(a.error, "invalid args `password` for command `set_auto_login`: command set_auto_login missing required key password");
}

TEST(AutomationAutoLogin, LightDmAndOtherSystems) {
  TempHome home;
  EnvScope env;
  auto dir = home.home() / "lightdm";
  // The commented autologin-user line is not a key: the new lines go above it and it stays in
  // place.
  write_text(dir / "lightdm.conf", "[LightDM]\n#start-default-seat=true\n\n[Seat:*]\n#autologin-user=\ngreeter-session=x\n");
  env.set("MORVIK_AUTOLOGIN_CONFIG_DIR", dir.string());
  env.unset("MORVIK_DISPLAY_MANAGER");
  ASSERT_TRUE(call("set_auto_login", {{"username", "anna"}, {"password", "pw"}, {"domain", ""}}).ok);
  EXPECT_EQ(read_text(dir / "lightdm.conf"),
            "[LightDM]\n#start-default-seat=true\n\n[Seat:*]\nautologin-user=anna\nautologin-user-timeout=0\n"
            "#autologin-user=\ngreeter-session=x\n");
  // For LightDM, clearing removes both keys instead of writing a false value, so the file is back
  // to its starting text.
  ASSERT_TRUE(call("clear_auto_login").ok);
  EXPECT_EQ(read_text(dir / "lightdm.conf"), "[LightDM]\n#start-default-seat=true\n\n[Seat:*]\n#autologin-user=\ngreeter-session=x\n");

  // A GDM folder without any file yet gets a new one.
  auto gdm = home.home() / "gdm3";
  // The folder is empty, so only its name can tell that GDM is meant. The new file holds nothing
  // but the section and its two keys.
  fs::create_directories(gdm);
  env.set("MORVIK_AUTOLOGIN_CONFIG_DIR", gdm.string());
  ASSERT_TRUE(call("set_auto_login", {{"username", "anna"}, {"password", "pw"}}).ok);
  EXPECT_EQ(read_text(gdm / "daemon.conf"), "[daemon]\nAutomaticLoginEnable=true\nAutomaticLogin=anna\n");

  // A configuration that cannot be read is reported with the system's text.
  fs::remove(gdm / "daemon.conf");
  // A folder under the file's name can be opened but not read, which produces a read error without
  // depending on permissions, so the test also works as root.
  fs::create_directories(gdm / "daemon.conf");
  auto a = call("set_auto_login", {{"username", "anna"}, {"password", "pw"}});
  EXPECT_EQ(a.error, "Is a directory (os error 21)");

  // No display manager that we know of: a clear refusal.
  auto other = home.home() / "sonstwas";
  // Neither the name nor the contents of this folder point to a known display manager.
  fs::create_directories(other);
  env.set("MORVIK_AUTOLOGIN_CONFIG_DIR", other.string());
  const std::string refusal =
      "Automatische Anmeldung ist auf diesem System nicht verfuegbar: kein unterstuetzter Anzeige-Manager (GDM oder "
      "LightDM) gefunden";
  // Both commands must refuse with the same text, so clearing does not report success where
  // nothing can be configured.
  EXPECT_EQ(call("set_auto_login", {{"username", "anna"}, {"password", "pw"}}).error, refusal);
  EXPECT_EQ(call("clear_auto_login").error, refusal);
}

}  // namespace
