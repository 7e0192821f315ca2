// Test helper: a real OpenSSH server on 127.0.0.1 with throw-away host and
// user keys in a temporary folder, and an `ssh` wrapper first on PATH that
// keeps the client away from the account's own configuration and
// known-hosts file. The remote account is the current user; its HOME on the
// server is a folder of the fixture, so no start-up file of the account runs.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/process.hpp"

namespace morvik::testing {

namespace sshd_detail {

// A port that was free a moment ago.
inline uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// True when something on the port answers with an SSH banner.
inline bool banner_on(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    pollfd p{fd, POLLIN, 0};
    char buf[8] = {};
    ok = ::poll(&p, 1, 2000) == 1 && ::read(fd, buf, 4) == 4 && std::string(buf, 4) == "SSH-";
  }
  ::close(fd);
  return ok;
}

inline bool run(const std::vector<std::string>& argv) {
  platform::CaptureResult r;
  std::string error;
  return platform::run_capture({argv}, {}, r, error) && r.exit_code == 0;
}

}  // namespace sshd_detail

class TestSshd {
 public:
  // Starts the server; nullptr with `why` when it cannot be started.
  static std::unique_ptr<TestSshd> start(std::string& why) {
    const char* sshd = "/usr/sbin/sshd";
    if (::access(sshd, X_OK) != 0) {
      why = "OpenSSH server missing (/usr/sbin/sshd); install openssh-server to run the SSH tests";
      return nullptr;
    }
    if (!platform::find_on_path("ssh") || !platform::find_on_path("ssh-keygen")) {
      why = "OpenSSH client (ssh, ssh-keygen) missing";
      return nullptr;
    }
    std::unique_ptr<TestSshd> s(new TestSshd());
    char tmpl[] = "/tmp/morvik-sshd-XXXXXX";
    s->dir_ = ::mkdtemp(tmpl);
    namespace fs = std::filesystem;
    fs::create_directories(s->dir_ / "home");
    fs::create_directories(s->dir_ / "bin");
    for (const char* key : {"host_key", "user_key", "spare_key", "stranger_key"}) {
      if (!sshd_detail::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (s->dir_ / key).string()})) {
        why = "ssh-keygen failed";
        return nullptr;
      }
    }
    s->authorize(true);
    if (::geteuid() == 0) fs::create_directories("/run/sshd");  // privilege separation folder
    if (const passwd* pw = ::getpwuid(::geteuid())) s->user_ = pw->pw_name;

    // The client wrapper: no account configuration, a known-hosts file of our own.
    std::string real_ssh = platform::find_on_path("ssh")->string();
    {
      std::ofstream w(s->dir_ / "bin" / "ssh");
      w << "#!/bin/sh\nexec " << real_ssh << " -F /dev/null -o UserKnownHostsFile=" << s->known_hosts().string()
        << " \"$@\"\n";
    }
    fs::permissions(s->dir_ / "bin" / "ssh", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    s->old_path_ = path ? path : "";
    ::setenv("PATH", ((s->dir_ / "bin").string() + ":" + s->old_path_).c_str(), 1);

    for (int attempt = 0; attempt < 5 && !s->server_; ++attempt) {
      s->port_ = sshd_detail::free_port();
      {
        std::ofstream c(s->dir_ / "sshd_config");
        c << "Port " << s->port_ << "\nListenAddress 127.0.0.1\nHostKey " << (s->dir_ / "host_key").string()
          << "\nPidFile none\nAuthorizedKeysFile " << (s->dir_ / "authorized_keys").string()
          << "\nStrictModes no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
          << "PermitRootLogin prohibit-password\nLogLevel ERROR\nSetEnv HOME=" << (s->dir_ / "home").string()
          << "\n";
      }
      std::string error;
      // The server stops by itself when the test program ends, however it
      // ends: the shell around it waits for the end of its input pipe.
      platform::ProcessSpec spec{{"/bin/sh", "-c", "\"$0\" -D -e -f \"$1\" & s=$!; read _; kill $s; wait", sshd,
                                  (s->dir_ / "sshd_config").string()}};
      spec.pipe_stdin = true;
      auto child = platform::Child::spawn(spec, {}, error);
      if (!child) {
        why = "sshd could not start: " + error;
        return nullptr;
      }
      for (int i = 0; i < 100 && child->running(); ++i) {
        if (sshd_detail::banner_on(s->port_)) {
          s->server_ = child;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!s->server_) child->kill_group(std::chrono::milliseconds(200));
    }
    if (!s->server_) {
      why = "sshd did not come up on 127.0.0.1";
      return nullptr;
    }
    return s;
  }

  ~TestSshd() {
    if (server_) {
      server_->kill_group(std::chrono::milliseconds(500));
      server_->wait();
    }
    if (!old_path_.empty()) ::setenv("PATH", old_path_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path user_key() const { return dir_ / "user_key"; }
  std::filesystem::path spare_key() const { return dir_ / "spare_key"; }        // authorized until revoked
  std::filesystem::path stranger_key() const { return dir_ / "stranger_key"; }  // never authorized
  std::filesystem::path known_hosts() const { return dir_ / "known_hosts"; }

  // The spare key is authorized (true) or refused (false) from now on.
  void authorize(bool spare) {
    std::ofstream out(dir_ / "authorized_keys");
    for (const char* key : {"user_key.pub", "spare_key.pub"}) {
      if (std::string(key) == "spare_key.pub" && !spare) continue;
      std::ifstream in(dir_ / key);
      out << in.rdbuf();
    }
  }

 private:
  TestSshd() = default;
  std::filesystem::path dir_;
  std::string user_;
  std::string old_path_;
  uint16_t port_ = 0;
  std::shared_ptr<platform::Child> server_;
};

}  // namespace morvik::testing
