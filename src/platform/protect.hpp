// Protection of secrets for the current user (stored tokens and keys).
//
// A protected value is text: "morvik-protected:1:{source}:{data}", where
// {data} is the URL-safe Base64 of a random nonce and the XChaCha20-Poly1305
// ciphertext of the secret (libsodium), and {source} says where the key lives:
//   keyring  the Secret Service (libsecret), when a keyring answers;
//   file     the file "protection.key" (32 random bytes, mode 0600, owned by
//            the user) in the application data folder.
// The key is made on first use and kept in memory for the process.
// Setting "secret_store" (MORVIK_SECRET_STORE): "auto" (default: the keyring
// when the session bus has one, else the key file), "keyring" or "file".
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvik::platform {

// Protects `plain`. Throws std::runtime_error with a German text when no key
// can be had (no keyring and the key file cannot be made or is not private).
std::string protect_secret(std::string_view plain);

// The plain secret, or nothing when the text is not a protected value or
// cannot be unprotected (another user's key, a key that is gone, damage).
std::optional<std::string> unprotect_secret(std::string_view protected_text);

// Unprotects many values (the tokens of a whole listing) with one look-up of
// each key instead of one per value. Gives the same answers as
// unprotect_secret. One reader serves one thread.
class SecretReader {
 public:
  std::optional<std::string> unprotect(std::string_view protected_text);

 private:
  std::map<std::string, std::optional<std::vector<unsigned char>>, std::less<>> keys_;  // source -> key
};

// Whether the text has the form of a protected value (says nothing about
// whether it can be unprotected).
bool is_protected_secret(std::string_view text);

}  // namespace morvik::platform
