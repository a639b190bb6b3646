/*
 * Checks how a manifest's file list and asset shard list become signed text, and how Ed25519
 * signatures over that text are judged. The fixture makes a fresh key pair for each test, signs
 * text built by signed_file_text or signed_shard_text, stores the hex in the manifest and calls
 * the matching verify function. Both lists have a v1 and a v2 text, and a v2 signature that is
 * present decides the outcome. Failures are compared by their exact Russian message, so rewording
 * a message means changing it here too.
 */
#include "packs/signatures.hpp"

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "core/encoding.hpp"

namespace vm::packs {
namespace {

// Format and length are separate failures: kFormat is for text that is not whole pairs of hex
// digits, kLength for hex that decodes to something other than 64 bytes.
constexpr const char* kMissing = "Сервер не предоставил подпись манифеста. Обновите сервер.";
constexpr const char* kFormat = "Невалидный формат подписи манифеста";
constexpr const char* kLength = "Невалидная подпись манифеста (неверная длина)";
constexpr const char* kInvalid = "Подпись манифеста невалидна! Возможна подмена данных.";

PackFile file(std::string path, std::string sha, std::uint64_t size) {
  PackFile f;
  f.id = "id";
  f.pack_id = "p";
  f.path = std::move(path);
  f.file_type = "mod";
  f.sha256 = std::move(sha);
  f.size = size;
  f.download_url = "http://x/";
  return f;
}

AssetShard shard(std::string id, std::vector<std::string> paths) {
  AssetShard s;
  s.id = std::move(id);
  s.pack_id = "p";
  s.kind = "assets_objects_zip_v1";
  s.path_prefix = "assets/objects/";
  s.sha256 = "aa";
  s.size = 10;
  s.file_count = paths.size();
  s.files_fingerprint = "ff";
  s.part_index = 1;
  s.part_count = 2;
  s.group_fingerprint = "gg";
  s.file_paths = std::move(paths);
  s.requires_auth = true;
  s.download_url = "http://x/s";
  return s;
}

class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pair = ed25519_generate();
    ASSERT_TRUE(pair.ok());
    keys = *pair;
    key = VerifyingKey{hex_lower(keys.public_key)};
    // Listed in descending path order on purpose: a text that kept the input order instead of
    // sorting by path would not match the expected strings.
    manifest.files = {file("mods/b.jar", "bb", 2), file("config/a.cfg", "aa", 10)};
  }
  // Returns 128 lower-case hex digits, two for each of the 64 signature bytes. The check is an
  // EXPECT because ASSERT macros return without a value, which does not compile in a function
  // returning a string.
  std::string sign(std::string_view text) {
    auto sig =
        ed25519_sign(keys.private_key, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(sig.ok());
    return hex_lower(*sig);
  }
  Ed25519KeyPair keys{};
  VerifyingKey key;
  PackManifest manifest;
};

TEST_F(SignatureTest, SignedTextsOfBothVersions) {
  EXPECT_EQ(signed_file_text(manifest.files, 2), "config/a.cfg:aa:10:0\nmods/b.jar:bb:2:1\n");
  EXPECT_EQ(signed_file_text(manifest.files, 1), "config/a.cfg:aa:10\nmods/b.jar:bb:2\n");
  EXPECT_EQ(signed_file_text({}, 2), "");
  auto v2 = signed_shard_text({shard("s", {"assets/objects/b", "assets/objects/a"})}, 2);
  ASSERT_TRUE(v2.ok());
  // The helper's id and pack_id do not appear in the text, and the paths come out sorted although
  // they went in as b, a.
  EXPECT_EQ(*v2,
            "assets_objects_zip_v1:assets/objects/:aa:10:2:ff:1:2:gg:"
            "[\"assets/objects/a\",\"assets/objects/b\"]:1:http://x/s\n");
  auto v1 = signed_shard_text({shard("s", {})}, 1);
  ASSERT_TRUE(v1.ok());
  EXPECT_EQ(*v1, "assets_objects_zip_v1:assets/objects/:aa:10:0:ff:1:http://x/s\n");
}

TEST_F(SignatureTest, PathArrayEscapes) {
  EXPECT_EQ(canonical_path_array({}), "[]");
  // The output is in plain byte order: 0x08 sorts before 'a' and 'c', and the UTF-8 lead byte 0xc3
  // of é after them. Control characters without a short escape become four lower-case hex digits,
  // while non-ASCII bytes pass through unchanged.
  EXPECT_EQ(canonical_path_array({"a\"b", "c\\d", std::string("\b\t\n\f\r\x01\x1f", 7), "é/ü"}),
            "[\"\\b\\t\\n\\f\\r\\u0001\\u001f\",\"a\\\"b\",\"c\\\\d\",\"é/ü\"]");
}

TEST_F(SignatureTest, FileListVersions) {
  struct Case {
    const char* name;
    std::optional<std::string> v1, v2;
    const char* error;  // nullptr: accepted
  };
  std::string good1 = sign(signed_file_text(manifest.files, 1));
  std::string good2 = sign(signed_file_text(manifest.files, 2));
  std::string upper2 = good2;
  std::transform(upper2.begin(), upper2.end(), upper2.begin(), [](unsigned char c) { return std::toupper(c); });
  std::string wrong2 = good1;  // a valid signature over the other text
  // Dropping or adding two of the 128 digits still decodes, to 63 or 65 bytes, and gives the
  // length error; dropping or adding one leaves half a byte and gives the format error. An empty
  // v2 counts as absent, but a wrong v2 is refused even beside a valid v1.
  const std::vector<Case> cases = {
      {"v2 valid", std::nullopt, good2, nullptr},
      {"v2 upper case", std::nullopt, upper2, nullptr},
      {"v1 valid", good1, std::nullopt, nullptr},
      {"v2 empty falls back to v1", good1, std::string(), nullptr},
      {"v2 wrong is final", good1, wrong2, kInvalid},
      {"neither", std::nullopt, std::nullopt, kMissing},
      {"both empty", std::string(), std::string(), kMissing},
      {"126 digits", std::nullopt, good2.substr(0, 126), kLength},
      {"130 digits", std::nullopt, good2 + "ab", kLength},
      {"127 digits", std::nullopt, good2.substr(0, 127), kFormat},
      {"129 digits", std::nullopt, good2 + "a", kFormat},
      {"letter beyond f", std::nullopt, "g" + good2.substr(1), kFormat},
  };
  for (const auto& c : cases) {
    PackManifest m = manifest;
    m.signature = c.v1;
    m.signature_v2 = c.v2;
    auto r = verify_pack_manifest_signature(m, key);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

TEST_F(SignatureTest, ReorderAndEmptyLists) {
  PackManifest m = manifest;
  m.signature_v2 = sign(signed_file_text(m.files, 2));
  // The signature was made before this reversal, so it verifies only if the text does not depend
  // on list order.
  std::reverse(m.files.begin(), m.files.end());
  EXPECT_TRUE(verify_pack_manifest_signature(m, key).ok());

  PackManifest empty;
  empty.signature_v2 = sign("");
  EXPECT_TRUE(verify_pack_manifest_signature(empty, key).ok());
  // An empty manifest is still checked against its own text, the empty string, so a genuine
  // signature over other text is refused.
  empty.signature_v2 = sign("x");
  EXPECT_FALSE(verify_pack_manifest_signature(empty, key).ok());
}

TEST_F(SignatureTest, UnusableKey) {
  PackManifest m = manifest;
  m.signature_v2 = sign(signed_file_text(m.files, 2));
  // y = 2 is not the y coordinate of any curve point; short and non-hex keys are unusable too.
  std::string off_curve = "02" + std::string(62, '0');
  // The signature is good in each round, so the key alone causes the failure: "abcd" is hex but
  // only 2 bytes, and 64 z's have the right length but are not hex.
  for (const std::string& bad : {off_curve, std::string("abcd"), std::string(64, 'z')}) {
    auto r = verify_pack_manifest_signature(m, VerifyingKey{bad});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "Ошибка инициализации публичного ключа");
  }
}

TEST_F(SignatureTest, ShardList) {
  PackManifest m = manifest;
  // No shards: accepted whatever the fields hold.
  m.asset_shards_signature_v2 = "zz";
  EXPECT_TRUE(verify_asset_shards_signature(m, key).ok());

  m.asset_shards = {shard("a", {"assets/objects/q\"x", "assets/objects/a"}), shard("b", {})};
  m.asset_shards_signature_v2.clear();
  auto missing = verify_asset_shards_signature(m, key);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Сервер не предоставил подпись asset shard.");

  auto v2 = signed_shard_text(m.asset_shards, 2);
  auto v1 = signed_shard_text(m.asset_shards, 1);
  ASSERT_TRUE(v2.ok() && v1.ok());
  EXPECT_NE(v2->find("[\"assets/objects/a\",\"assets/objects/q\\\"x\"]"), std::string::npos);

  // The v2 field is still empty here, so acceptance comes from the v1 signature.
  m.asset_shards_signature = sign(*v1);
  EXPECT_TRUE(verify_asset_shards_signature(m, key).ok());
  m.asset_shards_signature_v2 = sign(*v2);
  std::reverse(m.asset_shards.begin(), m.asset_shards.end());
  // After the shard reversal, index 1 is shard "a", the one with two paths. Shard order and path
  // order now both differ from what was signed.
  std::reverse(m.asset_shards[1].file_paths.begin(), m.asset_shards[1].file_paths.end());
  EXPECT_TRUE(verify_asset_shards_signature(m, key).ok());

  m.asset_shards_signature_v2 = m.asset_shards_signature;  // v1 signature in the v2 field
  auto wrong = verify_asset_shards_signature(m, key);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "Подпись asset shard невалидна! Возможна подмена данных.");

  const std::vector<std::pair<std::string, std::string>> bad = {
      {"abc", "Невалидный формат подписи asset shard"},
      {"abcd", "Невалидная подпись asset shard (неверная длина)"},
  };
  for (const auto& [sig, text] : bad) {
    // Three digits are not whole bytes, a format error; four digits decode to 2 bytes, a length
    // error.
    m.asset_shards_signature_v2 = sig;
    auto r = verify_asset_shards_signature(m, key);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), text);
  }
}

TEST(DecodeHex, EitherCaseOnly) {
  EXPECT_EQ(decode_hex("0aFf"), (Bytes{0x0a, 0xff}));
  EXPECT_FALSE(decode_hex("abc").has_value());
  EXPECT_FALSE(decode_hex("0g").has_value());
}

}  // namespace
}  // namespace vm::packs
