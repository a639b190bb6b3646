// Packs, pack manifests (signed with the test key), optional files and the
// pack files themselves.
#include "devservice/packs_routes.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/crypto.hpp"
#include "core/encoding.hpp"
#include "devservice/auth_state.hpp"

namespace vm::devservice {
namespace {

// The build names the key's folder with an absolute path (a compiler cache
// may make __FILE__ relative, and tests run in folders of their own).
std::filesystem::path signing_key_file() {
  return std::filesystem::path(VM_DEVSERVICE_KEYS_DIR) / "test-signing-key.pem";
}

// The public half is derived from the seed, not read from the file, so the two belong together.
struct KeyPair {
  Ed25519Seed seed{};
  Ed25519PublicKey pub{};
};

// The key is read once, on the first call, and the static's initialisation lets concurrent first
// callers wait for it. A failure is kept as well: a key file that appears later is not picked up
// until the process restarts.
Result<KeyPair> load_test_key() {
  static const Result<KeyPair> loaded = []() -> Result<KeyPair> {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(signing_key_file().c_str(), "rb"), &std::fclose);
    if (!file) return fail("cannot open {}", signing_key_file().string());
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr),
                                                       &EVP_PKEY_free);
    if (!key) return fail("cannot read {}", signing_key_file().string());
    KeyPair pair;
    std::size_t len = pair.seed.size();
    // len goes in as the room in the seed and comes back as the number of bytes written.
    if (EVP_PKEY_get_raw_private_key(key.get(), pair.seed.data(), &len) != 1 || len != 32)
      return fail_text("the test key is not an Ed25519 key");
    auto pub = ed25519_public_from_private(pair.seed);
    if (!pub) return std::move(pub).take_error();
    pair.pub = *pub;
    return pair;
  }();
  return loaded;
}

// Paths whose files count as strict in signature_v2 even when their verify_always is false.
bool is_managed(std::string_view path) {
  return path.starts_with("mods/") || path.starts_with("libraries/") || path.starts_with("natives/") ||
         path.ends_with("authlib-injector.jar");
}

// Sorting makes the signed text independent of the order in the manifest. Each line ends with a
// newline, the last one too, and an empty list gives an empty text.
std::string sorted_lines(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The file-list texts that signature (1) and signature_v2 (2) sign.
std::string file_lines(const Json& files, int version) {
  // A file mods/a.jar of 10 bytes gives "mods/a.jar:<sha256>:10", and version 2 adds ":1" because
  // of its folder. The values come from the manifest's JSON, so a digest or size that a test
  // overrode is signed as overridden.
  std::vector<std::string> lines;
  for (const auto& f : files) {
    std::string line = f["path"].get<std::string>() + ":" + f["sha256"].get<std::string>() + ":" +
                       std::to_string(f["size"].get<std::uint64_t>());
    if (version == 2) {
      bool strict = f["verify_always"].get<bool>() || is_managed(f["path"].get<std::string>());
      line += strict ? ":1" : ":0";
    }
    lines.push_back(std::move(line));
  }
  return sorted_lines(std::move(lines));
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else if (c == '\b')
      out += "\\b";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\f')
      out += "\\f";
    else if (c == '\r')
      out += "\\r";
    else if (c < 0x20)
      out += fmt::format("\\u{:04x}", c);
    else
      out += static_cast<char>(c);
  }
  return out + "\"";
}

// One line per shard with twelve values joined by colons, the path list being a sorted JSON array
// in the tenth place. Members that are absent count as empty text, zero or false, except
// part_count, which counts as 1, so leaving out a member signs the same as giving its default.
std::string shard_lines_v2(const Json& shards) {
  std::vector<std::string> lines;
  for (const auto& s : shards) {
    std::vector<std::string> paths;
    if (s.contains("file_paths"))
      for (const auto& p : s["file_paths"]) paths.push_back(p.get<std::string>());
    std::sort(paths.begin(), paths.end());
    std::string array = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) array += (i ? "," : "") + json_string(paths[i]);
    array += "]";
    auto num = [&](const char* key, std::uint64_t fallback) {
      return std::to_string(s.contains(key) ? s[key].get<std::uint64_t>() : fallback);
    };
    auto text = [&](const char* key) { return s.contains(key) ? s[key].get<std::string>() : std::string(); };
    bool auth = s.contains("requires_auth") && s["requires_auth"].get<bool>();
    lines.push_back(text("kind") + ":" + text("path_prefix") + ":" + text("sha256") + ":" + num("size", 0) + ":" +
                    num("file_count", 0) + ":" + text("files_fingerprint") + ":" + num("part_index", 0) + ":" +
                    num("part_count", 1) + ":" + text("group_fingerprint") + ":" + array + ":" + (auth ? "1" : "0") +
                    ":" + text("download_url"));
  }
  return sorted_lines(std::move(lines));
}

