/*
 * Feeds JSON text to the pack readers and checks the records, defaults and error texts that come
 * back, then writes records out again and compares the exact text. Small builders return a valid
 * object holding just the required keys; a test bends its own copy, dumps it to a string and
 * passes that string on, so parsing is covered from the raw text upward. Records may arrive as
 * objects with named keys or as arrays whose elements stand in field order, and the two forms
 * treat absent trailing fields differently. The writer test starts from parsed records, so it
 * depends on the readers working.
 */
#include "packs/pack_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vm::packs {
namespace {

using ::testing::HasSubstr;

// Leaves out verify_always, admin_optional and requires_auth, so a reader given this object has to
// fill in those three flags itself. Adding them here would empty the default checks of meaning.
Json file_json(std::string path = "mods/a.jar") {
  return Json{{"id", "f1"},
              {"pack_id", "p"},
              {"path", path},
              {"file_type", "mod"},
              {"sha256", "ab"},
              {"size", 3},
              {"download_url", "http://x/f1"}};
}

// Carries no part_index, part_count, group_fingerprint, file_paths or requires_auth; ShardDefaults
// relies on their absence.
Json shard_json() {
  return Json{{"id", "s1"},
              {"pack_id", "p"},
              {"kind", "assets_objects_zip_v1"},
              {"path_prefix", "assets/objects/"},
              {"sha256", "cd"},
              {"size", 10},
              {"file_count", 2},
              {"files_fingerprint", "ff"},
              {"download_url", "http://x/s1"}};
}

// Holds 13 of the manifest's 22 fields. The nine left out are the ones a reader must accept as
// absent: description, forge_version, is_dev, can_download, asset_shards and the four signature
// fields. jvm_args and game_args are strings that contain "[]", not JSON arrays.
Json manifest_json() {
  return Json{{"id", "p"},
              {"name", "Pack"},
              {"mc_version", "1.20.1"},
              {"java_version", 17},
              {"server_address", "h"},
              {"server_port", 25565},
              {"main_class", "M"},
              {"jvm_args", "[]"},
              {"game_args", "[]"},
              {"min_ram", 1024},
              {"rec_ram", 4096},
              {"is_active", true},
              {"files", Json::array({file_json()})}};
}

// Nine of the 13 summary fields; description, forge_version, is_dev and can_download are left to
// their defaults.
Json summary_json() {
  return Json{{"id", "p"},          {"name", "Pack"},        {"mc_version", "1.20.1"},
              {"java_version", 17}, {"server_address", "h"}, {"server_port", 25565},
              {"min_ram", 1024},    {"rec_ram", 4096},       {"is_active", true}};
}

// Absence does not mean the same for each field. The two manifest signatures become empty
// optionals, while the two shard signatures become empty strings, and can_download is the one flag
// here that defaults to true.
TEST(PackRecords, ManifestDefaultsWhenKeysAbsent) {
  auto m = read_pack_manifest(manifest_json().dump());
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_TRUE(m->asset_shards.empty());
  EXPECT_EQ(m->asset_shards_signature, "");
  EXPECT_EQ(m->asset_shards_signature_v2, "");
  EXPECT_FALSE(m->signature.has_value());
  EXPECT_FALSE(m->signature_v2.has_value());
  EXPECT_FALSE(m->description.has_value());
  EXPECT_FALSE(m->is_dev);
  EXPECT_TRUE(m->can_download);
  ASSERT_EQ(m->files.size(), 1u);
  EXPECT_FALSE(m->files[0].verify_always);
  EXPECT_FALSE(m->files[0].admin_optional);
  EXPECT_FALSE(m->files[0].requires_auth);
}

// A shard that says nothing about parts reads as part 0 of 1, which is a consistent pair, since an
// index has to stay below its count.
TEST(PackRecords, ShardDefaults) {
  Json j = manifest_json();
  j["asset_shards"] = Json::array({shard_json()});
  auto m = read_pack_manifest(j.dump());
  ASSERT_TRUE(m.ok()) << m.error();
  const auto& s = m->asset_shards.at(0);
  EXPECT_EQ(s.part_index, 0u);
  EXPECT_EQ(s.part_count, 1u);
  EXPECT_EQ(s.group_fingerprint, "");
  EXPECT_TRUE(s.file_paths.empty());
  EXPECT_FALSE(s.requires_auth);
}

TEST(PackRecords, UnknownKeysWithNestedValuesAreSkipped) {
  Json j = manifest_json();
  // The skipped values nest objects, arrays and a null, so the reader has to step over a whole
  // value and not just a single token. One unknown key sits at the top level and one inside a file
  // record.
  j["extra"] = Json{{"deep", Json::array({1, Json{{"x", nullptr}}})}};
  j["files"][0]["more"] = Json::array({Json::object()});
  auto m = read_pack_manifest(j.dump());
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->files[0].path, "mods/a.jar");
}

