// Platform operations of the front end ("plugin:<plugin>|<operation>"),
// checked against the access table of window "main" before they run.
#pragma once
#include <memory>
#include <string>

#include "lib/command_table.hpp"
#include "platform/json.hpp"

namespace morvik::shell {

struct Shell;

void handle_plugin_call(Shell& shell, const std::string& id, std::shared_ptr<Json> args, bool binary,
                        std::shared_ptr<Reply> reply);

}  // namespace morvik::shell
