#pragma once
// A small in-memory asset table for shell tests: files given as text,
// Brotli-compressed when added, looked up by key like the embedded table.
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>

#include "platform/shell_config.hpp"

namespace vm::test {

class TestAssets {
 public:
  void add(std::string key, std::string_view content) {
    auto entry = std::make_unique<Entry>();
    entry->key = std::move(key);
    std::size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 64;
    entry->brotli.resize(size);
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                               reinterpret_cast<const std::uint8_t*>(content.data()), &size, entry->brotli.data())) {
      throw std::runtime_error("brotli compression failed");
    }
    entry->brotli.resize(size);
    entry->asset = platform::EmbeddedAsset{entry->key, entry->brotli};
    (*entries_)[entry->key] = std::move(entry);
  }

  // Stored bytes that are no Brotli stream, to exercise the decode failure.
  void add_corrupt(std::string key) {
    auto entry = std::make_unique<Entry>();
    entry->key = std::move(key);
    entry->brotli = {0xff, 0xff, 0xff, 0xff};
    entry->asset = platform::EmbeddedAsset{entry->key, entry->brotli};
    (*entries_)[entry->key] = std::move(entry);
  }

  platform::AssetLookup lookup() const {
    return [entries = entries_](std::string_view key) -> const platform::EmbeddedAsset* {
      auto it = entries->find(std::string(key));
      return it == entries->end() ? nullptr : &it->second->asset;
    };
  }

 private:
  struct Entry {
    std::string key;
    std::vector<std::uint8_t> brotli;
    platform::EmbeddedAsset asset;
  };
  std::shared_ptr<std::map<std::string, std::unique_ptr<Entry>>> entries_ =
      std::make_shared<std::map<std::string, std::unique_ptr<Entry>>>();
};

}  // namespace vm::test