// One refused text per row. The message needs to appear somewhere in the error, so an empty
// message asks for nothing beyond the refusal itself.
struct BadCase {
  const char* name;
  std::string body;
  const char* message;
};

// Takes the object by value, so the change stays in this copy. An existing key is overwritten and
// a new one is added.
std::string with(Json j, const char* key, Json value) {
  j[key] = std::move(value);
  return j.dump();
}
std::string without(Json j, const char* key) {
  j.erase(key);
  return j.dump();
}

TEST(PackRecords, ManifestRefusals) {
  std::string dup = manifest_json().dump();
  // A Json object cannot hold one key twice, so the second "name" is spliced into the text just
  // before the closing brace, at size() - 1. Its value equals the first, which shows that the
  // repeated key alone is refused.
  dup.insert(dup.size() - 1, ",\"name\":\"Pack\"");
  // The numeric rows leave the range of the field's type: 256 is one above the u8 maximum of 255,
  // 70000 is above 65535, and -1 and 1.5 are no u32 at all. The is_dev row shows that a default
  // replaces an absent key but not an explicit null. The two trailing rows begin with a complete
  // valid manifest, so the reader must look past the end of the value.
  std::vector<BadCase> cases = {
      {"missing required", without(manifest_json(), "main_class"), "missing field `main_class`"},
      {"duplicate with equal value", dup, "duplicate field `name`"},
      {"java_version above u8", with(manifest_json(), "java_version", 256), "u8"},
      {"server_port above u16", with(manifest_json(), "server_port", 70000), "u16"},
      {"negative size", with(manifest_json(), "min_ram", -1), "u32"},
      {"fraction", with(manifest_json(), "rec_ram", 1.5), "u32"},
      {"null for defaulted", with(manifest_json(), "is_dev", nullptr), "invalid type: null"},
      {"files not a list", with(manifest_json(), "files", Json::object()), "invalid type"},
      {"not an object", "5", "struct PackManifest"},
      {"trailing characters", manifest_json().dump() + " x", ""},
      {"trailing second value", manifest_json().dump() + "{}", ""},
  };
  for (const auto& c : cases) {
    auto m = read_pack_manifest(c.body);
    ASSERT_FALSE(m.ok()) << c.name;
    EXPECT_THAT(m.error(), HasSubstr(c.message)) << c.name;
  }
}

// Space, tab, carriage return and newline are the whole of JSON's whitespace. Together with the
// trailing rows of ManifestRefusals this fixes what may follow the value.
TEST(PackRecords, WhitespaceAroundTheValueIsAccepted) {
  auto m = read_pack_manifest(" \t\r\n" + manifest_json().dump() + "\n ");
  EXPECT_TRUE(m.ok());
}

TEST(PackRecords, SizeAcceptsFullU64) {
  Json j = manifest_json();
  // This is 2^64 - 1. Reading it through a signed integer would overflow, and a double would round
  // it to 2^64, so the exact comparison below needs an unsigned 64-bit path.
  j["files"][0]["size"] = std::uint64_t{18446744073709551615ull};
  auto m = read_pack_manifest(j.dump());
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->files[0].size, 18446744073709551615ull);
}

// The array form: elements in declaration order.
Json manifest_array(std::size_t n) {
  // The nulls at indexes 2 and 4 are description and forge_version, and indexes 18 to 21 are the
  // four signatures. n may be at most 22, the number of elements here.
  Json full = Json::array({"p",
                           "Pack",
                           nullptr,
                           "1.20.1",
                           nullptr,
                           17,
                           "h",
                           25565,
                           "M",
                           "[]",
                           "[]",
                           1024,
                           4096,
                           true,
                           false,
                           true,
                           Json::array({file_json()}),
                           Json::array(),
                           "sig1",
                           "sig2",
                           "",
                           ""});
  Json out = Json::array();
  for (std::size_t i = 0; i < n; ++i) out.push_back(full[i]);
  return out;
}

TEST(PackRecords, ManifestArrayForm) {
  // Twenty elements end with signature_v2 at index 19. The two shard signatures after it are
  // missing and fall back to empty strings.
  auto m20 = read_pack_manifest(manifest_array(20).dump());
  ASSERT_TRUE(m20.ok()) << m20.error();
  EXPECT_EQ(m20->signature_v2, "sig2");
  EXPECT_EQ(m20->asset_shards_signature, "");

  // One element fewer drops signature_v2. The object form lets that key be absent, but here its
  // place must be filled, with null if need be. The error gives the length found and the full
  // count of 22.
  auto m19 = read_pack_manifest(manifest_array(19).dump());
  ASSERT_FALSE(m19.ok());
  EXPECT_THAT(m19.error(), HasSubstr("invalid length 19"));
  EXPECT_THAT(m19.error(), HasSubstr("struct PackManifest with 22 elements"));

  // 22 elements plus one make 23: surplus elements are refused, not ignored as unknown keys are.
  Json too_long = manifest_array(22);
  too_long.push_back(1);
  auto m23 = read_pack_manifest(too_long.dump());
  ASSERT_FALSE(m23.ok());
  EXPECT_THAT(m23.error(), HasSubstr("invalid length"));
}

