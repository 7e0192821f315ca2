/*
 * Encrypts short secrets into printable text that names its own key source, and decrypts them
 * again. Sealing picks a 32-byte key from the desktop keyring or from a private key file, as the
 * "secret_store" setting directs, and makes that key on first use. Opening follows the source
 * written in the text, not the setting, and never makes a key. Keys found are cached for the
 * process in g_keys. The key lookups don't lock, so callers hold g_mutex around them.
 */
#include "platform/protect.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/private_files.hpp"
#include "platform/settings.hpp"

namespace morvik::platform {

namespace {

constexpr std::string_view kPrefix = "morvik-protected:1:";
constexpr std::string_view kKeyring = "keyring";
constexpr std::string_view kFile = "file";
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr const char* kKeyFileName = "protection.key";

using Key = std::vector<unsigned char>;

std::mutex g_mutex;
// File keys are cached under their full path, so a changed data folder leads to a different entry
// instead of reusing the old key.
std::map<std::string, Key> g_keys;         // key file path or "keyring" -> key
// Unset means not asked yet. Once false it stays false, so later calls skip the keyring without
// another bus round trip.
std::optional<bool> g_keyring_answers;     // probed once per process

void ensure_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("Verschluesselung nicht verfuegbar (libsodium)");
}

const SecretSchema* schema() {
  // With SECRET_SCHEMA_NONE the schema name is part of the match, so renaming it would make an
  // already stored key unfindable. The null name ends the attribute list.
  static const SecretSchema s = {"com.morvik.desktop.ProtectionKey",
                                 SECRET_SCHEMA_NONE,
                                 {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &s;
}

std::string to_base64(const unsigned char* data, size_t len) {
  // The encoded length counts the terminating NUL, which the resize below drops: 32 key bytes need
  // 44 characters here and leave 43.
  std::string out(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), data, len, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  std::vector<unsigned char> out(text.size());
  size_t len = 0;
  // Decoded data is never longer than its text, so that size is enough. With no ignore set and no
  // end pointer, whitespace, padding or trailing characters make the whole decode fail.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// A session bus is there to ask; without one libsecret would try to start a
// bus of its own, which we never want.
bool session_bus_known() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
    struct stat st{};
    return ::stat((std::string(r) + "/bus").c_str(), &st) == 0;
  }
  return false;
}

// The keyring's key, made and stored on first use. Nothing when no keyring answers.
std::optional<Key> keyring_key(bool create) {
  if (auto it = g_keys.find(std::string(kKeyring)); it != g_keys.end()) return it->second;
  if (g_keyring_answers && !*g_keyring_answers) return std::nullopt;
  if (!session_bus_known()) {
    g_keyring_answers = false;
    return std::nullopt;
  }
  GError* error = nullptr;
  gchar* stored = secret_password_lookup_sync(schema(), nullptr, &error, "purpose", "protection-key-v1", nullptr);
  if (error) {
    g_error_free(error);
    g_keyring_answers = false;
    return std::nullopt;
  }
  g_keyring_answers = true;
  if (stored) {
    auto bin = from_base64(stored);
    secret_password_free(stored);
    // An entry that doesn't decode to exactly 32 bytes is left in place and not overwritten; the
    // caller sees no keyring key.
    if (!bin || bin->size() != kKeyBytes) return std::nullopt;
    g_keys[std::string(kKeyring)] = *bin;
    return *bin;
  }
  // Readers stop here: a freshly made key could not open anything sealed earlier.
  if (!create) return std::nullopt;
  Key key(kKeyBytes);
  crypto_aead_xchacha20poly1305_ietf_keygen(key.data());
  std::string encoded = to_base64(key.data(), key.size());
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Morvik Desktop Schutzschluessel",
                                           encoded.c_str(), nullptr, &error, "purpose", "protection-key-v1", nullptr);
  sodium_memzero(encoded.data(), encoded.size());
  if (!ok || error) {
    if (error) g_error_free(error);
    g_keyring_answers = false;
    return std::nullopt;
  }
  g_keys[std::string(kKeyring)] = key;
  return key;
}

std::filesystem::path key_file_path() {
  auto dir = app_data_dir();
  if (!dir) throw std::runtime_error("Schluesseldatei nicht verfuegbar: kein Datenordner bekannt");
  return *dir / kKeyFileName;
}

// Reads the key file; it must be a regular file of this user that nobody else can read.
std::optional<Key> read_key_file(const std::filesystem::path& path, std::string& problem) {
  // O_NOFOLLOW makes a symlink at this path an error. The checks below use the open descriptor, so
  // they describe the very file that is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    problem = os_error_text(errno);
    return std::nullopt;
  }
  struct stat st{};
  // The mask 077 covers all group and other bits: mode 0600 passes, while 0640 leaves 040 and is
  // refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    problem = "Schluesseldatei " + path.string() + " ist nicht privat (Besitzer oder Rechte)";
    return std::nullopt;
  }
  // One byte more than a key is asked for so that an overlong file shows: it yields 33 bytes, a
  // short one fewer than 32, and both are refused.
  Key key(kKeyBytes + 1);
  ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(kKeyBytes)) {
    problem = "Schluesseldatei " + path.string() + " ist beschaedigt";
    return std::nullopt;
  }
  key.resize(kKeyBytes);
  return key;
}

