#include "shell/plugins.hpp"

#include "shell/shell.hpp"

namespace morvik::shell {

void handle_plugin_call(Shell& shell, const std::string& id, std::shared_ptr<Json> args, bool binary,
                        std::shared_ptr<Reply> reply) {
  reply->reject("Command " + id + " not allowed by ACL");
}

}  // namespace morvik::shell