TEST(PackRecords, FileArrayFormNeedsEveryElement) {
  // Nine elements stop just before download_url, the last field, which has no default. The three
  // flags therefore have to be spelled out in this form, although the object form can omit them.
  Json nine = Json::array({"f", "p", "mods/a.jar", "mod", "ab", 3, false, false, false});
  auto r = parse_pack_file_list(Json::array({nine}).dump());
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), HasSubstr("struct PackFile with 10 elements"));
  nine.push_back("http://x");
  auto ok = parse_pack_file_list(Json::array({nine}).dump());
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->at(0).download_url, "http://x");
}

TEST(PackRecords, SummaryDefaultsAndNullRules) {
  auto list = parse_pack_summary_list(Json::array({summary_json()}).dump());
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_FALSE(list->at(0).is_dev);
  EXPECT_TRUE(list->at(0).can_download);

  // As in the manifest, null is not taken as a request for the default.
  Json null_download = summary_json();
  null_download["can_download"] = nullptr;
  EXPECT_FALSE(parse_pack_summary_list(Json::array({null_download}).dump()).ok());

  Json no_port = summary_json();
  no_port.erase("server_port");
  // The first record is valid and the second is not: one bad record fails the whole list, with no
  // partial result.
  auto bad = parse_pack_summary_list(Json::array({summary_json(), no_port}).dump());
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error(), HasSubstr("missing field `server_port`"));

  // Eleven elements end at is_active, so is_dev and can_download, the last two of the 13 fields,
  // take their defaults.
  Json eleven = Json::array({"p", "Pack", nullptr, "1", nullptr, 8, "h", 1, 2, 3, true});
  auto short_form = parse_pack_summary_list(Json::array({eleven}).dump());
  ASSERT_TRUE(short_form.ok()) << short_form.error();
  EXPECT_TRUE(short_form->at(0).can_download);
}

TEST(PackRecords, WritersEmitEveryKeyInOrder) {
  Json j = manifest_json();
  // description is given as null and forge_version is absent. Both must come out as null, so the
  // writer does not keep that difference.
  j["description"] = nullptr;
  j["asset_shards"] = Json::array({shard_json()});
  auto m = read_pack_manifest(j.dump());
  ASSERT_TRUE(m.ok()) << m.error();
  std::string out = dump_compact(write_pack_manifest(*m));
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with this prefix.
  EXPECT_EQ(out.rfind("{\"id\":\"p\",\"name\":\"Pack\",\"description\":null,\"mc_version\":\"1.20.1\","
                      "\"forge_version\":null,\"java_version\":17,",
                      0),
            0u)
      << out;
  // The flags that the input lacked are written with their default values.
  EXPECT_THAT(out, HasSubstr("\"files\":[{\"id\":\"f1\",\"pack_id\":\"p\",\"path\":\"mods/a.jar\",\"file_type\":"
                             "\"mod\",\"sha256\":\"ab\",\"size\":3,\"verify_always\":false,\"admin_optional\":false,"
                             "\"requires_auth\":false,\"download_url\":\"http://x/f1\"}]"));
  EXPECT_THAT(out, HasSubstr("\"part_index\":0,\"part_count\":1,\"group_fingerprint\":\"\",\"file_paths\":[],"
                             "\"requires_auth\":false,\"download_url\":\"http://x/s1\"}]"));
  // The closing brace in the pattern pins these four keys to the end of the object.
  EXPECT_THAT(out, HasSubstr("\"signature\":null,\"signature_v2\":null,\"asset_shards_signature\":\"\","
                             "\"asset_shards_signature_v2\":\"\"}"));
  // 22 keys, the same number as the elements of the full array form.
  EXPECT_EQ(write_pack_manifest(*m).size(), 22u);

  EXPECT_EQ(dump_compact(write_pack_file_list({})), "[]");
  auto list = parse_pack_summary_list(Json::array({summary_json()}).dump());
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(dump_compact(write_pack_summary_list(*list)),
            "[{\"id\":\"p\",\"name\":\"Pack\",\"description\":null,\"mc_version\":\"1.20.1\",\"forge_version\":null,"
            "\"java_version\":17,\"server_address\":\"h\",\"server_port\":25565,\"min_ram\":1024,\"rec_ram\":4096,"
            "\"is_active\":true,\"is_dev\":false,\"can_download\":true}]");
}

}  // namespace
}  // namespace vm::packs
