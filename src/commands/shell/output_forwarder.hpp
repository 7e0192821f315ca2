// Turns the raw bytes of one output stream of a shell into text events: one
// event per piece of at most 4096 bytes read, decoded as UTF-8 with invalid
// bytes replaced. A character split between two reads is kept whole (its
// first bytes wait for the rest) instead of turning into two replacement
// characters. One forwarder per stream; feed() is called from that stream's
// reader thread only.
#pragma once
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"

namespace morvik {

class OutputForwarder {
 public:
  static constexpr size_t kChunk = 4096;

  template <typename Emit>
  void feed(std::string_view bytes, Emit&& emit) {
    while (!bytes.empty()) {
      size_t n = std::min(bytes.size(), kChunk);
      std::string text = decoder_.feed(bytes.substr(0, n));
      if (!text.empty()) emit(std::move(text));
      bytes.remove_prefix(n);
    }
  }

  template <typename Emit>
  void finish(Emit&& emit) {
    std::string text = decoder_.finish();
    if (!text.empty()) emit(std::move(text));
  }

 private:
  platform::Utf8StreamDecoder decoder_;
};

}  // namespace morvik
