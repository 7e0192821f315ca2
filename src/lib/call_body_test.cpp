/*
 * Drives a call request through its two steps: read_call_envelope reads the envelope, then
 * attach_call_body adds the body. The tests keep two outcomes apart: input that is no call gives
 * nullopt or false, while faulty arguments still give a call, with the reason in `args_fault`. The
 * envelopes are raw string literals, so the arguments inside them are escaped once more as JSON
 * text.
 */
#include "lib/call_body.hpp"

#include <gtest/gtest.h>

namespace morvik {
namespace {

// An empty `key` is refused and not taken for a bytes payload, which is announced by leaving `key`
// out.
TEST(CallEnvelopeTest, WhatIsNoCallAtAll) {
  const char* cases[] = {
      "",
      "not json",
      "[\"write_file_content\"]",
      R"({"args":"{}"})",
      R"({"cmd":5})",
      R"({"cmd":"x","kind":"json"})",
      R"({"cmd":"x","kind":"text"})",             // a text body needs its argument
      R"({"cmd":"x","key":"content"})",           // an argument needs a kind
      R"({"cmd":"x","kind":"bytes","key":""})",
      R"({"cmd":"x","kind":"bytes","key":5})",
      R"({"cmd":"x","args":{"path":"/a"}})",      // the arguments travel as JSON text
  };
  for (const char* c : cases) EXPECT_FALSE(read_call_envelope(c)) << c;
}

TEST(CallEnvelopeTest, ArgumentsFailAsOnAScriptMessage) {
  const struct {
    const char* envelope;
    const char* fault;
  } cases[] = {
      {R"({"cmd":"x","args":"{\"text\":\"\\ud800\"}"})",
       "the arguments are not valid JSON: a text holds a lone UTF-16 surrogate"},
      {R"({"cmd":"x","args":"{\"text\":"})", "the arguments are not valid JSON"},
      {R"({"cmd":"x","args":"{\"text\":\"a\"}"})", ""},
      {R"({"cmd":"x"})", ""},
  };
  for (const auto& c : cases) {
    auto call = read_call_envelope(c.envelope);
    ASSERT_TRUE(call) << c.envelope;
    EXPECT_EQ(call->parts.args_fault, c.fault) << c.envelope;
    EXPECT_EQ(call->parts.cmd, "x");
  }
  auto plain = read_call_envelope(R"({"cmd":"x"})");
  EXPECT_EQ(*plain->parts.args, Json::object());
}

TEST(CallEnvelopeTest, TheBodyBecomesItsArgument) {
  // All 256 byte values, which include NUL and sequences that are not valid UTF-8, show that a
  // bytes body skips the text check.
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::vector<uint8_t> bytes(every_byte.begin(), every_byte.end());

  auto text = read_call_envelope(R"({"cmd":"write_file_content","args":"{\"path\":\"/a\"}","kind":"text","key":"content","size":7})");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size_hint, 7u);
  // The literal is split so that `e` is not read as part of the hex escape, and the explicit
  // length keeps the NUL, at which a plain C string would end.
  std::string content("gr\xC3\xBC\xC3\x9F" "e\0x", 8);
  EXPECT_TRUE(attach_call_body(*text, content));
  EXPECT_EQ(text->parts.args_fault, "");
  EXPECT_EQ(dump_compact(*text->parts.args), dump_compact(Json{{"path", "/a"}, {"content", content}}));
  EXPECT_FALSE(text->parts.binary);

  auto named = read_call_envelope(R"({"cmd":"plugin:fs|write_file","args":"{\"path\":\"/b\"}","kind":"bytes","key":"data"})");
  ASSERT_TRUE(named);
  EXPECT_TRUE(attach_call_body(*named, bytes));
  ASSERT_TRUE((*named->parts.args)["data"].is_binary());
  // The library's binary type adds a subtype to the byte vector; the cast compares the bytes
  // alone.
  EXPECT_EQ(static_cast<const std::vector<uint8_t>&>((*named->parts.args)["data"].get_binary()), bytes);
  EXPECT_FALSE(named->parts.binary);

  // Without a key the body is accepted but stored nowhere: `binary` is set and the arguments stay
  // an empty object.
  auto payload = read_call_envelope(R"({"cmd":"test_fail_with","kind":"bytes"})");
  ASSERT_TRUE(payload);
  EXPECT_TRUE(attach_call_body(*payload, bytes));
  EXPECT_TRUE(payload->parts.binary);
  EXPECT_EQ(*payload->parts.args, Json::object());
}

TEST(CallEnvelopeTest, BodiesThatDoNotFit) {
  // Invalid UTF-8 in a text body is an argument failure, never replaced.
  auto text = read_call_envelope(R"({"cmd":"x","args":"{}","kind":"text","key":"content"})");
  // The answer is true because the call itself stands; only its arguments are at fault.
  EXPECT_TRUE(attach_call_body(*text, std::string("ab\xFF")));
  EXPECT_EQ(text->parts.args_fault, "the arguments are not valid JSON: a text is not valid UTF-8");
  EXPECT_FALSE(text->parts.args->contains("content"));

  // Arguments that are no object cannot take the body.
  auto list = read_call_envelope(R"({"cmd":"x","args":"[1]","kind":"text","key":"content"})");
  EXPECT_TRUE(attach_call_body(*list, std::string("abc")));
  EXPECT_EQ(list->parts.args_fault, "the arguments are not valid JSON");

  // A failure of the arguments stays the one reported.
  auto broken = read_call_envelope(R"({"cmd":"x","args":"{\"a\":\"\\udc00\"}","kind":"text","key":"content"})");
  // Both the arguments and this body are faulty, and the body's UTF-8 fault does not overwrite the
  // surrogate text.
  EXPECT_TRUE(attach_call_body(*broken, std::string("\xFF")));
  EXPECT_EQ(broken->parts.args_fault, "the arguments are not valid JSON: a text holds a lone UTF-16 surrogate");

  // A body where the envelope announced none makes no call; none is fine.
  auto bare = read_call_envelope(R"({"cmd":"x","args":"{}"})");
  // A refused body leaves the envelope unchanged, so the same one serves all three checks.
  EXPECT_FALSE(attach_call_body(*bare, std::string("x")));
  EXPECT_FALSE(attach_call_body(*bare, std::vector<uint8_t>{1}));
  EXPECT_TRUE(attach_call_body(*bare, std::string()));
}

}  // namespace
}  // namespace morvik
