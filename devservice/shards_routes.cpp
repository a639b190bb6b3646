// Asset archives: built from a pack's files, listed in its manifest, served.
#include "devservice/shards_routes.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/crypto.hpp"
#include "devservice/auth_state.hpp"
#include "devservice/shards_zip.hpp"

namespace vm::devservice {
namespace {

// A plain prefix test: "assets/objects/ab/abcd" passes, "assets/indexes/1.json" does not. Files
// that fail it count in no fingerprint and are left out of the generated specs.
bool is_asset_object(std::string_view path) { return path.starts_with(kShardPathPrefix); }

// The asset-object lines the launcher fingerprints, over the manifest's own
// view of each file (its listed digest and size).
std::string assets_fingerprint_of(const std::vector<const Json*>& files) {
  std::vector<std::string> lines;
  for (const Json* f : files) {
    const auto path = (*f)["path"].get<std::string>();
    if (!is_asset_object(path)) continue;
    lines.push_back(path + ":" + (*f)["sha256"].get<std::string>() + ":" +
                    std::to_string((*f)["size"].get<std::uint64_t>()));
  }
  // Sorting makes the digest depend on which files are listed, not on their order, so reordering a
  // manifest or a shard's paths keeps the fingerprint. Every line ends in a newline, the last one
  // too, and no asset files at all hash as empty text.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return sha256_hex(std::string_view(text));
}

// The pointers lead into pack.files, so the pack must outlive the result and its file list must
// stay unchanged meanwhile.
std::vector<const PackFileSpec*> asset_files(const PackSpec& pack) {
  std::vector<const PackFileSpec*> out;
  for (const auto& f : pack.files)
    if (is_asset_object(f.path)) out.push_back(&f);
  return out;
}

// The lookup comes before the token check: an unknown archive answers 404 even without a token,
// and an open one never asks for it.
Reply serve_archive(DevService& service, const Request& request, std::uint32_t part) {
  auto archive = service.state<ShardsState>().get(request.params.at("pack_id"), request.params.at("shard_id"), part);
  if (!archive) return Reply::detail(404, "Shard not found");
  if (archive->requires_auth) {
    Reply refusal;
    if (!service.auth().authenticate(request, refusal)) return refusal;
  }
  // The answer shares ownership of the bytes, so a later put or clear cannot free them while they
  // are being sent.
  return Reply::shared(200, "application/zip", std::move(archive->bytes));
}

}  // namespace

// Deals the files out in turn: 5 files in 2 parts give counts of 3 and 2. With 2 files and 3 parts
// the last spec has no paths but still describes an archive. A pack with asset objects needs parts
// of at least 1, as the index is taken modulo parts.
std::vector<ShardSpec> grouped_shard_specs(const PackSpec& pack, std::uint32_t parts, std::string id) {
  std::vector<ShardSpec> out(parts);
  for (std::uint32_t i = 0; i < parts; ++i) {
    out[i].id = id;
    out[i].part_index = i;
    out[i].part_count = parts;
  }
  std::size_t n = 0;
  for (const auto* f : asset_files(pack)) out[n++ % parts].paths.push_back(f->path);
  return out;
}

// Part 0 of 1 comes from the defaults. Clearing grouped is what makes add_asset_shards leave out
// file_paths and group_fingerprint.
ShardSpec legacy_shard_spec(const PackSpec& pack, std::string id) {
  ShardSpec spec;
  spec.id = std::move(id);
  spec.grouped = false;
  for (const auto* f : asset_files(pack)) spec.paths.push_back(f->path);
  return spec;
}

// Must keep matching the three-part pattern in register_shards_routes, because both the listed
// download_url and the scripted faults are built from it.
std::string shard_archive_path(std::string_view pack_id, std::string_view shard_id, std::uint32_t part_index) {
  return "/pack-shards/" + std::string(pack_id) + "/" + std::string(shard_id) + "/" + std::to_string(part_index);
}

// The pack is taken by value because its shard list is rewritten here. An error returns before
// put_pack, so PacksState keeps what it had, while archives of earlier specs are already stored.
Status add_asset_shards(DevService& service, PackSpec pack, const std::vector<ShardSpec>& shards) {
  // What the manifest says of each file, keyed by path (the first entry of a path).
  std::vector<Json> listed;
  for (const auto& f : pack.files) listed.push_back(pack_file_json(service, pack, f, false));
  std::unordered_map<std::string, std::size_t> by_path;
  // One index serves both pack.files and listed, which were filled in the same order.
  for (std::size_t i = 0; i < pack.files.size(); ++i) by_path.emplace(pack.files[i].path, i);
  // Holds pointers into listed, so listed must not grow from here on.
  std::vector<const Json*> all;
  for (const auto& j : listed) all.push_back(&j);
  const std::string group_fingerprint = assets_fingerprint_of(all);

  pack.asset_shards.clear();
  for (const auto& spec : shards) {
    std::vector<ShardZipEntry> entries;
    std::vector<const Json*> carried;
    for (const auto& path : spec.paths) {
      auto it = by_path.find(path);
      if (it == by_path.end()) return fail("shard {} names a file the pack does not have: {}", spec.id, path);
      // An override changes only the archive's bytes. The fingerprint still uses the manifest's
      // digest and size, so the two disagree about that file.
      auto bent = spec.content_override.find(path);
      entries.push_back({path, bent != spec.content_override.end() ? bent->second : pack.files[it->second].content});
      carried.push_back(&listed[it->second]);
    }
    // Extra entries reach the archive but not file_count, file_paths or the fingerprint.
    for (const auto& [name, data] : spec.extra_entries) entries.push_back({name, data});
    auto archive = build_stored_zip(entries);
    if (!archive) return std::move(archive).take_error();

    Json s = Json::object();
    s["id"] = spec.id;
    s["pack_id"] = pack.id;
    s["kind"] = kShardKind;
    s["path_prefix"] = kShardPathPrefix;
    s["sha256"] = spec.sha256_text ? *spec.sha256_text : sha256_hex(std::string_view(*archive));
    s["size"] = spec.size_value ? *spec.size_value : static_cast<std::uint64_t>(archive->size());
    s["file_count"] = spec.paths.size();
    // A grouped shard fingerprints just the files it carries; a legacy one covers every asset
    // object of the pack, even if its paths name fewer.
    s["files_fingerprint"] = assets_fingerprint_of(spec.grouped ? carried : all);
    s["part_index"] = spec.part_index;
    s["part_count"] = spec.part_count;
    if (spec.grouped) {
      s["group_fingerprint"] = group_fingerprint;
      s["file_paths"] = spec.paths;
    }
    s["requires_auth"] = spec.requires_auth;
    s["download_url"] = service.base(Side::Primary) + shard_archive_path(pack.id, spec.id, spec.part_index);
    // Applied last so that it can replace any member. It touches the listing alone: the archive is
    // still stored under spec.id and guarded by spec.requires_auth.
    for (auto it = spec.patch.begin(); it != spec.patch.end(); ++it) s[it.key()] = it.value();
    pack.asset_shards.push_back(std::move(s));
    // The bytes are moved away here, so the digest and size must be read from them earlier.
    service.state<ShardsState>().put(pack.id, spec.id, spec.part_index, std::move(*archive), spec.requires_auth);
  }
  // Done last, so the pack lists these shards only once their archives can be fetched.
  service.state<PacksState>().put_pack(std::move(pack));
  return {};
}

// Putting the same pack, shard and part again replaces the earlier archive.
void ShardsState::put(std::string pack_id, std::string shard_id, std::uint32_t part, std::string archive,
                      bool requires_auth) {
  std::lock_guard lock(mu_);
  archives_[{std::move(pack_id), std::move(shard_id), part}] =
      Archive{std::make_shared<const std::string>(std::move(archive)), requires_auth};
}

std::optional<ShardsState::Archive> ShardsState::get(std::string_view pack_id, std::string_view shard_id,
                                                     std::uint32_t part) const {
  std::lock_guard lock(mu_);
  auto it = archives_.find({std::string(pack_id), std::string(shard_id), part});
  if (it == archives_.end()) return std::nullopt;
  return it->second;
}

void ShardsState::clear() {
  std::lock_guard lock(mu_);
  archives_.clear();
}

// The fault is built from the bytes stored at this moment, so call it after add_asset_shards; an
// archive rebuilt later does not alter it. An unknown archive passes an empty body.
void script_shard_fault(DevService& service, std::string_view pack_id, std::string_view shard_id,
                        std::uint32_t part_index, FileFault fault, int times) {
  auto archive = service.state<ShardsState>().get(pack_id, shard_id, part_index);
  service.script("GET", shard_archive_path(pack_id, shard_id, part_index),
                 file_fault_reply(archive ? *archive->bytes : std::string(), fault, "Shard not found"), times);
}

void register_shards_routes(DevService& service) {
  service.route("GET", "/pack-shards/{pack_id}/{shard_id}/{part}", [&service](const Request& request) {
    const std::string& part = request.params.at("part");
    // Nine digits at most keep the value at or below 999,999,999, so std::stoul cannot throw and
    // the 32-bit cast loses nothing. Signs and spaces answer 404; "007" means part 7.
    if (part.empty() || part.size() > 9 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return Reply::detail(404, "Shard not found");
    return serve_archive(service, request, static_cast<std::uint32_t>(std::stoul(part)));
  });
  // The address the pack routes give a shard listed without one: part 0.
  service.route("GET", "/pack-shards/{pack_id}/{shard_id}",
                [&service](const Request& request) { return serve_archive(service, request, 0); });
}

}  // namespace vm::devservice