// A signing failure becomes an empty string, so the manifest is still served and the error itself
// is not reported.
std::string signature_or_empty(std::string_view text) {
  auto sig = sign_with_test_key(text);
  return sig ? *sig : std::string();
}

// The result points into the given pack and is valid only as long as that pack is unchanged. The
// optional flag is written only when a file is found, and the regular files win if an id is in
// both lists.
const PackFileSpec* find_file(const PackSpec& pack, std::string_view file_id, bool* optional = nullptr) {
  for (const auto& f : pack.files)
    if (f.id == file_id) {
      if (optional) *optional = false;
      return &f;
    }
  for (const auto& f : pack.optional_files)
    if (f.id == file_id) {
      if (optional) *optional = true;
      return &f;
    }
  return nullptr;
}

// When this gives none, refusal holds the answer to send: the one from authenticate, or 403 for an
// account with another role.
std::optional<Account> admin_of(DevService& service, const Request& request, Reply& refusal) {
  auto account = service.auth().authenticate(request, refusal);
  if (!account) return std::nullopt;
  if (account->role != "admin") {
    refusal = Reply::detail(403, "Administrator access required");
    return std::nullopt;
  }
  return account;
}

// A file's own address wins; otherwise it is the file route on the primary base, whichever side
// was asked.
std::string file_url(const DevService& service, const PackSpec& pack, const PackFileSpec& file) {
  if (file.download_url) return *file.download_url;
  return service.base(Side::Primary) + pack_file_path(pack.id, file.id);
}

}  // namespace

// A pack with a known id is replaced where it stands, so the list keeps its order. The cached
// manifests go first, because their keys name a pack but say nothing of its content.
void PacksState::put_pack(PackSpec pack) {
  std::lock_guard lock(mu_);
  manifests_.clear();
  for (auto& p : packs_) {
    if (p.id == pack.id) {
      p = std::move(pack);
      return;
    }
  }
  packs_.push_back(std::move(pack));
}

void PacksState::remove_pack(std::string_view id) {
  std::lock_guard lock(mu_);
  manifests_.clear();
  packs_.erase(std::remove_if(packs_.begin(), packs_.end(), [&](const PackSpec& p) { return p.id == id; }),
               packs_.end());
}

// Back to no packs, and a scripted list answer is dropped as well.
void PacksState::clear() {
  std::lock_guard lock(mu_);
  manifests_.clear();
  packs_.clear();
  list_override_.reset();
}

std::optional<PackSpec> PacksState::pack(std::string_view id) const {
  std::lock_guard lock(mu_);
  for (const auto& p : packs_)
    if (p.id == id) return p;
  return std::nullopt;
}

std::vector<std::string> PacksState::pack_ids() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& p : packs_) out.push_back(p.id);
  return out;
}

// Lets a caller read a pack without copying its file contents. The function runs with the lock
// held, so it must not call back into this state or keep the reference afterwards. False means no
// pack has the id, and the function was not called.
bool PacksState::with_pack(std::string_view id, const std::function<void(const PackSpec&)>& fn) const {
  std::lock_guard lock(mu_);
  for (const auto& p : packs_) {
    if (p.id == id) {
      fn(p);
      return true;
    }
  }
  return false;
}

std::vector<PackSpec> PacksState::packs() const {
  std::lock_guard lock(mu_);
  return packs_;
}

// The cached manifests hold the old digest and size, so they are dropped with the change. False
// means the pack or the file is unknown.
bool PacksState::set_file_content(std::string_view pack_id, std::string_view file_id, std::string content) {
  std::lock_guard lock(mu_);
  manifests_.clear();
  for (auto& p : packs_) {
    if (p.id != pack_id) continue;
    for (auto* list : {&p.files, &p.optional_files})
      for (auto& f : *list)
        if (f.id == file_id) {
          f.content = std::move(content);
          return true;
        }
  }
  return false;
}

std::optional<PackFileSpec> PacksState::file(std::string_view pack_id, std::string_view file_id) const {
  std::lock_guard lock(mu_);
  for (const auto& p : packs_)
    if (p.id == pack_id)
      if (const auto* f = find_file(p, file_id)) return *f;
  return std::nullopt;
}

