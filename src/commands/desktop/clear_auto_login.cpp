// clear_auto_login: switches the display manager's automatic logon off. The
// user name stays in the configuration (as it does on Windows); no password
// was ever stored.
#include "commands/desktop/auto_login.hpp"

namespace morvik {

namespace {

Outcome clear_auto_login(App&, const Args&) {
  std::string error = autologin::apply(std::nullopt, false);
  if (!error.empty()) return Outcome::failure(error);
  return Outcome::success();
}

}  // namespace

CommandEntry clear_auto_login_command() {
  return {"clear_auto_login", CommandKind::Async, CommandContext::None, {}, clear_auto_login};
}

}  // namespace morvik
