#pragma once
// The pack routes of the fake service: the pack list, pack manifests (plain
// and the administrator's, with optional files), the optional-file list and
// the files themselves. Manifests are signed with the test key
// (devservice/keys/test-signing-key.pem), so a launcher built with the test
// verifying key accepts them.
//
// Tests put packs in with PacksState::put_pack (service.state<PacksState>())
// and shape single file answers with script_file_fault.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "devservice/dev_service.hpp"

namespace vm::devservice {

struct PackFileSpec {
  std::string id;
  std::string path;
  std::string content;
  std::string file_type = "mod";
  bool verify_always = false;
  bool requires_auth = false;  // the file route then wants a valid bearer token
  // What the manifest says instead of the content's own digest and length.
  std::optional<std::string> sha256_text;
  std::optional<std::uint64_t> size_value;
  // An address of its own; otherwise the file route on the primary base.
  std::optional<std::string> download_url;
};

enum class Signing {
  Both,     // signature and signature_v2
  V1Only,   // signature only
  None,     // neither
  WrongV2,  // signature_v2 over other lines, a valid signature (v1)
};

struct PackSpec {
  std::string id;
  std::string name = "Test Pack";
  std::optional<std::string> description;
  std::string mc_version = "1.20.1";
  std::optional<std::string> forge_version;
  int java_version = 17;
  std::string server_address = "127.0.0.1";
  int server_port = 25565;
  std::string main_class = "net.minecraft.client.main.Main";
  std::string jvm_args = "[]";
  std::string game_args = "[]";
  std::uint32_t min_ram = 2048;
  std::uint32_t rec_ram = 4096;
  bool is_active = true;
  bool is_dev = false;
  bool can_download = true;
  std::vector<PackFileSpec> files;
  // Administrator-only files: listed by optional-mods, added to the
  // administrator manifest when their id is asked for.
  std::vector<PackFileSpec> optional_files;
  // Asset archives as `AssetShard` objects; download_url is filled in when
  // left empty. Signed (version 2) with the files unless sign_shards is false.
  std::vector<Json> asset_shards;
  bool sign_shards = true;
  Signing signing = Signing::Both;
};

class PacksState {
 public:
  void put_pack(PackSpec pack);
  void remove_pack(std::string_view id);
  void clear();
  std::optional<PackSpec> pack(std::string_view id) const;
  std::vector<PackSpec> packs() const;
  std::vector<std::string> pack_ids() const;
  // Calls `fn` with the pack under the state's lock (no copy of its files);
  // false when there is no such pack.
  bool with_pack(std::string_view id, const std::function<void(const PackSpec&)>& fn) const;
  // Replaces one file's content (public or optional) and thus the manifest.
  bool set_file_content(std::string_view pack_id, std::string_view file_id, std::string content);
  // A file by pack and id, public or optional.
  std::optional<PackFileSpec> file(std::string_view pack_id, std::string_view file_id) const;
  // Answer GET /packs/ with this reply instead (a refusal, say); none: the list.
  void set_list_override(std::optional<Reply> reply);
  std::optional<Reply> list_override() const;
  // The manifest's text as the manifest routes answer it, built and signed
  // once per content of the pack (every change above drops it); none when
  // there is no such pack. A 40,000-file manifest takes a second to build,
  // which would otherwise be paid by every request.
  std::shared_ptr<const std::string> manifest_text(const DevService& service, std::string_view id,
                                                   const std::vector<std::string>& optional_ids = {});

 private:
  mutable std::mutex mu_;
  std::vector<PackSpec> packs_;
  std::optional<Reply> list_override_;
  std::map<std::string, std::shared_ptr<const std::string>> manifests_;
};

// The address of a pack file under the API prefix ("/pack-files/{pack}/{file}").
std::string pack_file_path(std::string_view pack_id, std::string_view file_id);

// The manifest as the service answers it, signed; `optional_ids` selects
// administrator files (unknown ids are ignored).
Json pack_manifest_json(const DevService& service, const PackSpec& pack,
                        const std::vector<std::string>& optional_ids = {});
Json pack_summary_json(const PackSpec& pack);
Json pack_file_json(const DevService& service, const PackSpec& pack, const PackFileSpec& file, bool admin_optional);

// Hex Ed25519 signature of `text` with the test signing key.
Result<std::string> sign_with_test_key(std::string_view text);
// The test verifying key as hex.
Result<std::string> test_verifying_key_hex();

enum class FileFault {
  Stall,         // half the body, then nothing until the server stops
  HoldHead,      // no answer at all until the server stops
  Trickle,       // the whole body, 4 KiB every 50 ms
  ByteTrickle,   // the whole body, one byte every 10 s
  ShortBody,     // one byte missing
  ExtraByte,     // one byte more
  WrongContent,  // right length, first byte changed
  NotFound,      // 404
  ServerError,   // 500
  ResetMidBody,  // half the body, then the connection is closed
};
// A reply carrying `content` with `fault` applied; the 404 says `not_found_text`.
Reply file_fault_reply(const std::string& content, FileFault fault, std::string_view not_found_text = "File not found");
// The next `times` requests for this file (DevService::kAlways: every one)
// get the fault instead of the file.
void script_file_fault(DevService& service, std::string_view pack_id, std::string_view file_id, FileFault fault,
                       int times = 1);

}  // namespace vm::devservice
