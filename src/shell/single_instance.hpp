// Single-instance guard keyed by the application identifier, without a
// session bus: an exclusive lock file plus a Unix socket in a private
// per-user folder ($XDG_RUNTIME_DIR/<id>, else /tmp/<id>-<uid>; owned by the
// user, mode 0700, anything else is refused).
//
// The first copy holds the lock and listens; a later copy connects, sends its
// arguments and working folder, waits for the acknowledgement and ends. The
// running copy checks the peer's uid and calls the callback on the UI thread.
// A socket left behind by a crashed copy is removed by the next lock holder.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace morvik::shell {

using SecondStartCallback = std::function<void(std::vector<std::string> args, std::string cwd)>;

enum class InstanceRole { Primary, HandedOver, Failed };

// Decides the role of this process. For Primary, starts listening (on the
// default GLib main context) and calls `on_second_start` for each later start.
InstanceRole claim_single_instance(const std::string& identifier, int argc, char** argv,
                                   SecondStartCallback on_second_start, std::string& error);

// The private folder used for the lock and the socket.
std::string instance_dir(const std::string& identifier);

}  // namespace morvik::shell
