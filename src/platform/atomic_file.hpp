// Whole-file writes that a crash can never leave half done: the content goes
// to a new temporary file in the same folder, is flushed, and is renamed over
// the target. Readers see the old file or the new one, never a mix.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace morvik::platform {

// Writes `content` to `path` atomically. `mode` applies to a newly created
// file; an existing file keeps its mode. Inside the program's own folders
// (platform/private_files.hpp) the file loses its group and other bits. Returns the error on failure (the
// target is untouched then).
std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view content, unsigned mode = 0644);

// As write_file_atomic, with the mode a plain open() would give: a new file
// gets 0666 less the umask, an existing file keeps its mode.
std::error_code write_file_atomic_umask(const std::filesystem::path& path, std::string_view content);

// Reads a whole file. Returns false with `ec` set on failure.
bool read_file(const std::filesystem::path& path, std::string& out, std::error_code& ec);

// "{message} (os error {code})", the form in which OS errors reach the page.
std::string os_error_text(const std::error_code& ec);
std::string os_error_text(int errnum);

}  // namespace morvik::platform
