/*
 * Builds small compressed asset tables in memory and checks path resolution, exact lookup and
 * content types against them. A map of names to contents is compressed into one blob, and seeds
 * are tried until asset_hash gives every key its own slot. The finished table holds raw pointers
 * into the vectors and the blob of its TestTable, so that object must outlive the table and its
 * containers must not grow afterwards.
 */
#include "config/assets/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace morvik::assets {
namespace {

// A small table built the way the build step builds it.
struct TestTable {
  std::vector<std::string> keys;
  std::vector<AssetEntry> entries;
  std::vector<int32_t> slots;
  std::string blob;
  AssetTable table{};

  explicit TestTable(const std::map<std::string, std::string>& files) {
    for (const auto& [key, content] : files) {
      // The size goes in as the capacity of the output and comes back as the bytes written, so the
      // string is cut to it afterwards.
      size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
      std::string out(size, '\0');
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                            reinterpret_cast<const uint8_t*>(content.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data()));
      out.resize(size);
      keys.push_back(key);
      // The key pointer stays null while keys is still growing, because a reallocation would move
      // the strings. The offset is the blob's length before this entry's data is appended.
      entries.push_back(AssetEntry{nullptr, static_cast<uint32_t>(key.size()), blob.size(),
                                   static_cast<uint32_t>(out.size()), static_cast<uint32_t>(content.size())});
      blob += out;
    }
    for (size_t i = 0; i < keys.size(); ++i) entries[i].key = keys[i].c_str();
    uint32_t count = 16;
    // Tries seeds 0, 1, 2 and so on until no two keys share a slot. With more than 16 keys no seed
    // could succeed and the loop would not end.
    for (uint64_t seed = 0;; ++seed) {
      slots.assign(count, -1);
      bool ok = true;
      for (size_t i = 0; i < keys.size() && ok; ++i) {
        auto s = asset_hash(seed, keys[i]) % count;
        ok = slots[s] < 0;
        slots[s] = static_cast<int32_t>(i);
      }
      if (ok) {
        table = AssetTable{seed, slots.data(), count, entries.data(), static_cast<uint32_t>(entries.size()),
                           reinterpret_cast<const unsigned char*>(blob.data())};
        return;
      }
    }
  }
};

TEST(AssetTableTest, RequestPathsMapToKeysWithFallbacks) {
  TestTable t({{"/index.html", "<!doctype html>start"},
               {"/assets/index-abc.js", std::string(300000, 'j')},
               {"/docs.html", "docs"},
               {"/guide/index.html", "guide"}});
  struct {
    const char* path;
    const char* key;
  } cases[] = {
      {"/", "/index.html"},           {"", "/index.html"},
      {"/index.html", "/index.html"}, {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/docs", "/docs.html"},        {"/guide/", "/guide/index.html"},
      {"/nothing/here", "/index.html"}, {"/Assets/index-abc.js", "/index.html"},
      {"/assets/index%2Dabc.js", "/assets/index-abc.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string key;
    auto body = resolve_request(t.table, c.path, key);
    ASSERT_TRUE(body);
    EXPECT_EQ(key, c.key);
  }
  std::string key;
  EXPECT_EQ(resolve_request(t.table, "/assets/index-abc.js", key)->size(), 300000u);
}

TEST(AssetTableTest, LookupComparesTheWholeKeyAndDamagedDataIsMissing) {
  TestTable t({{"/index.html", "start"}, {"/a.js", "a"}});
  EXPECT_EQ(lookup_asset(t.table, "/a.js"), "a");
  EXPECT_FALSE(lookup_asset(t.table, "/A.js"));
  EXPECT_FALSE(lookup_asset(t.table, "/a.j"));
  // The map is sorted, so the first entry is "/a.js", the key that was still found above.
  t.blob[t.entries[0].offset] ^= 0x5a;  // damage the first entry
  EXPECT_FALSE(lookup_asset(t.table, t.keys[0]));
}

TEST(AssetTableTest, ContentTypesByExtension) {
  struct {
    const char* key;
    const char* type;
  } cases[] = {{"/index.html", "text/html"}, {"/a.js", "text/javascript"}, {"/a.css", "text/css"},
               {"/i.svg", "image/svg+xml"}, {"/w.wasm", "application/wasm"}, {"/x", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
}

}  // namespace
}  // namespace morvik::assets
