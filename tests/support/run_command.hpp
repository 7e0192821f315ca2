// Calls a command of the real command table the way the shell does, and waits
// for its one answer (synchronous or asynchronous).
#pragma once
#include <string>

#include "lib/app.hpp"
#include "lib/command_table.hpp"
#include "platform/json.hpp"

namespace morvik::testing {

struct Answer {
  bool ok = false;
  Json value;          // parsed answer on success
  std::string error;   // failure text
  bool found = true;   // false when the table does not hold the name
};

// A process-wide App with the managed states registered.
App& test_app();

Answer call(const std::string& name, const Json& args = Json::object(), bool binary = false);
Answer call_in(App& app, const CommandTable& table, const std::string& name, const Json& args, bool binary = false);

}  // namespace morvik::testing
