// vm_embed_assets <page folder> <output.cpp>
//
// Writes a C++ source holding every file under the page folder as a Brotli
// stream (quality 11, window 22), keyed by its path from the folder with a
// leading "/", and a minimal perfect-hash index over the keys (hash and
// displace): a lookup hashes the key once, picks one slot and compares that
// one entry. The output defines vm::app::find_embedded_asset and
// vm::app::all_embedded_assets (src/app/embedded_assets.hpp), and
// vm::app::embedded_inline_script_sources: the security-policy sources
// ("'sha256-…'") of the inline scripts of the embedded HTML documents, so
// that the policy allows exactly those. The file is rewritten only when its
// text changes, so an unchanged page does not rebuild.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

// Must stay identical to the copy written into the generated source.
constexpr std::uint64_t hash_key(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

constexpr std::string_view kHashSource = R"CPP(constexpr std::uint64_t hash_key(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
})CPP";

struct Asset {
  std::string key;
  std::vector<std::uint8_t> brotli;
};

// "'sha256-<base64>'" of the text, as a security policy names an inline script.
std::optional<std::string> policy_hash_source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr)) return std::nullopt;
  std::string base64(4 * ((size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(size));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

// The text of every script element written exactly "<script>" (the page's
// build writes its inline scripts so; a script with attributes loads a file).
std::vector<std::string_view> inline_scripts(std::string_view html) {
  constexpr std::string_view kOpen = "<script>", kClose = "</script>";
  std::vector<std::string_view> scripts;
  for (std::size_t at = html.find(kOpen); at != std::string_view::npos; at = html.find(kOpen, at)) {
    const std::size_t start = at + kOpen.size();
    const std::size_t end = html.find(kClose, start);
    if (end == std::string_view::npos) break;
    scripts.push_back(html.substr(start, end - start));
    at = end + kClose.size();
  }
  return scripts;
}

struct Index {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displace;  // one per bucket
  std::vector<std::size_t> slot_of;     // asset i -> slot
};

std::size_t bucket_of(std::uint64_t h, std::size_t buckets) { return static_cast<std::size_t>((h >> 32) % buckets); }
std::size_t slot_for(std::uint64_t h, std::uint32_t d, std::size_t slots) {
  return static_cast<std::size_t>((static_cast<std::uint32_t>(h) ^ d) % slots);
}

// Hash and displace: buckets are placed largest first; each gets the first
// displacement that sends all its keys to distinct free slots. A bucket that
// finds none restarts the whole build with another seed.
std::optional<Index> build_index(const std::vector<Asset>& assets) {
  const std::size_t n = assets.size();
  if (n == 0) return Index{};
  const std::size_t buckets = std::max<std::size_t>(1, (n + 1) / 2);
  for (std::uint64_t attempt = 0; attempt < 4096; ++attempt) {
    Index index;
    index.seed = hash_key("vornmarch", attempt);
    index.displace.assign(buckets, 0);
    index.slot_of.assign(n, 0);
    std::vector<std::uint64_t> hashes(n);
    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < n; ++i) {
      hashes[i] = hash_key(assets[i].key, index.seed);
      members[bucket_of(hashes[i], buckets)].push_back(i);
    }
    std::vector<std::size_t> order(buckets);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

    std::vector<bool> taken(n, false);
    bool placed_all = true;
    for (std::size_t b : order) {
      if (members[b].empty()) continue;
      bool placed = false;
      for (std::uint32_t d = 0; d < (1u << 20) && !placed; ++d) {
        std::vector<std::size_t> slots;
        bool clash = false;
        for (std::size_t i : members[b]) {
          std::size_t s = slot_for(hashes[i], d, n);
          if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
            clash = true;
            break;
          }
          slots.push_back(s);
        }
        if (clash) continue;
        for (std::size_t k = 0; k < slots.size(); ++k) {
          taken[slots[k]] = true;
          index.slot_of[members[b][k]] = slots[k];
        }
        index.displace[b] = d;
        placed = true;
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) return index;
  }
  return std::nullopt;
}

// Every key must land on its own slot, exactly as the generated lookup computes it.
bool verify_index(const std::vector<Asset>& assets, const Index& index) {
  const std::size_t n = assets.size();
  std::vector<bool> seen(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t h = hash_key(assets[i].key, index.seed);
    std::size_t s = slot_for(h, index.displace[bucket_of(h, index.displace.size())], n);
    if (s != index.slot_of[i] || seen[s]) return false;
    seen[s] = true;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

std::optional<std::vector<std::uint8_t>> compress(const std::vector<std::uint8_t>& data) {
  std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(data.size()), 64);
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, data.size(), data.data(), &size, out.data())) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// A C++ string literal body; octal escapes always take three digits, so the
// next character can never extend them. "?" is escaped so no compiler reads a trigraph.
void append_literal(std::string& out, const std::uint8_t* data, std::size_t size, std::size_t wrap) {
  out += '"';
  std::size_t column = 0;
  for (std::size_t i = 0; i < size; ++i) {
    unsigned char c = data[i];
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      column += 1;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
      column += 4;
    }
    if (wrap && column >= wrap && i + 1 < size) {
      out += "\"\n\"";
      column = 0;
    }
  }
  out += '"';
}

std::string literal(std::string_view text) {
  std::string out;
  append_literal(out, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0);
  return out;
}

