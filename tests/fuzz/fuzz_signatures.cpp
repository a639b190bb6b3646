// Any bytes against the manifest signatures: by the first byte, either a
// pack manifest (JSON) checked with the test key, or a verifying key and a
// signature (both hex texts) checked over a fixed file list.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/encoding.hpp"
#include "core/record.hpp"
#include "packs/pack_records.hpp"
#include "packs/signatures.hpp"

namespace {

// The fake service's test verifying key.
const vm::packs::VerifyingKey kTestKey{VM_FUZZ_VERIFYING_KEY};

// The key is the build's own, never the peer's, so only crashes count here.
std::string hex_of(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    auto manifest = vm::parse_as<vm::packs::PackManifest>(rest);
    if (!manifest) return 0;
    for (int version : {1, 2}) {
      const std::string lines = vm::packs::signed_file_text(manifest->files, version);
      if (!manifest->files.empty() && lines.back() != '\n') __builtin_trap();
      (void)vm::packs::signed_shard_text(manifest->asset_shards, version);
    }
    (void)vm::packs::verify_pack_manifest_signature(*manifest, kTestKey);
    (void)vm::packs::verify_asset_shards_signature(*manifest, kTestKey);
    return 0;
  }
  // A key of 32 bytes (any point, on the curve or not) and the signature text
  // as given (odd lengths, non-hex digits, either case).
  if (rest.size() < 32) return 0;
  const vm::packs::VerifyingKey key{(data[0] & 2) ? hex_of(rest.substr(0, 32)) : std::string(rest.substr(0, 32))};
  const std::string_view signature = rest.substr(32);
  vm::packs::PackFile file;
  file.path = "mods/a.jar";
  file.sha256 = std::string(64, 'a');
  file.size = 1;
  for (int version : {1, 2}) (void)vm::packs::verify_signed_file_lines({file}, signature, version, key);
  (void)vm::packs::decode_hex(signature);
  return 0;
}