// None takes the override away, and GET /packs/ lists the packs again.
void PacksState::set_list_override(std::optional<Reply> reply) {
  std::lock_guard lock(mu_);
  list_override_ = std::move(reply);
}

std::optional<Reply> PacksState::list_override() const {
  std::lock_guard lock(mu_);
  return list_override_;
}

// Serves each distinct selection from one cached text, since building it hashes every listed file
// and signs the list. Gives null for an unknown pack.
std::shared_ptr<const std::string> PacksState::manifest_text(const DevService& service, std::string_view id,
                                                             const std::vector<std::string>& optional_ids) {
  std::lock_guard lock(mu_);
  const auto pack = std::find_if(packs_.begin(), packs_.end(), [&](const PackSpec& p) { return p.id == id; });
  if (pack == packs_.end()) return nullptr;
  // The selected optional files in the order the manifest lists them, so
  // one selection has one key however it was asked for; the primary base is
  // in every download address.
  std::vector<std::string> selected;
  // If the pack lists optional files x and y, asking for [y, x] or [x, y, z] gives the same key:
  // id, base, x, y on lines of their own. Unknown ids never reach the key, so they add no cache
  // entries.
  std::string key = std::string(id) + '\n' + service.base(Side::Primary);
  for (const auto& f : pack->optional_files)
    if (std::find(optional_ids.begin(), optional_ids.end(), f.id) != optional_ids.end()) {
      selected.push_back(f.id);
      key += '\n' + f.id;
    }
  // A new key starts as a null pointer, which the next step fills. If building throws, the entry
  // stays null and the next request tries again.
  auto& text = manifests_[key];
  // Built under the lock: a change of the pack waits for it and then drops it.
  if (!text) text = std::make_shared<const std::string>(dump_compact(pack_manifest_json(service, *pack, selected)));
  // Callers share the text, so an answer being sent keeps its copy alive after the cache is
  // cleared.
  return text;
}

std::string pack_file_path(std::string_view pack_id, std::string_view file_id) {
  return "/pack-files/" + std::string(pack_id) + "/" + std::string(file_id);
}

// Signs the bytes of the text as they are and gives the 64-byte signature as 128 lower-case hex
// digits.
Result<std::string> sign_with_test_key(std::string_view text) {
  auto key = load_test_key();
  if (!key) return std::move(key).take_error();
  auto sig = ed25519_sign(key->seed, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!sig) return std::move(sig).take_error();
  return hex_lower(*sig);
}

Result<std::string> test_verifying_key_hex() {
  auto key = load_test_key();
  if (!key) return std::move(key).take_error();
  return hex_lower(key->pub);
}

// Also the source of the matching manifest members, so the list and the manifest of a pack agree.
// Absent optional values are written as null and not left out.
Json pack_summary_json(const PackSpec& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["description"] = p.description ? Json(*p.description) : Json(nullptr);
  j["mc_version"] = p.mc_version;
  j["forge_version"] = p.forge_version ? Json(*p.forge_version) : Json(nullptr);
  j["java_version"] = p.java_version;
  j["server_address"] = p.server_address;
  j["server_port"] = p.server_port;
  j["min_ram"] = p.min_ram;
  j["rec_ram"] = p.rec_ram;
  j["is_active"] = p.is_active;
  j["is_dev"] = p.is_dev;
  j["can_download"] = p.can_download;
  return j;
}

// The digest and size follow the content unless the spec overrides them, which lets a test serve a
// manifest that disagrees with the file. The digest is computed anew on each call.
Json pack_file_json(const DevService& service, const PackSpec& pack, const PackFileSpec& f, bool admin_optional) {
  Json j = Json::object();
  j["id"] = f.id;
  j["pack_id"] = pack.id;
  j["path"] = f.path;
  j["file_type"] = f.file_type;
  j["sha256"] = f.sha256_text ? *f.sha256_text : sha256_hex(std::string_view(f.content));
  j["size"] = f.size_value ? *f.size_value : static_cast<std::uint64_t>(f.content.size());
  j["verify_always"] = f.verify_always;
  j["admin_optional"] = admin_optional;
  j["requires_auth"] = f.requires_auth;
  j["download_url"] = file_url(service, pack, f);
  return j;
}

