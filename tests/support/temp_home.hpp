// A temporary HOME and XDG_DATA_HOME for one test; restored afterwards.
#pragma once
#include <filesystem>
#include <string>

namespace morvik::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_home() const { return home_ / ".local" / "share"; }
  std::filesystem::path app_data() const { return data_home() / "com.morvik.desktop"; }

 private:
  std::filesystem::path home_;
  std::string old_home_, old_data_;
  bool had_home_ = false, had_data_ = false;
};

// Writes a file (creating folders); reads one back ("" when missing).
void write_text(const std::filesystem::path& p, const std::string& content);
std::string read_text(const std::filesystem::path& p);

}  // namespace morvik::testing