// Makes the key file without ever replacing one that another process made first.
void create_key_file(const std::filesystem::path& path) {
  std::error_code ec;
  create_directories_private(path.parent_path(), ec);
  if (ec) throw std::runtime_error("Schluesseldatei anlegen fehlgeschlagen: " + os_error_text(ec));
  Key key(kKeyBytes);
  crypto_aead_xchacha20poly1305_ietf_keygen(key.data());
  // The key is written and synced under a temporary name first, so the final name never shows a
  // half-written key.
  std::string tmp = path.string() + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(randombytes_random());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error("Schluesseldatei anlegen fehlgeschlagen: " + os_error_text(errno));
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  // Saved at once because close may change errno before the message is built.
  int write_errno = errno;
  ::close(fd);
  sodium_memzero(key.data(), key.size());
  if (!ok) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("Schluesseldatei anlegen fehlgeschlagen: " + os_error_text(write_errno));
  }
  // Unlike rename, link fails with EEXIST when the name is taken. That counts as success: this key
  // is dropped, and the caller reads back the one that got there first.
  int rc = ::link(tmp.c_str(), path.c_str());
  int link_errno = errno;
  ::unlink(tmp.c_str());
  if (rc != 0 && link_errno != EEXIST)
    throw std::runtime_error("Schluesseldatei anlegen fehlgeschlagen: " + os_error_text(link_errno));
}

std::optional<Key> file_key(bool create) {
  auto path = key_file_path();
  if (auto it = g_keys.find(path.string()); it != g_keys.end()) return it->second;
  std::string problem;
  auto key = read_key_file(path, problem);
  if (!key && create) {
    struct stat st{};
    // A key is made only if nothing at all has this name. A damaged or non-private file, or a
    // dangling symlink, ends in the exception below, because replacing the key would make
    // everything sealed with it unreadable.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
      create_key_file(path);
      key = read_key_file(path, problem);
    }
    if (!key) throw std::runtime_error("Geheimnis schuetzen fehlgeschlagen: " + problem);
  }
  if (key) g_keys[path.string()] = *key;
  return key;
}

// Serves both as the visible start of the sealed text and as its authenticated data, so changing
// "file" to "keyring" in a stored text makes decryption fail.
std::string additional_data(std::string_view source) { return std::string(kPrefix) + std::string(source); }

}  // namespace

bool is_protected_secret(std::string_view text) { return text.substr(0, kPrefix.size()) == kPrefix; }

std::string protect_secret(std::string_view plain) {
  ensure_sodium();
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string store = setting("secret_store", "auto");
  std::optional<Key> key;
  std::string_view source = kFile;
  // "file" skips the keyring and "keyring" insists on it; other values, "auto" included, fall back
  // to the key file.
  if (store != "file") {
    key = keyring_key(true);
    if (key) source = kKeyring;
    else if (store == "keyring") throw std::runtime_error("Geheimnis schuetzen fehlgeschlagen: kein Schluesselbund erreichbar");
  }
  if (!key) key = file_key(true);

  // A new random nonce for each call, so sealing the same text twice gives different results. It
  // isn't secret and travels in front of the ciphertext.
  unsigned char nonce[kNonceBytes];
  randombytes_buf(nonce, sizeof nonce);
  std::string ad = additional_data(source);
  std::vector<unsigned char> sealed(kNonceBytes + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  std::copy(nonce, nonce + kNonceBytes, sealed.begin());
  unsigned long long clen = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      sealed.data() + kNonceBytes, &clen, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr, nonce, key->data());
  sealed.resize(kNonceBytes + clen);
  // The result looks like "morvik-protected:1:file:" followed by base64 of nonce, ciphertext and
  // tag. An empty secret still gives 24 + 16 = 40 bytes, the minimum that unprotect accepts.
  return ad + ":" + to_base64(sealed.data(), sealed.size());
}

std::optional<std::string> SecretReader::unprotect(std::string_view protected_text) {
  if (!is_protected_secret(protected_text)) return std::nullopt;
  std::string_view rest = protected_text.substr(kPrefix.size());
  // The first colon is the right one, as neither source name nor the URL-safe base64 alphabet
  // contains it.
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view source = rest.substr(0, colon);
  auto sealed = from_base64(rest.substr(colon + 1));
  if (!sealed || sealed->size() < kNonceBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES) return std::nullopt;
  try {
    ensure_sodium();
    auto known = keys_.find(source);
    if (known == keys_.end()) {
      std::optional<Key> key;
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (source == kKeyring) key = keyring_key(false);
        else if (source == kFile) key = file_key(false);
      }
      // A failed lookup is kept too, as is an unknown source, so this reader asks once per source
      // and a key that appears later goes unnoticed by it.
      known = keys_.emplace(std::string(source), std::move(key)).first;
    }
    const std::optional<Key>& key = known->second;
    if (!key) return std::nullopt;
    std::string ad = additional_data(source);
    std::string plain(sealed->size() - kNonceBytes - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long plen = 0;
    // Nonzero means the tag didn't match: wrong key, altered text or altered source.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &plen, nullptr, sealed->data() + kNonceBytes,
            sealed->size() - kNonceBytes, reinterpret_cast<const unsigned char*>(ad.data()), ad.size(),
            sealed->data(), key->data()) != 0)
      return std::nullopt;
    plain.resize(plen);
    return plain;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> unprotect_secret(std::string_view protected_text) {
  // The reader lasts for one call, so a missing key file is looked for again next time; a keyring
  // marked as not answering stays so.
  return SecretReader().unprotect(protected_text);
}

}  // namespace morvik::platform
