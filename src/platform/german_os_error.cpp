/*
 * Both overloads end in the same steps: words() picks the phrase, then the number is appended.
 */
#include "platform/german_os_error.hpp"

#include <cerrno>
#include <cstring>

namespace morvik::platform {

namespace {

// `access` matters for EACCES and EPERM alone; EROFS speaks of write rights even for Access::Read.
std::string words(int errnum, Access access) {
  switch (errnum) {
    case ENOSPC:
    case EDQUOT:
      return "Kein Speicherplatz mehr";
    case EROFS:
      return "Keine Schreibrechte";
    case EACCES:
    case EPERM:
      return access == Access::Write ? "Keine Schreibrechte" : "Keine Leserechte";
    default: {
      std::string text = "Systemfehler: ";
      text += std::strerror(errnum);
      return text;
    }
  }
}

}  // namespace

std::string german_os_error(int errnum, Access access) {
  std::string text = words(errnum, access);
  text += " (os error ";
  text += std::to_string(errnum);
  text += ')';
  return text;
}

// The category is dropped, so the value has to be an errno number for the phrase to fit.
std::string german_os_error(const std::error_code& ec, Access access) { return german_os_error(ec.value(), access); }

}  // namespace morvik::platform
