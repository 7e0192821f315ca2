/*
 * Compares window titles code point by code point after simple case folding. compile() turns a
 * pattern into folded tokens, and like_match() folds the text the same way before walking both,
 * since token_matches() compares plain values and works only when both sides are folded.
 * title_contains() builds a pattern from its argument, so wildcard characters in that argument
 * keep their meaning.
 */
#include "commands/desktop/title_match.hpp"
#include "platform/utf8.hpp"

#include <unicode/uchar.h>

#include <vector>

namespace morvik::automation {

namespace {

std::u32string decode(std::string_view s) { return platform::utf8_to_utf32(s); }

char32_t fold(char32_t c) { return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)); }

// One element of a compiled pattern.
struct Token {
  enum Kind { Literal, Any, AnyRun, Set } kind;
  char32_t ch = 0;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // for Set
};

bool compile(const std::u32string& p, std::vector<Token>& out) {
  for (size_t i = 0; i < p.size(); ++i) {
    char32_t c = p[i];
    if (c == U'`' && i + 1 < p.size()) {
      out.push_back({Token::Literal, fold(p[++i]), {}});
    } else if (c == U'*') {
      out.push_back({Token::AnyRun, 0, {}});
    } else if (c == U'?') {
      out.push_back({Token::Any, 0, {}});
    } else if (c == U'[') {
      Token t{Token::Set, 0, {}};
      size_t j = i + 1;
      bool closed = false;
      while (j < p.size()) {
        char32_t a = p[j];
        // A "]" right after the "[" is a member, not the end: "[]a]" is the set of "]" and "a".
        if (a == U']' && !t.ranges.empty()) {
          closed = true;
          break;
        }
        if (a == U'`' && j + 1 < p.size()) a = p[++j];
        // A "-" just before the closing "]" makes no range, so "[a-]" stands for "a" or "-".
        if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
          char32_t b = p[j + 2];
          t.ranges.push_back({fold(a), fold(b)});
          j += 3;
        } else {
          t.ranges.push_back({fold(a), fold(a)});
          ++j;
        }
      }
      if (!closed) return false;
      out.push_back(std::move(t));
      i = j;
    } else {
      out.push_back({Token::Literal, fold(c), {}});
    }
  }
  return true;
}

bool token_matches(const Token& t, char32_t c) {
  switch (t.kind) {
    case Token::Literal:
      return t.ch == c;
    case Token::Any:
      return true;
    case Token::Set:
      for (auto [lo, hi] : t.ranges)
        if (c >= lo && c <= hi) return true;
      return false;
    case Token::AnyRun:
      return true;
  }
  return false;
}

}  // namespace

// Folding maps one code point to one, so texts of different length can never be equal: "straße"
// and "STRASSE" differ.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  std::u32string x = decode(a), y = decode(b);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (fold(x[i]) != fold(y[i])) return false;
  return true;
}

bool like_match(std::string_view text_in, std::string_view pattern) {
  std::vector<Token> tokens;
  if (!compile(decode(pattern), tokens)) return false;
  std::u32string text = decode(text_in);
  for (auto& c : text) c = fold(c);
  // Greedy matching with one back-track point for the last `*`.
  size_t t = 0, p = 0, star = std::u32string::npos, mark = 0;
  while (t < text.size()) {
    if (p < tokens.size() && tokens[p].kind == Token::AnyRun) {
      star = p++;
      mark = t;
    } else if (p < tokens.size() && token_matches(tokens[p], text[t])) {
      ++p;
      ++t;
    } else if (star != std::u32string::npos) {
      // The last `*` takes one more character and matching resumes behind it. For "abcb" against
      // "*b", the first "b" fits but leaves "cb" over, so mark moves on until the final "b" ends
      // the text.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < tokens.size() && tokens[p].kind == Token::AnyRun) ++p;
  return p == tokens.size();
}

// An empty part gives "**", which matches every text.
bool title_contains(std::string_view text, std::string_view part) {
  std::string pattern = "*";
  pattern += part;
  pattern += "*";
  return like_match(text, pattern);
}

}  // namespace morvik::automation
