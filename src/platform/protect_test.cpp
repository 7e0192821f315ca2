#include "platform/protect.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <vector>

#include "platform/process.hpp"
#include "support/temp_home.hpp"

namespace morvik::platform {
namespace {

class ProtectFileStore : public ::testing::Test {
 protected:
  void SetUp() override { setenv("MORVIK_SECRET_STORE", "file", 1); }
  void TearDown() override { unsetenv("MORVIK_SECRET_STORE"); }
};

TEST_F(ProtectFileStore, RoundTripAndTamperDetection) {
  testing::TempHome home;
  for (const std::string& secret : std::vector<std::string>{"", "sk-ant-123", "mit Ümlaut und \n Zeilen", std::string(5000, 'x')}) {
    std::string sealed = protect_secret(secret);
    EXPECT_TRUE(is_protected_secret(sealed));
    EXPECT_EQ(sealed.find(secret.empty() ? "\x01" : secret), std::string::npos);
    EXPECT_EQ(unprotect_secret(sealed), secret);
    EXPECT_NE(protect_secret(secret), sealed) << "every sealing uses a fresh nonce";
    std::string tampered = sealed;
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(unprotect_secret(tampered), std::nullopt);
    std::string other_source = sealed;
    other_source.replace(other_source.find(":file:"), 6, ":keyring:");
    EXPECT_EQ(unprotect_secret(other_source), std::nullopt);
  }
  EXPECT_FALSE(is_protected_secret("klartext"));
  EXPECT_EQ(unprotect_secret("klartext"), std::nullopt);
  EXPECT_EQ(unprotect_secret("morvik-protected:1:file:kein-base64!"), std::nullopt);

  struct stat st{};
  ASSERT_EQ(::stat((home.app_data() / "protection.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

TEST_F(ProtectFileStore, AnotherUsersKeyCannotOpenIt) {
  std::string sealed;
  {
    testing::TempHome first;
    sealed = protect_secret("geheim");
  }
  testing::TempHome second;
  EXPECT_EQ(unprotect_secret(sealed), std::nullopt);
  std::string mine = protect_secret("geheim");
  EXPECT_EQ(unprotect_secret(mine), "geheim");
}

TEST_F(ProtectFileStore, AKeyFileOthersCanReadIsRefused) {
  testing::TempHome home;
  testing::write_text(home.app_data() / "protection.key", std::string(32, 'k'));
  ::chmod((home.app_data() / "protection.key").c_str(), 0644);
  EXPECT_THROW(protect_secret("x"), std::runtime_error);
  ::chmod((home.app_data() / "protection.key").c_str(), 0600);
  EXPECT_EQ(unprotect_secret(protect_secret("x")), "x");
}

// Runs inside a private session bus with an unlocked keyring (started below).
TEST(ProtectKeyringChild, DISABLED_SealsWithTheKeyring) {
  if (!std::getenv("MORVIK_KEYRING_CHILD")) GTEST_SKIP();
  std::string sealed = protect_secret("geheim");
  EXPECT_EQ(sealed.rfind("morvik-protected:1:keyring:", 0), 0u) << sealed;
  EXPECT_EQ(unprotect_secret(sealed), "geheim");
  EXPECT_FALSE(std::filesystem::exists(*std::getenv("XDG_DATA_HOME") + std::string("/com.morvik.desktop/protection.key")));
}

TEST(ProtectKeyring, SealsWithTheSessionKeyringWhenOneAnswers) {
  if (!find_on_path("dbus-run-session") || !find_on_path("gnome-keyring-daemon"))
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon not installed";
  testing::TempHome home;
  ProcessSpec spec;
  spec.argv = {"dbus-run-session", "--", "sh", "-c",
               // The daemon returns before it owns its bus name; asking earlier would let the bus
               // start a second, locked daemon on the half-written keyring file. Wait for the name.
               "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1; "
               "i=0; until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
               "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do "
               "i=$((i+1)); [ $i -le 500 ] || { echo 'keyring never took its bus name' >&2; exit 1; }; sleep 0.1; done; "
               "exec \"$0\" --gtest_also_run_disabled_tests --gtest_filter=ProtectKeyringChild.DISABLED_SealsWithTheKeyring",
               std::filesystem::read_symlink("/proc/self/exe").string()};
  spec.env_set = {{"MORVIK_KEYRING_CHILD", "1"}, {"MORVIK_SECRET_STORE", "keyring"}};
  spec.env_unset = {"DBUS_SESSION_BUS_ADDRESS"};
  CaptureOptions options;
  options.timeout = std::chrono::seconds(60);
  CaptureResult result;
  std::string error;
  ASSERT_TRUE(run_capture(spec, options, result, error)) << error;
  EXPECT_EQ(result.exit_code, 0) << result.stdout_text << result.stderr_text;
  EXPECT_NE(result.stdout_text.find("[  PASSED  ] 1 test"), std::string::npos) << result.stdout_text;
}

}  // namespace
}  // namespace morvik::platform
