// Known folders of the current user.
//   home:               $HOME (else the password database), empty when unknown
//   roaming data:       $XDG_DATA_HOME, else <home>/.local/share
//   application data:   <roaming data>/<application identifier> (MORVIK_APP_IDENTIFIER,
//                       given by the build: com.morvik.desktop)
//   private runtime:    $XDG_RUNTIME_DIR, else /tmp (per-user folders go below)
#pragma once
#include <filesystem>
#include <optional>

namespace morvik::platform {

std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> roaming_data_dir();
std::optional<std::filesystem::path> app_data_dir();

}  // namespace morvik::platform
