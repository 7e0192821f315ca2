// What a command body answers: a JSON value, or a German error text.
#pragma once
#include <string>
#include <utility>

#include "platform/json.hpp"

namespace morvik {

struct Outcome {
  bool ok = true;
  Json value;         // the answer on success (null when the command returns nothing)
  std::string error;  // the failure text, passed to the page unchanged

  static Outcome success(Json v = nullptr) { return Outcome{true, std::move(v), {}}; }
  static Outcome failure(std::string text) { return Outcome{false, nullptr, std::move(text)}; }
};

}  // namespace morvik