// Regular files come first, then the selected optional ones, marked admin_optional. The signatures
// are made last, over the finished file list, so they cover the optional files of this selection.
Json pack_manifest_json(const DevService& service, const PackSpec& p, const std::vector<std::string>& optional_ids) {
  Json files = Json::array();
  for (const auto& f : p.files) files.push_back(pack_file_json(service, p, f, false));
  for (const auto& f : p.optional_files)
    if (std::find(optional_ids.begin(), optional_ids.end(), f.id) != optional_ids.end())
      files.push_back(pack_file_json(service, p, f, true));

  Json shards = Json::array();
  // Each shard is copied, so filling in an address does not change the stored pack. This must come
  // before signing, as the address is part of the shard's signed line.
  for (Json s : p.asset_shards) {
    if (!s.contains("download_url") || s["download_url"].get<std::string>().empty())
      s["download_url"] = service.base(Side::Primary) + "/pack-shards/" + p.id + "/" + s.value("id", "");
    shards.push_back(std::move(s));
  }

  Json j = pack_summary_json(p);
  Json m = Json::object();
  for (const char* key :
       {"id", "name", "description", "mc_version", "forge_version", "java_version", "server_address", "server_port"})
    m[key] = j[key];
  m["main_class"] = p.main_class;
  m["jvm_args"] = p.jvm_args;
  m["game_args"] = p.game_args;
  for (const char* key : {"min_ram", "rec_ram", "is_active", "is_dev", "can_download"}) m[key] = j[key];
  m["files"] = files;
  m["asset_shards"] = shards;
  const std::string v1 = file_lines(files, 1);
  const std::string v2 = file_lines(files, 2);
  switch (p.signing) {
    case Signing::Both:
      m["signature"] = signature_or_empty(v1);
      m["signature_v2"] = signature_or_empty(v2);
      break;
    case Signing::V1Only:
      m["signature"] = signature_or_empty(v1);
      m["signature_v2"] = nullptr;
      break;
    case Signing::None:
      m["signature"] = nullptr;
      m["signature_v2"] = nullptr;
      break;
    // Both members carry the signature over the version 1 text. It is a real signature, but the
    // version 2 text has ":0" or ":1" on each line, so a check of signature_v2 fails as long as
    // the pack has a file.
    case Signing::WrongV2:
      m["signature"] = signature_or_empty(v1);
      m["signature_v2"] = signature_or_empty(v1);
      break;
  }
  m["asset_shards_signature"] = "";
  // Empty when there are no shards or the pack asks for unsigned ones.
  m["asset_shards_signature_v2"] = shards.empty() || !p.sign_shards ? "" : signature_or_empty(shard_lines_v2(shards));
  return m;
}

// Starts from the normal answer and bends one thing about it, so a test meets a single fault at a
// time. The two error faults replace the whole answer, content included.
Reply file_fault_reply(const std::string& content, FileFault fault, std::string_view not_found_text) {
  Reply reply = Reply::text(200, "application/octet-stream", content);
  switch (fault) {
    case FileFault::Stall:
      // Sending stops halfway: after 5 bytes of a 10-byte file.
      reply.stall_after = content.size() / 2;
      break;
    case FileFault::HoldHead:
      reply.delay = std::chrono::hours(24);  // ends when the server stops or the client goes
      break;
    case FileFault::Trickle:
      reply.chunk_bytes = 4096;
      reply.chunk_pause = std::chrono::milliseconds(50);
      break;
    // One byte every ten seconds: the transfer keeps moving but even a small file takes minutes.
    case FileFault::ByteTrickle:
      reply.chunk_bytes = 1;
      reply.chunk_pause = std::chrono::seconds(10);
      break;
    case FileFault::ShortBody:
      // An empty file has no byte to lose and is sent as it is.
      if (!reply.body.empty()) reply.body.pop_back();
      break;
    case FileFault::ExtraByte:
      reply.body.push_back('!');
      break;
    case FileFault::WrongContent:
      // The XOR always changes the first byte and keeps the length, so only the digest can show
      // the damage. An empty body has no byte to change and gets one instead, so there the length
      // differs too.
      if (reply.body.empty())
        reply.body = "?";
      else
        reply.body[0] = static_cast<char>(reply.body[0] ^ 0x5a);
      break;
    case FileFault::NotFound:
      reply = Reply::detail(404, not_found_text);
      break;
    case FileFault::ServerError:
      reply = Reply::detail(500, "Internal server error");
      break;
    case FileFault::ResetMidBody:
      reply.fault = Fault::DropMidBody;
      break;
  }
  return reply;
}

