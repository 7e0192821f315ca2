/*
 * Supplies commands with predictable answers for end-to-end tests: echoing each kind of argument,
 * waiting, failing, answering null and sending events. add_test_commands() enters them in the
 * command table with their argument kinds, and the functions then read the arguments by the same
 * names. A name changed in one place must be changed in the other too.
 */
#include "testonly/test_commands.hpp"

#include <chrono>
#include <thread>

namespace morvik::testonly {

namespace {

// Checks the record and brings both forms to one shape: ["a", 3] and {"name": "a", "count": 3}
// both leave the object in `out`. Returns nothing on success, else the error text. An array needs
// exactly two elements, while extra fields of an object are left out of the result.
std::optional<std::string> read_pair_record(const Json& in, Json& out) {
  // A two-field record {name: string, count: u16}, as object or array.
  if (in.is_array()) {
    if (in.size() != 2) return invalid_value(in, "struct TestPair");
    out = Json::object();
    if (auto e = expect_string(in[0])) return e;
    if (auto e = expect_u16(in[1])) return e;
    out["name"] = in[0];
    out["count"] = in[1];
    return std::nullopt;
  }
  if (!in.is_object()) return invalid_type(in, "struct TestPair");
  out = Json::object();
  // The fields are checked in this order and the first error ends the check, so an empty object
  // reports the missing `name`, not `count`.
  for (const char* f : {"name", "count"}) {
    auto it = in.find(f);
    if (it == in.end()) return std::string("missing field `") + f + "`";
    if (auto e = std::string_view(f) == "name" ? expect_string(*it) : expect_u16(*it)) return e;
    out[f] = *it;
  }
  return std::nullopt;
}

// An absent optional argument comes back as null under its key, so the page can tell it from an
// empty text, a zero or an empty list.
Outcome echo_kinds(App&, const Args& a) {
  Json out = Json::object();
  out["text"] = a.text("text");
  out["optText"] = a.opt_text("optText") ? Json(*a.opt_text("optText")) : Json();
  out["optWhole"] = a.opt_u64("optWhole") ? Json(*a.opt_u64("optWhole")) : Json();
  out["small"] = a.u16("small");
  out["list"] = a.text_list("list");
  out["ports"] = a.opt_u16_list("ports") ? Json(*a.opt_u16_list("ports")) : Json();
  // Stays null when the headers are absent; an empty map becomes an empty object.
  Json map = nullptr;
  if (auto m = a.opt_text_map("headers")) {
    map = Json::object();
    for (auto& [k, v] : *m) map[k] = v;
  }
  out["headers"] = map;
  out["any"] = a.json("any");
  out["pair"] = a.json("pair");
  return Outcome::success(out);
}

// Blocks its thread for the whole wait, which is why it is registered as Async. Without "ms" it
// answers at once.
Outcome sleep_then_answer(App&, const Args& a) {
  auto ms = a.opt_u64("ms").value_or(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return Outcome::success(a.text("label"));
}

Outcome fail_with(App&, const Args& a) { return Outcome::failure(a.text("text")); }

Outcome answer_null(App&, const Args&) { return Outcome::success(); }

// The index starts at 0, so a count of 3 sends 0, 1 and 2. A count of 0 sends nothing and answers
// true.
Outcome emit_events(App& app, const Args& a) {
  // Sends `count` events named `name` from a worker thread; payload = {i, text}.
  auto count = a.opt_u64("count").value_or(1);
  std::string name = a.text("name");
  std::string text = a.opt_text("text").value_or("");
  bool all_ok = true;
  // emit stands to the left of &&, so the remaining events are still sent after one has failed; a
  // single failure makes the answer false.
  for (uint64_t i = 0; i < count; ++i) all_ok = app.emit(name, Json{{"i", i}, {"text", text}}) && all_ok;
  return Outcome::success(all_ok);
}

// The bytes ff and fe occur nowhere in valid UTF-8. The plain text around them shows whether the
// rest of the payload survives.
Outcome emit_raw_bytes(App& app, const Args& a) {
  // A payload string holding invalid UTF-8: the sender replaces it on the way.
  std::string s = "ok\xff\xfe-end";
  return Outcome::success(app.emit(a.text("name"), Json(s)));
}

Outcome emit_drag_drop(App& app, const Args& a) {
  // Files cannot be dragged onto the window by a test: this sends the event
  // the window sends for a drop, with the given paths.
  Json paths = a.text_list("paths");
  return Outcome::success(app.emit("drag-drop", Json{{"paths", paths}, {"position", Json{{"x", 0}, {"y", 0}}}}));
}

}  // namespace

// The functions that call app.emit are registered with CommandContext::App, the others with None.
void add_test_commands(CommandTable& t) {
  t.add({"test_echo_kinds", CommandKind::Sync, CommandContext::None,
         {{"text", ArgKind::Text},
          {"optText", ArgKind::OptText},
          {"optWhole", ArgKind::OptU64},
          {"small", ArgKind::U16},
          {"list", ArgKind::TextList},
          {"ports", ArgKind::OptU16List},
          {"headers", ArgKind::OptTextMap},
          {"any", ArgKind::AnyJson},
          {"pair", ArgKind::Record, read_pair_record}},
         echo_kinds});
  t.add({"test_sleep_answer", CommandKind::Async, CommandContext::None,
         {{"label", ArgKind::Text}, {"ms", ArgKind::OptU64}}, sleep_then_answer});
  t.add({"test_fail_with", CommandKind::Sync, CommandContext::None, {{"text", ArgKind::Text}}, fail_with});
  // answer_null is registered twice, here as Sync and below as Async, so the null answer can be
  // tested on both paths.
  t.add({"test_noop_sync", CommandKind::Sync, CommandContext::None, {}, answer_null});
  t.add({"test_answer_null", CommandKind::Async, CommandContext::None, {}, answer_null});
  t.add({"test_emit_events", CommandKind::Async, CommandContext::App,
         {{"name", ArgKind::Text}, {"count", ArgKind::OptU64}, {"text", ArgKind::OptText}}, emit_events});
  t.add({"test_emit_raw", CommandKind::Async, CommandContext::App, {{"name", ArgKind::Text}}, emit_raw_bytes});
  t.add({"test_emit_drag_drop", CommandKind::Async, CommandContext::App, {{"paths", ArgKind::TextList}}, emit_drag_drop});
}

}  // namespace morvik::testonly
