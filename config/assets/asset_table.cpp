/*
 * Serves the embedded front end from a hash table of Brotli-compressed files. resolve_request
 * turns a request path into candidate keys and lookup_asset finds and unpacks the first one
 * present.
 */
#include "config/assets/asset_table.hpp"

#include <brotli/decode.h>

namespace morvik::assets {

// The table's slots must have been filled with this same function and seed, or lookups miss.
// Overflow in the products is intended and wraps modulo 2^64.
uint64_t asset_hash(uint64_t seed, std::string_view key) {
  uint64_t h = 1469598103934665603ull ^ seed;
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key) {
  if (table.slot_count == 0) return std::nullopt;
  int32_t idx = table.slots[asset_hash(table.seed, key) % table.slot_count];
  if (idx < 0) return std::nullopt;
  const AssetEntry& e = table.entries[idx];
  // An unknown key can hash to an occupied slot, so the stored key has to be compared. Only one
  // slot is tried, so no two keys of a table may share one.
  if (std::string_view(e.key, e.key_len) != key) return std::nullopt;
  std::string out(e.served, '\0');
  size_t decoded = out.size();
  // decoded goes in as the buffer size and comes back as the number of bytes written, which must
  // equal the recorded size.
  if (BrotliDecoderDecompress(e.stored, table.blob + e.offset, &decoded,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != e.served)
    return std::nullopt;
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An incomplete or invalid escape such as "%4" or "%zz" stays as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> resolve_request(const AssetTable& table, std::string_view path, std::string& key_out) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string p = percent_decode(path);
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  if (p.empty()) p = "index.html";
  std::string key = "/" + p;
  // "/about" tries "/about", "/about.html", "/about/index.html" and last "/index.html", so an
  // unknown path gets the start page. key_out names the file found, not the one requested.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto body = lookup_asset(table, candidate)) {
      key_out = candidate;
      return body;
    }
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view key) {
  auto dot = key.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : key.substr(dot);
  if (ext == ".html") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".ttf") return "font/ttf";
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".txt") return "text/plain";
  return "application/octet-stream";
}

}  // namespace morvik::assets