// The content is taken now, so a later set_file_content does not reach answers already scripted.
// For an unknown file the faults work on an empty body.
void script_file_fault(DevService& service, std::string_view pack_id, std::string_view file_id, FileFault fault,
                       int times) {
  auto spec = service.state<PacksState>().file(pack_id, file_id);
  std::string content = spec ? spec->content : std::string();
  service.script("GET", pack_file_path(pack_id, file_id), file_fault_reply(content, fault), times);
}

void register_packs_routes(DevService& service) {
  // The service refuses clients that do not say their version.
  auto version_refusal = [](const Request& request) -> std::optional<Reply> {
    if (!request.header("X-Launcher-Version")) return Reply::detail(426, "MISSING_LAUNCHER_VERSION");
    return std::nullopt;
  };

  // The version check comes before the scripted list, so an override does not hide a missing
  // header. Only the exact value "true" shows dev packs.
  service.route("GET", "/packs/", [&service, version_refusal](const Request& request) {
    if (auto refusal = version_refusal(request)) return *refusal;
    auto& state = service.state<PacksState>();
    if (auto scripted = state.list_override()) return *scripted;
    const bool include_dev = request.query_value("include_dev") == std::optional<std::string>("true");
    Json list = Json::array();
    // The lock is taken anew for each pack, so one removed after the ids were read is simply left
    // out of the list.
    for (const auto& id : state.pack_ids())
      state.with_pack(id, [&](const PackSpec& p) {
        if (include_dev || !p.is_dev) list.push_back(pack_summary_json(p));
      });
    return Reply::json(200, list);
  });

  service.route("GET", "/packs/{pack_id}", [&service, version_refusal](const Request& request) {
    if (auto refusal = version_refusal(request)) return *refusal;
    auto text = service.state<PacksState>().manifest_text(service, request.params.at("pack_id"));
    if (!text) return Reply::detail(404, "Pack not found");
    // The cached text is handed over without a copy.
    return Reply::shared(200, "application/json", std::move(text));
  });

  // Gives the manifest with the chosen optional files added and signed. Ids the pack does not have
  // are ignored, while an entry that is not a string refuses the whole request.
  service.route("POST", "/launcher/packs/{pack_id}/admin-manifest", [&service](const Request& request) {
    Reply refusal;
    if (!admin_of(service, request, refusal)) return refusal;
    auto body = request.json();
    if (!body || !body->is_object() || !body->contains("optional_file_ids") || !(*body)["optional_file_ids"].is_array())
      return Reply::detail(422, "optional_file_ids is required");
    std::vector<std::string> ids;
    for (const auto& id : (*body)["optional_file_ids"]) {
      if (!id.is_string()) return Reply::detail(422, "optional_file_ids must hold strings");
      ids.push_back(id.get<std::string>());
    }
    auto text = service.state<PacksState>().manifest_text(service, request.params.at("pack_id"), ids);
    if (!text) return Reply::detail(404, "Pack not found");
    return Reply::shared(200, "application/json", std::move(text));
  });

  service.route("GET", "/launcher/packs/{pack_id}/optional-mods", [&service](const Request& request) {
    Reply refusal;
    if (!admin_of(service, request, refusal)) return refusal;
    // Stands unless with_pack finds the pack and the callback replaces it.
    Reply reply = Reply::detail(404, "Pack not found");
    service.state<PacksState>().with_pack(request.params.at("pack_id"), [&](const PackSpec& pack) {
      Json list = Json::array();
      for (const auto& f : pack.optional_files) list.push_back(pack_file_json(service, pack, f, true));
      reply = Reply::json(200, list);
    });
    return reply;
  });

  // The pack is looked up before any token is checked, so unknown packs and files give 404 without
  // one.
  service.route("GET", "/pack-files/{pack_id}/{file_id}", [&service](const Request& request) {
    Reply reply = Reply::detail(404, "Pack not found");
    bool needs_token = false;
    service.state<PacksState>().with_pack(request.params.at("pack_id"), [&](const PackSpec& pack) {
      bool optional = false;
      const PackFileSpec* file = find_file(pack, request.params.at("file_id"), &optional);
      if (!file) {
        reply = Reply::detail(404, "File not found");
        return;
      }
      // Only noted here; the token is checked after with_pack has returned, so authentication does
      // not run under the packs' lock. Optional files need a token whatever their own flag says.
      needs_token = file->requires_auth || optional;
      reply = Reply::text(200, "application/octet-stream", file->content);
    });
    if (needs_token) {
      Reply refusal;
      if (!service.auth().authenticate(request, refusal)) return refusal;
    }
    return reply;
  });
}

}  // namespace vm::devservice
