/*
 * Compares whole messages, with the error numbers written out as Linux assigns them, for both
 * overloads.
 */
#include "platform/german_os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace morvik::platform {
namespace {

TEST(GermanOsError, NamesTheCommonCausesAndLeadsTheRest) {
  // EACCES stands here once per access, because its phrase depends on that argument.
  const struct {
    int errnum;
    Access access;
    const char* text;
  } cases[] = {
      {ENOSPC, Access::Write, "Kein Speicherplatz mehr (os error 28)"},
      {EDQUOT, Access::Write, "Kein Speicherplatz mehr (os error 122)"},
      {EACCES, Access::Write, "Keine Schreibrechte (os error 13)"},
      {EPERM, Access::Write, "Keine Schreibrechte (os error 1)"},
      {EROFS, Access::Write, "Keine Schreibrechte (os error 30)"},
      {EACCES, Access::Read, "Keine Leserechte (os error 13)"},
      {ENOENT, Access::Read, "Systemfehler: No such file or directory (os error 2)"},
      {EIO, Access::Write, "Systemfehler: Input/output error (os error 5)"},
  };
  // EXPECT_EQ lets the remaining rows run after a failure, and the streamed number tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(german_os_error(c.errnum, c.access), c.text) << c.errnum;
  // The generic-category code carries ENOSPC as its value.
  EXPECT_EQ(german_os_error(std::make_error_code(std::errc::no_space_on_device), Access::Write),
            "Kein Speicherplatz mehr (os error 28)");
}

}  // namespace
}  // namespace morvik::platform
