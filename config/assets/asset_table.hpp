// The embedded front end: every file of the front-end build, brotli-compressed
// into one blob compiled into the executable, found through a perfect hash.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvik::assets {

struct AssetEntry {
  const char* key;  // "/index.html", "/assets/index-abc.js"
  uint32_t key_len;
  uint64_t offset;  // into the blob
  uint32_t stored;  // compressed bytes
  uint32_t served;  // bytes after decompression
};

struct AssetTable {
  uint64_t seed;
  const int32_t* slots;  // slot -> entry index, -1 when empty
  uint32_t slot_count;
  const AssetEntry* entries;
  uint32_t entry_count;
  const unsigned char* blob;
};

// FNV-1a over the key's bytes, started from the table's seed.
uint64_t asset_hash(uint64_t seed, std::string_view key);

// The entry's decompressed bytes, or nothing when the key is not in the table
// (compared byte for byte) or its data does not decompress.
std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key);

// The shell's path-to-key rule: drop one trailing "/", decode percent escapes,
// drop the leading "/", "" becomes "index.html"; then try the key, key+".html",
// key+"/index.html" and "/index.html". Sets `key_out` to the key served.
std::optional<std::string> resolve_request(const AssetTable& table, std::string_view path, std::string& key_out);

// Content type by the key's extension.
std::string_view content_type_for(std::string_view key);

// The table compiled into the program (generated at build time).
const AssetTable& embedded_assets();

}  // namespace morvik::assets
