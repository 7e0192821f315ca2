// Automatic logon through the display manager's configuration: GDM
// ([daemon] AutomaticLoginEnable / AutomaticLogin in daemon.conf or
// custom.conf) or LightDM ([Seat:*] autologin-user in lightdm.conf).
// Neither needs the password, so it is never stored.
//
// Settings:
//   autologin_config_dir   the display manager's configuration folder
//                          (default: the first of /etc/gdm3, /etc/gdm, /etc/lightdm that exists)
//   display_manager        "gdm" or "lightdm" (default: told by the folder's files and name)
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/command_table.hpp"

namespace morvik {

CommandEntry set_auto_login_command();
CommandEntry clear_auto_login_command();

namespace autologin {

// Sets (a value) or removes (nothing) keys inside one [section] of an INI
// text, leaving every other line as it was. A missing section is appended.
std::string ini_apply(const std::string& text, const std::string& section,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

// Switches the automatic logon on for `user` (true) or off. Returns an error
// text, or "" on success.
std::string apply(const std::optional<std::string>& user, bool enable);

}  // namespace autologin

}  // namespace morvik
