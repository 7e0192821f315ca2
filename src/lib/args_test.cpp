/*
 * Runs read_args over small JSON payloads and pins the exact failure texts, so a change of wording
 * or of the checks shows up here. A table puts one key through each argument kind, with
 * pair_reader supplying the record checks; the other tests cover the order of keys, a bytes
 * payload and the values read back through Args. Payloads are parsed into locals declared before
 * the Args that read them, because Args may refer to a value where it lies instead of owning a
 * copy.
 */
#include "lib/args.hpp"

#include <gtest/gtest.h>

namespace morvik {
namespace {

// A record reader with a single text field, `name`, in both accepted shapes: `["x"]` takes the
// field by position and `{"name":"x"}` by key, and both leave `{"name":"x"}` in `out`. A failing
// field returns the text of expect_string as it is, so the message speaks of the string and not of
// the struct. `out` is written only after the check has passed.
std::optional<std::string> pair_reader(const Json& in, Json& out) {
  if (in.is_array()) {
    if (auto e = expect_string(in.at(0))) return e;
    // The inner braces form a pair whose first half is a string, which the JSON library turns into
    // an object with one field, not into an array.
    out = Json{{"name", in[0]}};
    return std::nullopt;
  }
  // Null, numbers and strings all end here, so a null record reads "invalid type: null, expected
  // struct Pair" and not as a missing field.
  if (!in.is_object()) return invalid_type(in, "struct Pair");
  auto it = in.find("name");
  if (it == in.end()) return std::string("missing field `name`");
  if (auto e = expect_string(*it)) return e;
  out = Json{{"name", *it}};
  return std::nullopt;
}

// One row of the table. The key must be spelled `k` in `args`, since the loop asks read_args for
// that key alone.
struct Case {
  const char* label;
  ArgKind kind;
  const char* args;      // the argument object as JSON text
  const char* expected;  // failure text after the prefix, or "" for success
};

// Has to agree with the key and the command name that the loop passes to read_args, as each
// expected failure is compared with this text in front.
const char* kPrefix = "invalid args `k` for command `cmd_under_test`: ";

// The rows fix where absence, null and a wrong kind part ways. A required key that is absent
// reports a missing key, while null reports a kind mismatch, except for AnyJson, which takes null
// as a value. Optional kinds accept null like an absent key. Success rows check only that no
// failure came back, not the value that was stored.
TEST(ArgsReaderTest, EveryKindAcceptsAndRejectsAsDocumented) {
  // Whole numbers fail in two ways. 4294967296 (2^32) is still an integer for the parser, so u32
  // answers "invalid value". 18446744073709551616 (2^64) fits no 64-bit integer and is parsed as
  // floating point, so u64 answers "invalid type" and shows the rounded 18446744073709552000.0. In
  // lists, maps and records the text describes the offending element, as with 70000 in
  // `[80,70000]`, without its position.
  const Case cases[] = {
      // text
      {"text ok", ArgKind::Text, R"({"k":"abc"})", ""},
      {"text absent", ArgKind::Text, R"({})", "command cmd_under_test missing required key k"},
      {"text null", ArgKind::Text, R"({"k":null})", "invalid type: null, expected a string"},
      {"text integer", ArgKind::Text, R"({"k":5})", "invalid type: integer `5`, expected a string"},
      {"text bool", ArgKind::Text, R"({"k":true})", "invalid type: boolean `true`, expected a string"},
      {"text array", ArgKind::Text, R"({"k":["a"]})", "invalid type: sequence, expected a string"},
      {"text object", ArgKind::Text, R"({"k":{}})", "invalid type: map, expected a string"},
      {"other spelling ignored", ArgKind::Text, R"({"K":"x","k_":"y"})", "command cmd_under_test missing required key k"},
      // optional text
      {"opt text absent", ArgKind::OptText, R"({})", ""},
      {"opt text null", ArgKind::OptText, R"({"k":null})", ""},
      {"opt text number", ArgKind::OptText, R"({"k":1.5})", "invalid type: floating point `1.5`, expected a string"},
      // optional whole number
      {"u64 ok", ArgKind::OptU64, R"({"k":600000})", ""},
      {"u64 max", ArgKind::OptU64, R"({"k":18446744073709551615})", ""},
      {"u64 null", ArgKind::OptU64, R"({"k":null})", ""},
      {"u64 negative", ArgKind::OptU64, R"({"k":-5})", "invalid value: integer `-5`, expected u64"},
      {"u64 fraction", ArgKind::OptU64, R"({"k":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"u64 2^64", ArgKind::OptU64, R"({"k":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"u64 string", ArgKind::OptU64, R"({"k":"5"})", "invalid type: string \"5\", expected u64"},
      // optional u32
      {"u32 max", ArgKind::OptU32, R"({"k":4294967295})", ""},
      {"u32 null", ArgKind::OptU32, R"({"k":null})", ""},
      {"u32 too big", ArgKind::OptU32, R"({"k":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"u32 negative", ArgKind::OptU32, R"({"k":-1})", "invalid value: integer `-1`, expected u32"},
      {"u32 fraction", ArgKind::OptU32, R"({"k":2.5})", "invalid type: floating point `2.5`, expected u32"},
      // small number
      {"u16 ok", ArgKind::U16, R"({"k":65535})", ""},
      {"u16 zero", ArgKind::U16, R"({"k":0})", ""},
      {"u16 absent", ArgKind::U16, R"({})", "command cmd_under_test missing required key k"},
      {"u16 null", ArgKind::U16, R"({"k":null})", "invalid type: null, expected u16"},
      {"u16 65536", ArgKind::U16, R"({"k":65536})", "invalid value: integer `65536`, expected u16"},
      {"u16 negative", ArgKind::U16, R"({"k":-1})", "invalid value: integer `-1`, expected u16"},
      {"opt u16 absent", ArgKind::OptU16, R"({})", ""},
      // list of text
      {"list ok", ArgKind::TextList, R"({"k":["a","b"]})", ""},
      {"list empty", ArgKind::TextList, R"({"k":[]})", ""},
      {"list number inside", ArgKind::TextList, R"({"k":["a",3]})", "invalid type: integer `3`, expected a string"},
      {"list not array", ArgKind::TextList, R"({"k":"a"})", "invalid type: string \"a\", expected a sequence"},
      // optional list of small numbers
      {"ports ok", ArgKind::OptU16List, R"({"k":[80,3000]})", ""},
      {"ports too big", ArgKind::OptU16List, R"({"k":[80,70000]})", "invalid value: integer `70000`, expected u16"},
      {"ports nested", ArgKind::OptU16List, R"({"k":[[1]]})", "invalid type: sequence, expected u16"},
      // optional map of text
      {"map ok", ArgKind::OptTextMap, R"({"k":{"a":"1"}})", ""},
      {"map value number", ArgKind::OptTextMap, R"({"k":{"a":1}})", "invalid type: integer `1`, expected a string"},
      {"map array", ArgKind::OptTextMap, R"({"k":[]})", "invalid type: sequence, expected a map"},
      // any JSON
      {"any null", ArgKind::AnyJson, R"({"k":null})", ""},
      {"any absent", ArgKind::AnyJson, R"({})", "command cmd_under_test missing required key k"},
      // record
      {"record object", ArgKind::Record, R"({"k":{"name":"x"}})", ""},
      {"record array", ArgKind::Record, R"({"k":["x"]})", ""},
      {"record string", ArgKind::Record, R"({"k":"x"})", "invalid type: string \"x\", expected struct Pair"},
      {"record field", ArgKind::Record, R"({"k":{"name":7}})", "invalid type: integer `7`, expected a string"},
      {"record missing field", ArgKind::Record, R"({"k":{}})", "missing field `name`"},
      {"record null", ArgKind::Record, R"({"k":null})", "invalid type: null, expected struct Pair"},
      // list of records
      {"records ok", ArgKind::RecordList, R"({"k":[{"name":"a"}]})", ""},
      {"records element", ArgKind::RecordList, R"({"k":[{"name":"a"},5]})", "invalid type: integer `5`, expected struct Pair"},
      {"records as text", ArgKind::RecordList, R"({"k":"[{\"name\":\"a\"}]"})", ""},
      {"records as text, element", ArgKind::RecordList, R"({"k":"[{\"name\":\"a\"},5]"})",
       "invalid type: integer `5`, expected struct Pair"},
      {"records as text, no list", ArgKind::RecordList, R"({"k":"{\"name\":\"a\"}"})",
       "invalid value: a text that is no JSON list, expected a sequence"},
      {"records as text, no JSON", ArgKind::RecordList, R"({"k":"[{\"name\""})",
       "invalid value: a text that is no JSON list, expected a sequence"},
  };
  for (const auto& c : cases) {
    // The rows share the same assertions, so only the label tells which one failed.
    SCOPED_TRACE(c.label);
    Json args = Json::parse(c.args);
    Args out;
    // The reader goes along with every kind to keep the loop uniform; KeySpec needs it just for
    // Record and RecordList.
    auto err = read_args("cmd_under_test", {{"k", c.kind, pair_reader}}, ArgPayload{&args, false}, out);
    if (*c.expected == '\0') {
      // The streamed `*err` is evaluated only when the expectation fails, which is when there is a
      // text to dereference.
      EXPECT_FALSE(err.has_value()) << *err;
    } else {
      // Stops before the next line can dereference an empty optional. It also leaves the whole
      // test, so the rows after a wrongly accepted one do not run.
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(*err, std::string(kPrefix) + c.expected);
    }
  }
}

// Two required keys are missing here, `workspaceName` and `content`. The answer names the first in
// the table's order, whatever order the payload's own fields have.
TEST(ArgsReaderTest, FirstFailingKeyAnswersAndLaterKeysAreNotRead) {
  Json args = Json::parse(R"({"projectId":"p","filename":"f"})");
  Args out;
  auto err = read_args("write_knowledge",
                       {{"workspaceName", ArgKind::Text}, {"projectId", ArgKind::Text},
                        {"filename", ArgKind::Text}, {"content", ArgKind::Text}},
                       ArgPayload{&args, false}, out);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err,
            "invalid args `workspaceName` for command `write_knowledge`: command write_knowledge missing required key "
            "workspaceName");
}

// A bytes payload carries no argument object, so the pointer is null and the flag alone explains
// the failure. The text differs from that of a missing key.
TEST(ArgsReaderTest, BinaryBodyFailsOnTheFirstKeyOnly) {
  Args out;
  auto err = read_args("load_chat", {{"workspace", ArgKind::Text}}, ArgPayload{nullptr, true}, out);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err,
            "invalid args `workspace` for command `load_chat`: command load_chat expected a value for key workspace but "
            "the IPC call used a bytes payload");
  // With no keys to read, the same payload is accepted: a command without arguments does not care
  // what the page sent.
  Args none;
  EXPECT_FALSE(read_args("kill_shell", {}, ArgPayload{nullptr, true}, none));
}

// Covers text with outer spaces, umlauts, quotes and a newline, a null optional, a map and a
// record given as an array.
TEST(ArgsReaderTest, ValuesAreCopiedUnchanged) {
  Json args = Json::parse(R"({"t":"  Grüße \"x\"\n","n":null,"m":{"b":"2","a":"1"},"r":["z"]})");
  Args out;
  ASSERT_FALSE(read_args("c", {{"t", ArgKind::Text}, {"n", ArgKind::OptU64}, {"m", ArgKind::OptTextMap},
                               {"r", ArgKind::Record, pair_reader}},
                         ArgPayload{&args, false}, out));
  EXPECT_EQ(out.text("t"), "  Grüße \"x\"\n");
  // A null given for an optional key reads back as no value.
  EXPECT_FALSE(out.opt_u64("n"));
  auto m = *out.opt_text_map("m");
  ASSERT_EQ(m.size(), 2u);
  // The map keeps the payload's order: `b` was written before `a` and stays first, where sorting
  // by key would put `a` at the front.
  EXPECT_EQ(m[0].first, "b");
  // Records are the exception to copying: `["z"]` comes back in the reader's normalised form, as
  // an object with named fields.
  EXPECT_EQ(out.json("r"), Json::parse(R"({"name":"z"})"));
}

}  // namespace
}  // namespace morvik
