// Desktop automation against real windows: a small GTK window under Xvfb with
// a window manager and the accessibility bus. These tests run inside the
// session that tests/desktop/run_desktop_tests.sh sets up (CTest test
// "desktop_automation"); elsewhere they are skipped.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/run_command.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using morvik::Json;
using morvik::testing::call;
using morvik::testing::read_text;
using morvik::testing::TempHome;

namespace {

// Drives the desktop commands through call() and checks two things: the JSON they return and what
// a real window saw. One TestWindow is spawned for the whole suite. Its script prints a line per
// event, the stdout callback stores those lines, and the tests take them in order with wait_for().
// SetUp() drains what earlier tests left behind, so a wait only sees events its own test caused.
// The screenshot test reads the image size back from the file, and the launch test starts a second
// process of its own.
const std::string kTitle = "Morvik Testfenster";

std::string fixture_script() { return std::string(MORVIK_SOURCE_DIR) + "/tests/fixtures/automation_window.py"; }

// A test window and the lines it reports.
class TestWindow {
 public:
  explicit TestWindow(const std::string& title) {
    morvik::platform::ProcessSpec spec;
    spec.argv = {"/usr/bin/python3", fixture_script(), title};
    morvik::platform::Child::Callbacks cb;
    // The callback holds its own shared_ptr to the state rather than `this`, so the mutex and the
    // line list stay valid for as long as the callback exists, even if the TestWindow is gone by
    // then.
    auto shared = state_;
    cb.on_stdout = [shared](std::string_view bytes) {
      std::lock_guard lock(shared->mutex);
      shared->splitter.feed(bytes, [&](std::string_view line) { shared->lines.emplace_back(line); });
      shared->cv.notify_all();
    };
    std::string error;
    child_ = morvik::platform::Child::spawn(spec, std::move(cb), error);
    // A failed spawn is recorded but does not stop the constructor, so child_ can be null and the
    // destructor has to check it.
    EXPECT_TRUE(child_) << error;
  }
  ~TestWindow() {
    if (child_) {
      child_->kill_group(std::chrono::milliseconds(1000));
      child_->wait();
    }
  }
  // Waits for a reported line that begins with `prefix`; returns it ("" on time-out).
  std::string wait_for(const std::string& prefix, std::chrono::seconds limit = std::chrono::seconds(10)) {
    // Consumes every line up to and including the match. With "focus Zweitfeld" and "clicked
    // Senden" pending, wait_for("clicked") returns the second and moves `seen` past both, so a
    // later wait for "focus" cannot find the first. On a time-out `seen` stays where it was and
    // the pending lines can still be matched.
    std::unique_lock lock(state_->mutex);
    std::string found;
    // The predicate runs before the first sleep, so a line that arrived before the call is found
    // at once. It reads the list under the same mutex the callback takes to append.
    state_->cv.wait_for(lock, limit, [&] {
      for (size_t i = state_->seen; i < state_->lines.size(); ++i)
        if (state_->lines[i].rfind(prefix, 0) == 0) {
          found = state_->lines[i];
          state_->seen = i + 1;
          return true;
        }
      return false;
    });
    return found;
  }
  // Every line reported since the last wait.
  std::vector<std::string> drain() {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out(state_->lines.begin() + static_cast<std::ptrdiff_t>(state_->seen), state_->lines.end());
    state_->seen = state_->lines.size();
    return out;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    morvik::platform::LineSplitter splitter;
    std::vector<std::string> lines;
    // Index of the first line not yet consumed; it never exceeds lines.size(), which keeps the
    // range in drain() valid.
    size_t seen = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<morvik::platform::Child> child_;
};

class DesktopAutomation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the session no window is created and `window` stays null. SetUp() then skips each
    // test before it touches the pointer, and the delete in TearDownTestSuite() does nothing.
    if (!std::getenv("MORVIK_DESKTOP_SESSION")) return;
    window = new TestWindow(kTitle);
    // "ready" only shows that the script is running. The loop below then polls the accessibility
    // tree for a button up to 100 times with 200 ms pauses, about 20 seconds plus the time of the
    // calls.
    ASSERT_FALSE(window->wait_for("ready", std::chrono::seconds(30)).empty());
    // Until the window is in the accessibility tree.
    for (int i = 0; i < 100; ++i) {
      auto a = call("detect_window_elements", {{"windowTitle", kTitle}, {"elementTypeFilter", "Button"}});
      if (a.ok && !a.value.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    FAIL() << "the test window never appeared in the accessibility tree";
  }
  static void TearDownTestSuite() {
    delete window;
    window = nullptr;
  }
  void SetUp() override {
    if (!std::getenv("MORVIK_DESKTOP_SESSION")) GTEST_SKIP() << "needs the desktop session of run_desktop_tests.sh";
    window->drain();
  }
  Json interact(const std::string& action, const std::string& element, const std::string& text = "") {
    Json args{{"windowTitle", kTitle}, {"action", action}, {"elementName", element}};
    // inputText is left out altogether when no text is given, so click and focus are sent without
    // that argument.
    if (!text.empty()) args["inputText"] = text;
    auto a = call("ui_interact_window", args);
    // Even "element not found" must arrive as a successful call; the outcome of the action is in
    // the JSON's "success" field.
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  }
  static TestWindow* window;
};
TestWindow* DesktopAutomation::window = nullptr;

// Returns the first match as a pointer into `list`, or null. The pointer is valid only while that
// list is unchanged, so the caller must be done with it before assigning a new result to the same
// variable.
const Json* find_element(const Json& list, const std::string& type, const std::string& name) {
  for (const auto& e : list)
    if (e["element_type"] == type && e["name"] == name) return &e;
  return nullptr;
}

TEST_F(DesktopAutomation, ListsElementsWithTypesNamesRectanglesAndStates) {
  auto a = call("detect_window_elements", {{"windowTitle", "testfenster"}});
  ASSERT_TRUE(a.ok) << a.error;
  const Json* send = find_element(a.value, "Button", "Senden");
  const Json* locked = find_element(a.value, "Button", "Gesperrt");
  const Json* option = find_element(a.value, "CheckBox", "Option");
  const Json* entry = find_element(a.value, "Edit", "Eingabe");
  const Json* hint = find_element(a.value, "Text", "Hinweistext");
  ASSERT_TRUE(send && locked && option && entry && hint) << a.value.dump(1);
  EXPECT_EQ((*send)["automation_id"], "sendButton");
  EXPECT_EQ((*send)["is_enabled"], true);
  EXPECT_EQ((*send)["is_visible"], true);
  EXPECT_EQ((*locked)["is_enabled"], false);
  // Rectangles are on the screen, inside the window, one below the other.
  for (const Json* e : {send, locked, option, entry, hint}) {
    EXPECT_GT((*e)["width"].get<int>(), 10) << e->dump();
    EXPECT_GT((*e)["height"].get<int>(), 5) << e->dump();
    EXPECT_GE((*e)["x"].get<int>(), 0);
    EXPECT_LE((*e)["x"].get<int>() + (*e)["width"].get<int>(), 1400);
    EXPECT_LE((*e)["y"].get<int>() + (*e)["height"].get<int>(), 900);
  }
  EXPECT_LT((*hint)["y"].get<int>(), (*send)["y"].get<int>());
  EXPECT_LT((*send)["y"].get<int>(), (*entry)["y"].get<int>());
  // Types come in the order of the filter.
  size_t first_text = a.value.size(), last_button = 0;
  for (size_t i = 0; i < a.value.size(); ++i) {
    if (a.value[i]["element_type"] == "Button") last_button = i;
    if (a.value[i]["element_type"] == "Text") first_text = std::min(first_text, i);
  }
  EXPECT_LT(last_button, first_text);

  // One element: still a list; a repeated type is listed twice, under its spelling.
  a = call("detect_window_elements", {{"windowTitle", kTitle}, {"elementTypeFilter", "CheckBox"}});
  ASSERT_EQ(a.value.size(), 1u);
  // "Nix" names no control type and is dropped. The two spellings of checkbox each list the same
  // single check box, which gives two elements, each carrying the spelling of its own filter
  // entry.
  a = call("detect_window_elements", {{"windowTitle", kTitle}, {"elementTypeFilter", "checkbox,Nix,CHECKBOX"}});
  ASSERT_EQ(a.value.size(), 2u);
  EXPECT_EQ(a.value[0]["element_type"], "checkbox");
  EXPECT_EQ(a.value[1]["element_type"], "CHECKBOX");
  a = call("detect_window_elements", {{"windowTitle", "Kein solches Fenster"}});
  EXPECT_TRUE(a.ok && a.value == Json::array());
}

TEST_F(DesktopAutomation, ClickReachesTheElement) {
  auto r = interact("click", "senden");
  EXPECT_EQ(r, Json::parse(R"({"success":true,"action":"click","element_found":true,"message":"Geklickt: senden"})"));
  EXPECT_EQ(window->wait_for("clicked"), "clicked Senden");
  // Found through its automation id, with the action written in capitals.
  r = interact("CLICK", "sendButton");
  EXPECT_EQ(r["message"], "Geklickt: sendButton");
  EXPECT_EQ(window->wait_for("clicked"), "clicked Senden");
  // Without a click action the mouse goes to the element's centre.
  r = interact("click", "Tastenfeld");
  EXPECT_EQ(r["message"], "Mausklick auf: Tastenfeld");
  std::string pressed = window->wait_for("pressed");
  ASSERT_FALSE(pressed.empty());
  int x = 0, y = 0, w = 0, h = 0;
  // The line carries the click position followed by the widget's width and height. All four
  // numbers must parse before the position is compared with half the size, give or take 2 pixels.
  ASSERT_EQ(sscanf(pressed.c_str(), "pressed Tastenfeld %d %d %d %d", &x, &y, &w, &h), 4);
  EXPECT_NEAR(x, w / 2, 2);
  EXPECT_NEAR(y, h / 2, 2);
}

TEST_F(DesktopAutomation, TypeSetsTextOrSendsKeystrokes) {
  auto r = interact("type", "Eingabe", "Hallo {Welt} +1");
  EXPECT_EQ(r["message"], "Text eingegeben in: Eingabe");
  EXPECT_EQ(r["success"], true);
  // The value went in as written; Enter in the field reports it.
  interact("focus", "Eingabe");
  morvik::platform::CaptureResult out;
  std::string error;
  // Setting the value gives no line to wait for, so a real Return key press in the focused field
  // makes the window print its content. Braces and plus must come back unchanged, unlike in the
  // keystroke case below.
  morvik::platform::run_capture({{"xdotool", "key", "Return"}}, {std::chrono::seconds(10)}, out, error);
  EXPECT_EQ(window->wait_for("text"), "text Eingabe Hallo {Welt} +1");

  window->drain();
  // In this notation + is Shift, ^ is Ctrl, % is Alt and ~ is Return. The parentheses apply Alt to
  // both x and y, and {+} is a literal plus, so the string yields the eight key lines expected
  // below.
  r = interact("type", "Tastenfeld", "a+b^c~{TAB}%(xy){+}");
  EXPECT_EQ(r["message"], "Text gesendet (SendKeys) in: Tastenfeld");
  std::vector<std::string> expected = {"key a", "key shift+B", "key ctrl+c", "key Return", "key Tab",
                                       "key alt+x", "key alt+y", "key shift+plus"};  // "+" typed as a character
  std::vector<std::string> got;
  for (size_t i = 0; i < expected.size(); ++i) {
    std::string line = window->wait_for("key");
    // Stops at the first time-out, so a missing key costs one wait of 10 seconds instead of one
    // for each key still expected.
    if (line.empty()) break;
    got.push_back(line);
  }
  EXPECT_EQ(got, expected);
}

TEST_F(DesktopAutomation, FocusAndTheNotFoundTexts) {
  auto r = interact("focus", "Zweitfeld");
  EXPECT_EQ(r["message"], "Fokus gesetzt auf: Zweitfeld");
  EXPECT_EQ(window->wait_for("focus"), "focus Zweitfeld");

  auto a = call("ui_interact_window", {{"windowTitle", "Gibt es nicht"}, {"action", "click"}, {"elementName", "OK"}});
  EXPECT_EQ(a.value, Json::parse(R"({"success":false,"action":"click","element_found":false,"message":"Fenster nicht gefunden: Gibt es nicht"})"));
  r = interact("click", "Nirgends");
  EXPECT_EQ(r, Json::parse(R"({"success":false,"action":"click","element_found":false,"message":"Element nicht gefunden: Nirgends"})"));
  // An unknown action reports element_found false and an empty message, although "Senden" does
  // exist in the window.
  r = interact("scroll", "Senden");
  EXPECT_EQ(r, Json::parse(R"({"success":false,"action":"scroll","element_found":false,"message":""})"));
}

std::pair<uint32_t, uint32_t> png_size(const fs::path& p) {
  std::string data = read_text(p);
  // 24 bytes are the 8-byte signature, the 4-byte length and 4-byte type of the first chunk, then
  // width at offset 16 and height at 20.
  if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  // Reads a big-endian 32-bit number: bytes 00 00 05 78 give 5 * 256 + 120 = 1400. The cast to
  // uint8_t keeps a byte of 0x80 or more from being sign-extended where char is signed.
  auto be = [&](size_t at) {
    return (uint32_t(uint8_t(data[at])) << 24) | (uint32_t(uint8_t(data[at + 1])) << 16) |
           (uint32_t(uint8_t(data[at + 2])) << 8) | uint32_t(uint8_t(data[at + 3]));
  };
  return {be(16), be(20)};
}

TEST_F(DesktopAutomation, ScreenshotsOfTheScreenAndOfOneWindow) {
  TempHome home;
  // The folders "a" and "b" are not created here; the command has to make them.
  auto screen = home.home() / "a" / "b" / "bildschirm.jpg";
  auto a = call("take_desktop_screenshot", {{"outputPath", screen.string()}});
  ASSERT_TRUE(a.ok) << a.error;
  // Compares the serialised text, so the order of the keys counts as well as their values.
  EXPECT_EQ(morvik::dump_compact(a.value),
            R"({"path":")" + screen.string() + R"(","width":1400,"height":900,"window_title":null})");
  EXPECT_EQ(png_size(screen), std::make_pair(1400u, 900u));  // PNG, whatever the extension

  auto shot = home.home() / "fenster.png";
  a = call("take_desktop_screenshot", {{"outputPath", shot.string()}, {"windowTitle", "MORVIK TESTFENSTER"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["window_title"], "MORVIK TESTFENSTER");
  uint32_t w = a.value["width"], h = a.value["height"];
  EXPECT_EQ(png_size(shot), std::make_pair(w, h));
  // The window (420 wide, not resizable) with the frame the window manager draws.
  EXPECT_GE(w, 420u);
  EXPECT_LT(w, 500u);
  EXPECT_GT(h, 100u);
  EXPECT_LT(h, 900u);

  // Only an exact title counts; nothing is written for a missing window.
  auto none = home.home() / "keins.png";
  // "Testfenster" is only part of the title. detect_window_elements accepts such a part, while a
  // screenshot needs the whole title, though in any case.
  a = call("take_desktop_screenshot", {{"outputPath", none.string()}, {"windowTitle", "Testfenster"}});
  EXPECT_EQ(a.error, "Screenshot fehlgeschlagen: Fenster nicht gefunden: Testfenster");
  EXPECT_FALSE(fs::exists(none));
  // A folder that cannot be made is a failure, not a success.
  morvik::testing::write_text(home.home() / "datei", "x");
  a = call("take_desktop_screenshot", {{"outputPath", (home.home() / "datei" / "x.png").string()}});
  EXPECT_EQ(a.error.rfind("Screenshot fehlgeschlagen: Ordner anlegen fehlgeschlagen: ", 0), 0u) << a.error;
}

TEST_F(DesktopAutomation, LaunchWaitsForAWindowOrTimesOut) {
  // The quotes and $HOME must reach the window title literally, hence the single quotes around the
  // title in the command line. `exec` makes Python take over the shell's process, so the returned
  // pid is that of the window's own process.
  const std::string title = "Gestartet \"Nr. 1\" $HOME";
  std::string quoted = "'" + title + "'";
  auto a = call("launch_and_monitor",
                {{"command", "exec /usr/bin/python3 " + fixture_script() + " " + quoted},
                 {"waitForWindow", "gestartet \"nr. 1\""},
                 {"waitForPort", 1}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["ready"], true);
  EXPECT_EQ(a.value["port_open"], false);
  EXPECT_EQ(a.value["window_title"], "gestartet \"nr. 1\"");
  std::string msg = a.value["message"];
  EXPECT_EQ(msg.rfind("Fenster 'gestartet \"nr. 1\"' erschienen nach ", 0), 0u) << msg;
  ::kill(-a.value["pid"].get<pid_t>(), SIGTERM);

  // "true" exits at once without a window, yet the command is expected to wait out its full limit,
  // so this part takes at least 15 seconds.
  a = call("launch_and_monitor", {{"command", "true"}, {"waitForWindow", "Erscheint nie"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["ready"], false);
  EXPECT_EQ(a.value["message"], "Timeout: Fenster 'Erscheint nie' nicht erschienen");
  EXPECT_GE(a.value["startup_time_ms"].get<uint64_t>(), 15000u);
}

}  // namespace
