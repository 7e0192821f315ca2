/*
 * Points HOME and XDG_DATA_HOME at a fresh folder and puts the old values back on destruction. The
 * environment belongs to the whole process, so nested objects must end in reverse order.
 */
#include "support/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace morvik::testing {

TempHome::TempHome() {
  char tmpl[] = "/tmp/morvik-test-XXXXXX";
  home_ = mkdtemp(tmpl);
  // The flags tell an unset variable from an empty one, so the destructor knows whether to restore
  // or unset it.
  if (const char* h = std::getenv("HOME")) had_home_ = true, old_home_ = h;
  if (const char* d = std::getenv("XDG_DATA_HOME")) had_data_ = true, old_data_ = d;
  setenv("HOME", home_.c_str(), 1);
  setenv("XDG_DATA_HOME", data_home().c_str(), 1);
}

TempHome::~TempHome() {
  if (had_home_) setenv("HOME", old_home_.c_str(), 1); else unsetenv("HOME");
  if (had_data_) setenv("XDG_DATA_HOME", old_data_.c_str(), 1); else unsetenv("XDG_DATA_HOME");
  std::error_code ec;
  // Gives the owner rights back on the top folder, in case a test took them away, so that
  // remove_all can enter it. The error code keeps the destructor from throwing.
  std::filesystem::permissions(home_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(home_, ec);
}

void write_text(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace morvik::testing
