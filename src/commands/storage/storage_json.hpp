// Typed reading of the stored JSON records (workspaces, chats, archive
// entries), with the reader's own error texts.
//
// A record is read from one of two sources with the same record code:
//  - TextReader: the text of a file; errors end with " at line {} column {}"
//    (line counted from 1, column = bytes of that line read so far);
//  - ValueReader: an already parsed value (a command argument); errors carry
//    no position.
// The record code asks for the value it expects next ("a string", "struct X"),
// and the source answers the value or stops with the mismatch text:
//   "invalid type: {found}, expected {expected}", "missing field `x`",
//   "duplicate field `x`", "invalid length {n}, expected {text}", ...
// Syntax errors of a file use the fixed texts listed in storage_json.cpp.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"

namespace morvik::storage {

// The one failure of a read; `what()` is the complete text.
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value read whole before it is matched (an internally tagged choice).
struct Content {
  bool is_map = false;
  std::vector<std::pair<std::string, Json>> entries;  // map, duplicates kept in order
  std::vector<Json> elements;                         // sequence
};

class Reader {
 public:
  enum class Shape { Map, Seq };
  virtual ~Reader() = default;

  virtual std::string string() = 0;                                    // "a string"
  virtual bool boolean() = 0;                                          // "a boolean"
  virtual uint64_t unsigned_int(uint64_t max, std::string_view name) = 0;  // "u16", "u64"
  virtual double f64() = 0;                                            // any number
  virtual bool take_null() = 0;  // the next value is null: consume it and say so
  virtual Json value() = 0;      // any value; a key given twice keeps the later value
  virtual void skip() = 0;       // a value of a key the record does not have

  // Opens a record or list; anything else fails with "invalid type: ..., expected {expected}".
  virtual Shape open(std::string_view expected, bool allow_map, bool allow_seq) = 0;
  virtual bool next_key(std::string& key) = 0;  // the value follows with the next read
  virtual bool next_element() = 0;
  virtual void close_map() = 0;
  virtual void close_seq() = 0;  // fails when elements are left over
  // Reads a whole map or sequence as it stands (duplicates kept).
  virtual Content content(std::string_view expected) = 0;

  [[noreturn]] virtual void fail(const std::string& message) = 0;       // at the current place
  [[noreturn]] virtual void fail_key(const std::string& message) = 0;   // right after a key
};

class TextReader final : public Reader {
 public:
  explicit TextReader(std::string_view text) : s_(text) {}
  // Only whitespace may follow the value: otherwise "trailing characters".
  void finish();

  std::string string() override;
  bool boolean() override;
  uint64_t unsigned_int(uint64_t max, std::string_view name) override;
  double f64() override;
  bool take_null() override;
  Json value() override;
  void skip() override;
  Shape open(std::string_view expected, bool allow_map, bool allow_seq) override;
  bool next_key(std::string& key) override;
  bool next_element() override;
  void close_map() override;
  void close_seq() override;
  Content content(std::string_view expected) override;
  [[noreturn]] void fail(const std::string& message) override;
  [[noreturn]] void fail_key(const std::string& message) override;

 private:
  struct Frame {
    bool first = true;
  };
  int ws();  // skips whitespace; the next byte or -1
  void before_value();
  [[noreturn]] void error_at(size_t index, std::string_view code);
  [[noreturn]] void err(std::string_view code) { error_at(i_, code); }
  [[noreturn]] void peek_err(std::string_view code);
  void enter();
  void parse_ident(std::string_view rest);
  std::string parse_str();
  void parse_str_into(std::string& out);
  void parse_escape(std::string& out);
  uint16_t hex4();
  Json parse_number(bool positive);
  Json parse_any();
  std::string found_for_mismatch();  // consumes a scalar and describes it
  [[noreturn]] void mismatch(std::string_view expected);
  bool has_next_key();
  bool has_next_element();

  std::string_view s_;
  size_t i_ = 0;
  int depth_ = 128;
  bool pending_colon_ = false;
  bool ignoring_ = false;  // inside skip(): the lenient rules of an ignored value
  std::vector<Frame> frames_;
};

class ValueReader final : public Reader {
 public:
  explicit ValueReader(const Json& root) : next_(&root) {}

  std::string string() override;
  bool boolean() override;
  uint64_t unsigned_int(uint64_t max, std::string_view name) override;
  double f64() override;
  bool take_null() override;
  Json value() override;
  void skip() override;
  Shape open(std::string_view expected, bool allow_map, bool allow_seq) override;
  bool next_key(std::string& key) override;
  bool next_element() override;
  void close_map() override;
  void close_seq() override;
  Content content(std::string_view expected) override;
  [[noreturn]] void fail(const std::string& message) override;
  [[noreturn]] void fail_key(const std::string& message) override { fail(message); }

 private:
  struct Frame {
    const Json* node;
    size_t index = 0;
    Json::const_iterator it;
  };
  std::vector<Frame> frames_;
  const Json* next_;
};

// Texts shared by the record readers.
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(size_t count, std::string_view expected);

// Objects with their members in ascending byte order of the keys, at every depth.
Json sorted_keys(const Json& value);

}  // namespace morvik::storage
