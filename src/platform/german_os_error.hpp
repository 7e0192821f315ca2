// The operating system's errors in the program's German words, as the storage
// and file commands answer them: a full disk and missing write rights by
// name, anything else as the system's own text after a German lead. The code
// stays at the end, "(os error {n})", so the page can still tell the cause.
#pragma once
#include <string>
#include <system_error>

namespace morvik::platform {

// Whether the failed operation read or changed something: a refusal of
// rights reads "Keine Leserechte" or "Keine Schreibrechte".
enum class Access { Read, Write };

// "Kein Speicherplatz mehr (os error 28)", "Keine Schreibrechte (os error 13)",
// "Systemfehler: Not a directory (os error 20)".
std::string german_os_error(int errnum, Access access);
std::string german_os_error(const std::error_code& ec, Access access);

}  // namespace morvik::platform
