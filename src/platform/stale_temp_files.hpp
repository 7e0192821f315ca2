// The temporary files that write_file_atomic leaves behind when the program
// dies mid-write: "<target name>.tmp-<process id>-<10 characters 0-9a-z>"
// beside the target. Nothing else ever removes them, so a folder written
// again after a crash has them swept away first.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace morvik::platform {

// Files untouched for this long belong to no write in progress (every write
// call and the rename keep a live temporary file fresh).
inline constexpr std::chrono::seconds kStaleTempAge{60};

// Whether a file name has the form of write_file_atomic's temporary files.
bool is_atomic_temp_name(std::string_view name);

// Removes the regular files of that form in `folder` that were last changed
// more than `min_age` ago. Other entries are never touched; a folder that
// cannot be listed is left alone. Returns how many files were removed.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder,
                                    std::chrono::seconds min_age = kStaleTempAge);

// The same, at most once per folder and program run: stale files come only
// from an earlier run that died, so one sweep per folder is enough.
void remove_stale_temp_files_once(const std::filesystem::path& folder);

}  // namespace morvik::platform
