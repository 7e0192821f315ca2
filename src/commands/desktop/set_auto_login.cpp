// set_auto_login: switches the display manager's automatic logon on for one
// user. The password is taken (callers send it) but neither GDM nor LightDM
// needs it, so it is not stored anywhere and never written to a log.
#include "commands/desktop/auto_login.hpp"

namespace morvik {

namespace {

Outcome set_auto_login(App&, const Args& args) {
  // A domain has no place in these display managers' settings.
  std::string error = autologin::apply(args.text("username"), true);
  if (!error.empty()) return Outcome::failure(error);
  return Outcome::success();
}

}  // namespace

CommandEntry set_auto_login_command() {
  return {"set_auto_login", CommandKind::Async, CommandContext::None,
          {{"username", ArgKind::Text}, {"password", ArgKind::Text}, {"domain", ArgKind::OptText}}, set_auto_login};
}

}  // namespace morvik
