// The record's text written while the output is read must be the text of the
// record made from the whole decoded output.
#include "commands/exec/command_output.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/utf8.hpp"

namespace morvik {
namespace {

// Feeds the same byte pieces to a CommandOutputWriter, through the sinks it connects to the
// capture options, and to two plain strings. The text from finish must equal the dump of the
// record built from those strings decoded in one go. So the rows put their edge cases where
// streaming could go wrong: characters split between pieces, bad bytes, cut streams, control
// characters, long text.
TEST(CommandOutputWriterTest, WritesTheTextOfTheRecordOfTheWholeOutput) {
  const std::string long_text(3u << 20, 'x');  // past the point where room for whole streams is made
  struct {
    const char* label;
    std::vector<std::string> out, err;
    bool out_cut, err_cut;
    int32_t code;
  } cases[] = {
      {"nothing", {}, {}, false, false, 0},
      {"both streams", {"hallo\n", "welt"}, {"fehler: \"x\"\t\\"}, false, false, 3},
      {"character split between pieces", {"gr\xC3", "\xBCn \xE2\x82", "\xAC"}, {"\xF0\x9F", "\x98\x80"}, false, false, 0},
      {"bad bytes", {"a\xFF" "b", "\xE2\x82", "A"}, {"\x80", "\xC0\x80"}, false, false, 1},
      {"cut off character at the end", {"abc\xE2\x82"}, {"\xF0\x9F\x98"}, false, false, 0},
      {"cut streams with the marker", {"viel\xE2\x82"}, {"mehr"}, true, true, 0},
      {"control characters", {std::string("\x01\x1f\x7f", 3), std::string(1, '\0')}, {}, false, false, 0},
      {"long stdout with a long stderr", {long_text, "\n", long_text}, {long_text, "\xE2\x82\xAC"}, false, false, 0},
      {"signal", {}, {"Killed"}, false, false, 128 + 9},
  };
  for (const auto& c : cases) {
    platform::CaptureOptions options;
    CommandOutputWriter writer;
    // The sinks called below are set here, so connect has to come before the first piece.
    writer.connect(options);
    std::string out, err;
    for (const auto& piece : c.out) options.stdout_sink(piece), out += piece;
    for (const auto& piece : c.err) options.stderr_sink(piece), err += piece;
    platform::CaptureResult result;
    result.exit_code = c.code;
    result.stdout_truncated = c.out_cut;
    result.stderr_truncated = c.err_cut;
    std::string text = writer.finish(result);

    // Exit code and cut flags are shared, so the two sides differ only in how the text was made.
    platform::CaptureResult whole = result;
    // Here \xC3 and \xBC are already joined and decode as one ü; the writer got them in separate
    // calls.
    whole.stdout_text = platform::utf8_lossy(out);
    whole.stderr_text = platform::utf8_lossy(err);
    EXPECT_EQ(text, dump_compact(to_json(finished_output(std::move(whole))))) << c.label;
  }
}

}  // namespace
}  // namespace morvik