std::string script_sources_source(const std::vector<std::string>& sources) {
  std::string out = "\nnamespace {\nconstexpr std::string_view kInlineScriptSources[] = {";
  for (const auto& source : sources) out += literal(source) + ", ";
  out += "std::string_view()};\n}  // namespace\n\n";
  out += "std::span<const std::string_view> embedded_inline_script_sources() {\n";
  out += "  return std::span<const std::string_view>(kInlineScriptSources).first(" + std::to_string(sources.size()) +
         ");\n}\n";
  return out;
}

std::string generate(const std::vector<Asset>& assets, const Index& index, const std::vector<std::string>& sources,
                     const std::string& source_name) {
  const std::size_t n = assets.size();
  std::string out;
  out += "// Generated by vm_embed_assets from " + source_name + ". Do not edit.\n";
  out += "#include \"app/embedded_assets.hpp\"\n\n#include <cstdint>\n\nnamespace vm::app {\n";
  out += script_sources_source(sources);
  if (n == 0) {
    out += "\nconst platform::EmbeddedAsset* find_embedded_asset(std::string_view) { return nullptr; }\n";
    out += "std::span<const platform::EmbeddedAsset> all_embedded_assets() { return {}; }\n\n}  // namespace vm::app\n";
    return out;
  }
  out += "namespace {\n\n";
  // Entries are stored in slot order, so the slot is the entry.
  std::vector<std::size_t> at_slot(n);
  for (std::size_t i = 0; i < n; ++i) at_slot[index.slot_of[i]] = i;
  for (std::size_t s = 0; s < n; ++s) {
    const Asset& a = assets[at_slot[s]];
    out += "// " + literal(a.key) + "\n";
    out += "const unsigned char kFile" + std::to_string(s) + "[" + std::to_string(a.brotli.size() + 1) + "] =\n";
    append_literal(out, a.brotli.data(), a.brotli.size(), 120);
    out += ";\n\n";
  }
  out += "const platform::EmbeddedAsset kAssets[" + std::to_string(n) + "] = {\n";
  for (std::size_t s = 0; s < n; ++s) {
    const Asset& a = assets[at_slot[s]];
    out += "    {std::string_view(" + literal(a.key) + ", " + std::to_string(a.key.size()) + "), "
           "std::span<const std::uint8_t>(kFile" + std::to_string(s) + ", " + std::to_string(a.brotli.size()) + ")},\n";
  }
  out += "};\n\n";
  out += "constexpr std::uint64_t kSeed = " + std::to_string(index.seed) + "ull;\n";
  out += "constexpr std::uint32_t kDisplace[" + std::to_string(index.displace.size()) + "] = {";
  for (std::size_t b = 0; b < index.displace.size(); ++b) {
    out += (b ? ", " : "") + std::to_string(index.displace[b]) + "u";
  }
  out += "};\n\n";
  out += kHashSource;
  out += "\n\n}  // namespace\n\n";
  out += "const platform::EmbeddedAsset* find_embedded_asset(std::string_view key) {\n";
  out += "  const std::uint64_t h = hash_key(key, kSeed);\n";
  out += "  const std::uint32_t d = kDisplace[(h >> 32) % " + std::to_string(index.displace.size()) + "u];\n";
  out += "  const platform::EmbeddedAsset& entry = kAssets[(static_cast<std::uint32_t>(h) ^ d) % " +
         std::to_string(n) + "u];\n";
  out += "  return entry.key == key ? &entry : nullptr;\n}\n\n";
  out += "std::span<const platform::EmbeddedAsset> all_embedded_assets() { return kAssets; }\n\n";
  out += "}  // namespace vm::app\n";
  return out;
}

bool write_if_changed(const fs::path& path, const std::string& text) {
  if (auto existing = read_file(path)) {
    if (existing->size() == text.size() && std::equal(existing->begin(), existing->end(), text.begin())) return true;
  }
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return false;
  }
  fs::rename(temp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vm_embed_assets <page folder> <output.cpp>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path output = argv[2];
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::cerr << "vm_embed_assets: " << root << " is not a folder\n";
    return 1;
  }

  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) {
    std::cerr << "vm_embed_assets: cannot list " << root << ": " << ec.message() << "\n";
    return 1;
  }

  std::vector<Asset> assets;
  std::vector<std::string> sources;
  for (const auto& file : files) {
    Asset asset;
    asset.key = "/" + file.lexically_relative(root).generic_string();
    auto data = read_file(file);
    if (!data) {
      std::cerr << "vm_embed_assets: cannot read " << file << "\n";
      return 1;
    }
    if (file.extension() == ".html") {
      const std::string_view html(reinterpret_cast<const char*>(data->data()), data->size());
      for (std::string_view script : inline_scripts(html)) {
        auto source = policy_hash_source(script);
        if (!source) {
          std::cerr << "vm_embed_assets: cannot hash an inline script of " << file << "\n";
          return 1;
        }
        if (std::find(sources.begin(), sources.end(), *source) == sources.end()) sources.push_back(*source);
      }
    }
    auto packed = compress(*data);
    if (!packed) {
      std::cerr << "vm_embed_assets: cannot compress " << file << "\n";
      return 1;
    }
    asset.brotli = std::move(*packed);
    assets.push_back(std::move(asset));
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });
  std::sort(sources.begin(), sources.end());

  auto index = build_index(assets);
  if (!index || !verify_index(assets, *index)) {
    std::cerr << "vm_embed_assets: no perfect-hash index found for " << assets.size() << " keys\n";
    return 1;
  }
  fs::path name = root.lexically_normal();
  if (name.filename().empty()) name = name.parent_path();
  if (!write_if_changed(output, generate(assets, *index, sources, name.filename().string()))) {
    std::cerr << "vm_embed_assets: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
