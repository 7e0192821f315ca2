// Runs a piece of a test in a forked child that sees a small file system at
// one folder, full to the last byte or mounted read-only: a private mount
// namespace with a tmpfs mounted there. Needs root (a test skips itself
// without it).
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace morvik::testing {

// The child's answer, or nothing when no such file system could be set up
// (not root, no mount namespaces). `body` runs synchronous code only: the
// child has no other threads.
enum class Disk { Full, ReadOnly };

std::optional<std::string> on_disk(Disk disk, const std::filesystem::path& folder, const std::function<std::string()>& body);

}  // namespace morvik::testing
