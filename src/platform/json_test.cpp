#include "platform/json.hpp"

#include <gtest/gtest.h>

#include "platform/utf8.hpp"

namespace morvik {
namespace {

std::string library_dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The compact writer must give byte for byte what the library's serialiser
// gives: the page parses it, and tests compare stored and answered texts.
TEST(JsonCompactTest, WritesWhatTheLibraryWrites) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  std::string long_plain(1000, 'x');
  const std::pair<const char*, Json> cases[] = {
      {"null", nullptr},
      {"booleans", Json::array({true, false})},
      {"integers", Json::array({0, -1, 42, INT64_MIN, INT64_MAX, UINT64_MAX})},
      {"floats", Json::array({0.5, -1.25e-7, 1e300, 3.0})},
      {"empty containers", Json{{"a", Json::object()}, {"b", Json::array()}, {"c", ""}}},
      {"order kept", Json{{"z", 1}, {"a", 2}, {"m", 3}}},
      {"quote and backslash", "say \"hi\" \\ path\\to"},
      {"every control character", controls},
      {"delete stays raw", "a\x7f" "b"},
      {"multi-byte text", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"escape at every offset of a word", "abcdefg\"hijklmn\\opqrstu\nvwxyz01\t"},
      {"long plain run", long_plain + "\n" + long_plain},
      {"run longer than a copy piece", std::string(200000, 'x') + "\"" + std::string(200000, 'y')},
      {"invalid byte after copied pieces", std::string(200000, 'x') + "\xff"},
      {"invalid bytes replaced", "ok\xff\xfe-end"},
      {"invalid byte after a long run", long_plain + "\xff"},
      {"truncated sequence at the end", "abc\xE2\x82"},
      {"invalid key", Json{{"k\xff", "v"}}},
      {"nested", Json{{"list", Json::array({Json{{"x", "y\n"}}, nullptr, 1, "\x01"})}}},
      {"deeply nested", Json::array({Json::array({Json::array({Json{{"a", Json::object()}, {"b", Json::array({1.5})}}})}), 2})},
  };
  for (const auto& [label, value] : cases) {
    EXPECT_EQ(dump_compact(value), library_dump(value)) << label;
    // The stored files' pretty form likewise.
    EXPECT_EQ(dump_pretty(value), value.dump(2, ' ', false, Json::error_handler_t::replace)) << label;
  }
}

TEST(JsonCompactTest, FindsWhatNeedsCareAtEveryOffsetOfABlock) {
  // Plain text is skipped 16 and 8 bytes at a time: an escape, a multi-byte
  // character or a bad byte must be seen wherever it falls.
  for (const std::string& odd : {std::string("\""), std::string("\x1f"), std::string("\xE2\x82\xAC"),
                                 std::string("\xF0\x9F\x98\x80"), std::string("\xE2\x82"), std::string("\x80")}) {
    for (size_t at = 0; at < 40; ++at) {
      std::string s(40, 'p');
      s.insert(at, odd);
      EXPECT_EQ(dump_compact(Json(s)), library_dump(Json(s))) << at;
    }
  }
}

// Bytes written in pieces must give what decoding them whole and writing
// the string gives, wherever the pieces are cut.
TEST(JsonStringWriterTest, WritesWhatDecodingAndWritingWholeGives) {
  const std::string a20(20, 'a');
  const std::string texts[] = {
      "",
      "plain " + a20 + " text",
      "say \"hi\" \\ tab\t nl\n \x01 \x7f",
      "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80" + a20,
      a20 + "\xFF" + a20 + "\xC0\x80",                // bad bytes, overlong
      "x\xE2\x82" "A\xF0\x9F\x98" "B\xED\xA0\x80",  // broken off, surrogate
      "\x80\xBF" + a20,                               // stray continuation bytes
      a20 + "\xF0\x9F\x98",                          // cut off at the end
      "\xE2\xE2\x82\xAC\xF0\xF0\x9F\x98\x80\n",       // a lead before a whole sequence
  };
  for (const auto& text : texts) {
    const std::string whole = dump_compact(Json(platform::utf8_lossy(text)));
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      std::string out;
      JsonStringWriter w(out);
      w.feed(std::string_view(text).substr(0, cut));
      w.feed(std::string_view(text).substr(cut));
      w.close();
      EXPECT_EQ(out, whole) << text << " cut at " << cut;
    }
    std::string bytewise;
    JsonStringWriter w(bytewise);
    for (char c : text) w.feed(std::string_view(&c, 1));
    w.end_bytes();
    w.feed("\n[Ende]");
    w.close();
    EXPECT_EQ(bytewise, dump_compact(Json(platform::utf8_lossy(text) + "\n[Ende]"))) << text;
  }
}

}  // namespace
}  // namespace morvik

namespace morvik {
namespace {

// The fast reader must give what the library's reader gives, for good and
// bad texts alike (a bad text gives a discarded value).
TEST(JsonParseTest, ReadsWhatTheLibraryReads) {
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  const std::string long_text = "{\"path\":\"/home/u/f\",\"content\":\"" + std::string(100000, 'x') + "\\n\"}";
  // Longer than the pieces a long run is copied in.
  const std::string x200k(200000, 'x');
  const std::string cases[] = {
      R"({"cmd":"x","args":{"a":1,"b":[true,false,null],"c":"text"}})",
      R"( { "spaced" : [ 1 , 2 ] } )",
      R"({})",
      R"([])",
      R"("")",
      R"({"dup":1,"other":2,"dup":3})",
      R"({"n":[0,-0,-1,18446744073709551615,18446744073709551616,-9223372036854775808,1.5,-2.5e-3,1E3]})",
      R"({"esc":"\"\\\/\b\f\n\r\t\u0000\u001f\u00e4\u20ac\ud83d\ude00"})",
      "{\"raw\":\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\"}",
      long_text,
      "{\"a\":\"" + x200k + "\\\"" + x200k + "\\\\\",\"b\":\"" + x200k + "\"}",
      "[\"" + x200k + "\xC3\xBC" + x200k + "\",\"\\n" + x200k + "\"]",
      deep,
      // bad texts
      R"({"lone":"\ud800"})",
      R"({"lone":"\udc00x"})",
      R"({"bad escape":"\x"})",
      R"({"short":"\u12"})",
      "{\"control\":\"a\tb\"}",
      "{\"utf8\":\"\xFF\"}",
      "{\"utf8\":\"" + x200k + "\xFF\"}",
      "{\"unclosed\":\"" + x200k,
      "\xEF\xBB\xBF{\"bom\":1}",
      R"({"a":1,})",
      R"([1,2)",
      R"({"a" 1})",
      R"({"a":01})",
      R"({"a":-})",
      R"({"a":1.})",
      R"({"a":tru})",
      R"({"a":1} x)",
      R"(12abc)",
      "",
      "   ",
  };
  for (const auto& text : cases) {
    Json ours = parse_json(text);
    Json library = Json::parse(text, nullptr, false);
    ASSERT_EQ(ours.is_discarded(), library.is_discarded()) << text.substr(0, 80);
    if (library.is_discarded()) continue;
    EXPECT_EQ(ours, library) << text.substr(0, 80);
    EXPECT_EQ(ours.dump(), library.dump()) << text.substr(0, 80);
  }
}

}  // namespace
}  // namespace morvik
