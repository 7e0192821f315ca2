/*
 * Turns keystroke text into an ordered JSON array of steps, each typing a run of text or pressing
 * one chord. The text is decoded to code points and read once from left to right: sequence() reads
 * the items and calls itself for groups, while braced() handles a {...} item. Plain characters
 * gather in pending_ and chords go to steps_, so pending text must be flushed before each chord
 * and once more at the end. An error drops the steps built so far.
 */
#include "commands/desktop/sendkeys.hpp"
#include "platform/utf8.hpp"

#include <cctype>
#include <charconv>
#include <map>
#include <vector>

namespace morvik::automation {

namespace {

// Names are looked up in upper case, because braced() raises them first; an entry added in lower
// case would never be found.
const std::map<std::string, std::string>& named_keys() {
  static const std::map<std::string, std::string> keys = {
      {"ENTER", "Return"},     {"TAB", "Tab"},        {"ESC", "Escape"},      {"ESCAPE", "Escape"},
      {"BACKSPACE", "BackSpace"}, {"BS", "BackSpace"}, {"BKSP", "BackSpace"}, {"DELETE", "Delete"},
      {"DEL", "Delete"},      {"INSERT", "Insert"},   {"INS", "Insert"},      {"HOME", "Home"},
      {"END", "End"},         {"PGUP", "Prior"},      {"PGDN", "Next"},       {"UP", "Up"},
      {"DOWN", "Down"},       {"LEFT", "Left"},       {"RIGHT", "Right"},     {"CAPSLOCK", "Caps_Lock"},
      {"NUMLOCK", "Num_Lock"}, {"SCROLLLOCK", "Scroll_Lock"}, {"BREAK", "Break"}, {"HELP", "Help"},
      {"PRTSC", "Print"},     {"ADD", "KP_Add"},      {"SUBTRACT", "KP_Subtract"}, {"MULTIPLY", "KP_Multiply"},
      {"DIVIDE", "KP_Divide"},
  };
  return keys;
}

// X keysym name of a single character, for use in a key chord.
std::string keysym_of(char32_t c) {
  static const std::map<char32_t, std::string> punct = {
      {U' ', "space"},       {U'!', "exclam"},     {U'"', "quotedbl"},   {U'#', "numbersign"},
      {U'$', "dollar"},      {U'%', "percent"},    {U'&', "ampersand"},  {U'\'', "apostrophe"},
      {U'(', "parenleft"},   {U')', "parenright"}, {U'*', "asterisk"},   {U'+', "plus"},
      {U',', "comma"},       {U'-', "minus"},      {U'.', "period"},     {U'/', "slash"},
      {U':', "colon"},       {U';', "semicolon"},  {U'<', "less"},       {U'=', "equal"},
      {U'>', "greater"},     {U'?', "question"},   {U'@', "at"},         {U'[', "bracketleft"},
      {U'\\', "backslash"},  {U']', "bracketright"}, {U'^', "asciicircum"}, {U'_', "underscore"},
      {U'`', "grave"},       {U'{', "braceleft"},  {U'|', "bar"},        {U'}', "braceright"},
      {U'~', "asciitilde"},  {U'\n', "Return"},    {U'\t', "Tab"},
  };
  // The range test comes first because std::isalnum is undefined for values that do not fit an
  // unsigned char.
  if (c < 0x80 && std::isalnum(static_cast<int>(c))) return std::string(1, static_cast<char>(c));
  if (auto it = punct.find(c); it != punct.end()) return it->second;
  char buf[16];
  // Other characters are named by code point in at least four hex digits: é (0xE9) gives "U00E9".
  std::snprintf(buf, sizeof buf, "U%04X", static_cast<unsigned>(c));
  return buf;
}

std::u32string decode(std::string_view s) { return platform::utf8_to_utf32(s); }

// The lead byte holds the top bits and each following byte six more: for é, 0xE9 >> 6 is 3, giving
// 0xC3, and 0xE9 & 0x3F is 0x29, giving 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string to_utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

class Translator {
 public:
  explicit Translator(std::u32string text) : text_(std::move(text)) {}

  std::optional<Json> run(std::string& error) {
    if (!sequence(false, {}, error)) return std::nullopt;
    // Text after the last chord is still in pending_ here and would be lost without this call.
    flush();
    return steps_;
  }

