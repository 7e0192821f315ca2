// Pseudo-terminals for the interactive shells: the device every Linux
// terminal gives its shell. The master side stays with us (we read what the
// programs write and write what the user types); the terminal side is opened
// by the child as its standard input, output and error and becomes its
// controlling terminal, so the line discipline echoes, turns a CR into a line
// end and Ctrl+C (byte 3) into SIGINT for the foreground job.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace morvik::platform {

// A terminal's size in characters; a new terminal opens at 80 x 24.
struct TerminalSize {
  uint16_t cols = 80;
  uint16_t rows = 24;
};

// A new pair, not yet handed to a child.
struct PseudoTerminalPair {
  int master = -1;         // read/write, close-on-exec
  int terminal = -1;       // the terminal side, held open until the child has opened its own
  std::string terminal_path;  // /dev/pts/N, for the child to open
};

// Opens a pair whose terminal side has the given size and UTF-8 line editing
// (a backspace erases a whole character). Nothing with `error` set on failure.
std::optional<PseudoTerminalPair> open_pseudo_terminal(TerminalSize size, std::string& error);

// Sets the size seen by the programs on the terminal behind `fd` (either
// side); its foreground job gets SIGWINCH. False when the device refuses it.
bool set_terminal_size(int fd, TerminalSize size);

// Sends `sig` to every process of session `sid` (found through /proc): a
// shell with job control runs each job in a process group of its own, all
// in the shell's session.
void signal_session(pid_t sid, int sig);

}  // namespace morvik::platform
