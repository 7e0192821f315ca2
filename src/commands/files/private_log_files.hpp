// The folders "logs" and "audit" of the application data folder record what
// the agents did: command lines, paths, the start of outputs. They and the
// files in them are the user's alone.
#pragma once
#include <string>

namespace morvik {

// When `path` names a file directly in one of those folders: creates the
// folder with mode 0700 (or tightens it to 0700) and the file with mode 0600
// (or tightens it to 0600), so that the write that follows keeps that mode.
// Anything else is left as it is; a failure here is left to the write.
void keep_log_file_private(const std::string& path);

}  // namespace morvik