 private:
  // Reads items until the end (or a ")" when inside a group).
  bool sequence(bool in_group, const std::vector<std::string>& held, std::string& error) {
    // Modifiers read since the last item. They apply to the next item only, while `held` comes
    // from the enclosing groups and applies to every item in them: "^ab" presses ctrl+a and then
    // types "b".
    std::vector<std::string> mods;
    while (pos_ < text_.size()) {
      char32_t c = text_[pos_];
      if (c == U'+' || c == U'^' || c == U'%') {
        mods.push_back(c == U'+' ? "shift" : c == U'^' ? "ctrl" : "alt");
        ++pos_;
        continue;
      }
      std::vector<std::string> all = held;
      all.insert(all.end(), mods.begin(), mods.end());
      mods.clear();
      if (c == U'(') {
        ++pos_;
        // The inner call stops on the ")" without consuming it, so the step past it is made here.
        // In "^(a+b)" the group is read with ctrl held, giving ctrl+a and then ctrl+shift+b.
        if (!sequence(true, all, error)) return false;
        if (pos_ >= text_.size() || text_[pos_] != U')') {
          error = "Ungueltige Tastenfolge: '(' ohne ')'";
          return false;
        }
        ++pos_;
      } else if (c == U')') {
        if (in_group) return true;
        error = "Ungueltige Tastenfolge: ')' ohne '('";
        return false;
      } else if (c == U'~') {
        ++pos_;
        press(all, "Return", 1);
      } else if (c == U'{') {
        if (!braced(all, error)) return false;
      } else {
        ++pos_;
        // A character under a modifier has to be a chord; without one it joins the pending text. A
        // lone "}" also lands here and is an ordinary character.
        if (all.empty())
          pending_ += c;
        else
          press(all, keysym_of(c), 1);
      }
    }
    if (in_group) {
      error = "Ungueltige Tastenfolge: '(' ohne ')'";
      return false;
    }
    return true;
  }

  // {NAME} or {NAME n}; "{}}" is a closing brace.
  bool braced(const std::vector<std::string>& mods, std::string& error) {
    size_t start = pos_ + 1;
    size_t close;
    // Searching for the first "}" would leave "{}}" with an empty name, so this case is tested
    // before. A plain "{}" is an error.
    if (start + 1 < text_.size() && text_[start] == U'}' && text_[start + 1] == U'}')
      close = start + 1;  // "{}}": the closing brace itself
    else
      close = text_.find(U'}', start);
    if (close == std::u32string::npos || close == start) {
      error = "Ungueltige Tastenfolge: '{' ohne '}'";
      return false;
    }
    std::u32string inner = text_.substr(start, close - start);
    pos_ = close + 1;
    uint64_t count = 1;
    // The last space splits off the count: "LEFT 3" becomes "LEFT" and 3. A space at index 0 is no
    // separator, so "{ }" is the space character. The digits must be used up completely, so "{LEFT
    // x}", "{LEFT }" and a number too large for 64 bits are errors.
    if (auto sp = inner.rfind(U' '); sp != std::u32string::npos && sp > 0) {
      std::string digits = to_utf8(inner.substr(sp + 1));
      auto res = std::from_chars(digits.data(), digits.data() + digits.size(), count);
      if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) {
        error = "Ungueltige Tastenfolge: {" + to_utf8(inner) + "}";
        return false;
      }
      inner = inner.substr(0, sp);
    }
    // Bounds what a single item can produce; a count of 0 is kept and yields nothing.
    if (count > 10000) count = 10000;
    // A single character stands for itself, even one with a meaning outside braces: "{+ 3}" types
    // "+++", and "^{+}" presses ctrl+plus.
    if (inner.size() == 1) {
      char32_t c = inner[0];
      if (mods.empty()) {
        pending_.append(count, c);
      } else {
        press(mods, keysym_of(c), count);
      }
      return true;
    }
    std::string name = to_utf8(inner);
    for (auto& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string keysym;
    if (auto it = named_keys().find(name); it != named_keys().end()) {
      keysym = it->second;
    } else if (name.size() >= 2 && name[0] == 'F' && name.find_first_not_of("0123456789", 1) == std::string::npos &&
               std::stoi(name.substr(1)) >= 1 && std::stoi(name.substr(1)) <= 24) {
      keysym = name;
    } else {
      error = "Ungueltige Tastenfolge: {" + to_utf8(inner) + "}";
      return false;
    }
    press(mods, keysym, count);
    return true;
  }

  // Pending text goes out first, so "ab~c" gives text "ab", key "Return", text "c". Repeats become
  // separate steps, not a count within one step.
  void press(const std::vector<std::string>& mods, const std::string& keysym, uint64_t count) {
    flush();
    std::string chord;
    for (const auto& m : mods) chord += m + "+";
    chord += keysym;
    for (uint64_t i = 0; i < count; ++i) steps_.push_back(Json{{"key", chord}});
  }

  void flush() {
    if (pending_.empty()) return;
    steps_.push_back(Json{{"text", to_utf8(pending_)}});
    pending_.clear();
  }

  std::u32string text_;
  size_t pos_ = 0;
  std::u32string pending_;
  Json steps_ = Json::array();
};

}  // namespace

std::optional<Json> sendkeys_to_xdotool(std::string_view text, std::string& error) {
  return Translator(decode(text)).run(error);
}

}  // namespace morvik::automation
