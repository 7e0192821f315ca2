#include "platform/utf8.hpp"

#include <gtest/gtest.h>

namespace morvik::platform {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8Test, LossyDecodingReplacesEachBadByte) {
  const std::string a40(40, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {a40, a40},
      {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC0\x80", R + R},                  // overlong
      {"\xED\xA0\x80", R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xE2\x82" "A", R + R + "A"},        // sequence broken off before its end
      {"abc\xE2\x82", "abc" + R},           // incomplete at the very end: one replacement
      {a40 + "\x80" + a40, a40 + R + a40},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out) << in;
    EXPECT_EQ(is_valid_utf8(in), in == out) << in;
    std::string in_place = in;
    make_utf8_lossy(in_place);
    EXPECT_EQ(in_place, out) << in;
  }
}

TEST(Utf8Test, ABadByteIsFoundAtEveryOffsetOfALongRun) {
  // The ASCII fast path checks eight bytes at a time; a bad byte or a
  // multi-byte character must be seen wherever it falls in such a word.
  for (size_t at = 0; at < 24; ++at) {
    std::string bad(24, 'x'), euro(24, 'x');
    bad[at] = '\xFE';
    euro.replace(at, 1, "\xE2\x82\xAC");
    std::string expected = std::string(at, 'x') + R + std::string(23 - at, 'x');
    EXPECT_EQ(utf8_lossy(bad), expected) << at;
    EXPECT_FALSE(is_valid_utf8(bad)) << at;
    EXPECT_TRUE(is_valid_utf8(euro)) << at;
    EXPECT_EQ(utf8_lossy(euro), euro) << at;
  }
}

TEST(Utf8Test, GrowingCheckAgreesWithTheWholeCheckWhereverTheTextIsCut) {
  const std::string a20(20, 'a');
  const std::string texts[] = {
      "ab\xE2\x82\xAC" "cd\xF0\x9F\x98\x80" + a20,  // valid
      a20 + "\xE2\x82",                             // cut off at the end
      a20 + "\xE2\x82" "A" + a20,                   // broken off before its end
      "x\xFF" + a20,                                  // bad byte
      a20 + "\xC0\x80",                             // overlong
      "\x80" + a20,                                   // stray continuation byte
  };
  for (const auto& text : texts) {
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      for (size_t second = cut; second <= text.size(); second += 3) {
        Utf8GrowingCheck check;
        check.advance(std::string_view(text).substr(0, cut));
        check.advance(std::string_view(text).substr(0, second));
        check.advance(text);
        EXPECT_EQ(check.valid(text), is_valid_utf8(text)) << text << " cut " << cut << " " << second;
      }
    }
  }
}

TEST(Utf8Test, StreamKeepsACharacterSplitAcrossChunks) {
  const std::string text = "ab\xE2\x82\xAC" "cd\xF0\x9F\x98\x80";
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    Utf8StreamDecoder d;
    std::string out = d.feed(text.substr(0, cut));
    out += d.feed(text.substr(cut));
    out += d.finish();
    EXPECT_EQ(out, text) << cut;
  }
  Utf8StreamDecoder d;
  EXPECT_EQ(d.feed("x\xE2\x82"), "x");
  EXPECT_EQ(d.finish(), R);
}

}  // namespace
}  // namespace morvik::platform
