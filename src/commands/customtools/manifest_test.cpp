/*
 * Checks how the text of a tool.json becomes a record or a fault description, and how a record
 * becomes text again. The reader tests pass literal text to read_manifest and look at which
 * alternative of the returned variant is held. The writer tests start from a record filled in by
 * hand, or from seconds and nanoseconds, and compare the resulting text. The tests share no
 * changing state and touch no files, so they can run in any order.
 */
#include "commands/customtools/manifest.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace morvik::customtools {
namespace {

const char* kMinimal = R"({"name":"t","description":"d","parameters":{"b":1,"a":2},"script":"run.sh"})";

TEST(ManifestReader, MinimalManifestReadsOptionalFieldsAsNull) {
  auto r = read_manifest(kMinimal);
  // The message after << is evaluated only when the assertion fails, so std::get<std::string>
  // cannot throw while a record is held.
  ASSERT_TRUE(std::holds_alternative<CustomToolManifest>(r)) << std::get<std::string>(r);
  const auto& m = std::get<CustomToolManifest>(r);
  // The input gives "b" before "a" and the expected text has "a" first, so this also pins the key
  // order of parameters.
  EXPECT_EQ(dump_compact(manifest_json(m)),
            R"({"name":"t","description":"d","parameters":{"a":2,"b":1},"script":"run.sh","interpreter":null,)"
            R"("timeout_ms":null,"created_at":null,"created_by":null})");
}

TEST(ManifestReader, AcceptsNullsExtraKeysAndTheArrayForm) {
  // The first text has an unknown key, the second explicit nulls. The third gives the values by
  // position, in the order the fields are declared, with blanks around the array.
  for (const char* text : {
           R"({"name":"t","description":"d","parameters":null,"script":"s.py","version":3,"interpreter":null})",
           R"({"name":"t","description":"d","parameters":null,"script":"s.py","timeout_ms":null,"created_by":null})",
           R"(  ["t","d",null,"s.py",null,null,null,null]  )",
       }) {
    auto r = read_manifest(text);
    ASSERT_TRUE(std::holds_alternative<CustomToolManifest>(r)) << text << ": " << std::get<std::string>(r);
    EXPECT_EQ(std::get<CustomToolManifest>(r).script, "s.py");
    EXPECT_TRUE(std::get<CustomToolManifest>(r).parameters.is_null());
  }
  auto full = read_manifest(
      R"({"name":"t","description":"d","parameters":[],"script":"s","interpreter":"python3",)"
      R"("timeout_ms":18446744073709551615,"created_at":"x","created_by":"user"})");
  ASSERT_TRUE(std::holds_alternative<CustomToolManifest>(full));
  // 18446744073709551615 is 2^64 - 1, the largest value the field can hold; a reader going through
  // a signed integer or a double would not return it exactly.
  EXPECT_EQ(*std::get<CustomToolManifest>(full).timeout_ms, UINT64_MAX);
  EXPECT_EQ(*std::get<CustomToolManifest>(full).interpreter, "python3");
}

TEST(ManifestReader, FaultsNameTheProblemAndWhereTheReaderStopped) {
  // Columns count from 1 and point at the last character consumed. In the first case the missing
  // field shows only at the closing brace, character 43; in the duplicate case the reader stops at
  // the closing quote of the second key, 12 + 6 = 18. Empty input has consumed nothing, hence
  // column 0.
  struct {
    const char* text;
    const char* fault;
  } cases[] = {
      {R"({"name":"t","description":"d","script":"s"})", "missing field `parameters` at line 1 column 43"},
      {"{\n  \"name\": \"t\",\n  \"description\": \"d\",\n  \"parameters\": null\n}",
       "missing field `script` at line 5 column 1"},
      {R"({"name":"t","name":"u"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"t","timeout_ms":-5})", "invalid value: integer `-5`, expected u64 at line 1 column 27"},
      {R"({"name":"t","timeout_ms":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 28"},
      {R"({"name":"t","interpreter":true})", "invalid type: boolean `true`, expected a string at line 1 column 30"},
      {R"({"name":"t","description":"d","parameters":1,"script":"s"} x)", "trailing characters at line 1 column 60"},
      {R"("just text")", "invalid type: string \"just text\", expected struct CustomToolManifest at line 1 column 11"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"name":"t",)", "EOF while parsing an object at line 1 column 12"},
      {R"({"name" "t"})", "expected `:` at line 1 column 9"},
      {R"({"name":tru})", "expected ident at line 1 column 12"},
      {R"(["t","d",null])", "invalid length 3, expected struct CustomToolManifest with 8 elements at line 1 column 14"},
  };
  for (const auto& c : cases) {
    auto r = read_manifest(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.text;
    EXPECT_EQ(std::get<std::string>(r), c.fault) << c.text;
  }
}

TEST(ManifestReader, DeepNestingIsAFaultNotACrash) {
  // The brackets are never closed, so the depth limit has to strike before the end of the text is
  // reached. A recursive reader without a limit could run out of stack here.
  std::string deep = R"({"name":"t","description":"d","script":"s","parameters":)" + std::string(100000, '[');
  auto r = read_manifest(deep);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_NE(std::get<std::string>(r).find("recursion limit exceeded"), std::string::npos);
}

TEST(ManifestWriter, FileFormIsIndentedWithSortedParameterKeys) {
  CustomToolManifest m;
  m.name = "t";
  m.description = "Zitat \" und \\ und ü";
  // The keys arrive as type, properties, required and must leave sorted at each depth, while the
  // record's own keys keep their declared order. The fields left unset below must appear as null.
  m.parameters = Json::parse(R"({"type":"object","properties":{"x":{"type":"string"}},"required":["x"]})");
  m.script = "run.py";
  m.timeout_ms = 30000;
  m.created_by = "ai";
  EXPECT_EQ(manifest_file_text(m),
            "{\n"
            "  \"name\": \"t\",\n"
            "  \"description\": \"Zitat \\\" und \\\\ und ü\",\n"
            "  \"parameters\": {\n"
            "    \"properties\": {\n"
            "      \"x\": {\n"
            "        \"type\": \"string\"\n"
            "      }\n"
            "    },\n"
            "    \"required\": [\n"
            "      \"x\"\n"
            "    ],\n"
            "    \"type\": \"object\"\n"
            "  },\n"
            "  \"script\": \"run.py\",\n"
            "  \"interpreter\": null,\n"
            "  \"timeout_ms\": 30000,\n"
            "  \"created_at\": null,\n"
            "  \"created_by\": \"ai\"\n"
            "}");
}

TEST(ManifestWriter, CreationTimeUsesNumericOffsetAndShortestFraction) {
  // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing: 120000000 ns gives
  // .120, 123456000 ns needs six digits, and 5 ns needs all nine. Zero leaves out the point as
  // well.
  EXPECT_EQ(rfc3339_utc(0, 0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(rfc3339_utc(1700000000, 120000000), "2023-11-14T22:13:20.120+00:00");
  EXPECT_EQ(rfc3339_utc(1700000000, 123456000), "2023-11-14T22:13:20.123456+00:00");
  EXPECT_EQ(rfc3339_utc(1700000000, 5), "2023-11-14T22:13:20.000000005+00:00");
  // The clock's value is unknown, so only its form is checked; the fraction is optional because
  // the call may fall on a whole second.
  std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  EXPECT_TRUE(std::regex_match(rfc3339_utc_now(), form));
}

}  // namespace
}  // namespace morvik::customtools
