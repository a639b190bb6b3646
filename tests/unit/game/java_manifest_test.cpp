/*
 * Follows a Java runtime manifest through its checks: where the runtime lives, how strictly the
 * record is parsed, which file paths are accepted and whether the signature matches. The signature
 * covers a text built from the file list by java_signed_text, one sorted line of path, digest and
 * size per file. The signature fixture makes a fresh key pair for every test and signs such texts
 * itself, so no stored key is needed. Refusals are compared by their full text, so a changed
 * wording shows up here.
 */
#include "game/java_manifest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "core/crypto.hpp"
#include "core/encoding.hpp"
#include "core/settings_store.hpp"
#include "support/headless_app.hpp"

namespace vm::game {
namespace {

TEST(JavaRuntimePaths, FollowTheInstallFolder) {
  test::HeadlessApp app;
  // Without an install_dir setting the runtimes lie below the app's data folder, one folder per
  // version number.
  EXPECT_EQ(java_runtime_dir(app.handle(), 8), app.data_dir() / "java" / "8");
  EXPECT_EQ(java_executable_path(app.handle(), 21), app.data_dir() / "java" / "21" / "bin" / "java");

  auto store = open_settings_store(app.handle());
  ASSERT_TRUE(store.ok()) << store.error();
  (*store)->set("install_dir", Json((app.dir() / "games").string()));
  // The same app answers with the new base as soon as the setting is stored, so the folder is not
  // fixed at start. 255 and 0 are the ends of the 8-bit version range.
  EXPECT_EQ(java_runtime_dir(app.handle(), 255), app.dir() / "games" / "java" / "255");
  EXPECT_EQ(java_runtime_dir(app.handle(), 0), app.dir() / "games" / "java" / "0");
}

TEST(JavaManifestRecord, ReadsStrictly) {
  // The unknown key "extra" here and "other" below must be ignored, and a null signature must read
  // as an absent one.
  const std::string files = R"([{"path":"bin/java","sha256":"ab","size":3,"download_url":"http://x/1","extra":1}])";
  auto ok = parse_record<JavaManifest>(R"({"id":"j","version":17,"os":"linux","arch":"x64","files":)" + files +
                                       R"(,"signature":null,"other":true})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_FALSE(ok->signature.has_value());
  ASSERT_EQ(ok->files.size(), 1u);
  EXPECT_EQ(ok->files[0].path, "bin/java");
  EXPECT_EQ(ok->files[0].size, 3u);

  // 4294967295 is the largest 32-bit unsigned value. One more, in the first bad record below, is
  // refused instead of wrapping round to 0.
  auto max_version = parse_record<JavaManifest>(R"({"id":"j","version":4294967295,"os":"l","arch":"a","files":[]})");
  ASSERT_TRUE(max_version.ok()) << max_version.error();
  EXPECT_FALSE(max_version->signature.has_value());

  // In order: a version too large, a negative one, no file list, a signature of the wrong type, a
  // file without its download_url and a key given twice.
  for (const char* bad : {
           R"({"id":"j","version":4294967296,"os":"l","arch":"a","files":[]})",
           R"({"id":"j","version":-1,"os":"l","arch":"a","files":[]})",
           R"({"id":"j","version":17,"os":"l","arch":"a"})",
           R"({"id":"j","version":17,"os":"l","arch":"a","files":[],"signature":5})",
           R"({"id":"j","version":17,"os":"l","arch":"a","files":[{"path":"x","sha256":"a","size":1}]})",
           R"({"id":"j","id":"k","version":17,"os":"l","arch":"a","files":[]})",
       }) {
    EXPECT_FALSE(parse_record<JavaManifest>(bad).ok()) << bad;
  }
}

TEST(JavaManifestPath, AcceptsPlainRelativePaths) {
  const fs::path dir = "/rt";
  // Spaces and dots inside a name are fine; only whole "." and ".." parts are refused.
  for (const char* path : {"bin/java", "lib/server/libjvm.so", "legal/java.base/a b.md", "release"}) {
    auto joined = check_java_manifest_path(dir, path);
    ASSERT_TRUE(joined.ok()) << path << ": " << joined.error();
    EXPECT_EQ(*joined, dir / path);
  }
}

TEST(JavaManifestPath, RefusesWithItsOwnTexts) {
  struct Case {
    const char* path;
    const char* text;
  };
  // Backslashes count as separators here too, so "bin\..\..\x" is caught. The "Absolute" text is
  // for a drive followed by a separator and for a server share. A bare leading slash or a drive
  // without a separator, as in "C:x", gets the "Unsafe" text.
  const Case cases[] = {
      {"../x", "Unsafe Java manifest path blocked: ../x"},
      {"a/../../x", "Unsafe Java manifest path blocked: a/../../x"},
      {"./x", "Unsafe Java manifest path blocked: ./x"},
      {"/x", "Unsafe Java manifest path blocked: /x"},
      {"\\x", "Unsafe Java manifest path blocked: \\x"},
      {"C:x", "Unsafe Java manifest path blocked: C:x"},
      {"bin\\..\\..\\x", "Unsafe Java manifest path blocked: bin\\..\\..\\x"},
      // Besides the shared rule: empty, trailing separator, empty or "." parts.
      {"", "Unsafe Java manifest path blocked: "},
      {"bin/", "Unsafe Java manifest path blocked: bin/"},
      {"bin//java", "Unsafe Java manifest path blocked: bin//java"},
      {"bin/./java", "Unsafe Java manifest path blocked: bin/./java"},
      {"C:\\x", "Absolute Java manifest path blocked: C:\\x"},
      {"C:/x", "Absolute Java manifest path blocked: C:/x"},
      {"\\\\server\\share\\x", "Absolute Java manifest path blocked: \\\\server\\share\\x"},
  };
  for (const auto& c : cases) {
    auto joined = check_java_manifest_path("/rt", c.path);
    ASSERT_FALSE(joined.ok()) << c.path;
    EXPECT_EQ(joined.error(), c.text);
  }
}

TEST(JavaManifestPath, ListRefusesDuplicatesAndPartSiblingsAndNormalises) {
  auto entry = [](std::string path) { return JavaFileEntry{std::move(path), "00", 1, "http://x"}; };
  // Takes the list by value because the check rewrites paths in place. The good list below is
  // passed directly, so that its rewritten path can be seen.
  auto check = [](std::vector<JavaFileEntry> files) { return check_java_manifest_paths("/rt", files); };
  std::vector<JavaFileEntry> good{entry("bin/java"), entry("lib\\x.so")};
  ASSERT_TRUE(check_java_manifest_paths("/rt", good).ok());
  EXPECT_EQ(good[1].path, "lib/x.so");  // the one form every later comparison uses

  // The third entry equals the first once its backslash is turned round. The error still shows it
  // as the manifest wrote it.
  auto twice = check({entry("bin/java"), entry("lib/x"), entry("bin\\java")});
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "Unsafe Java manifest path blocked: bin\\java");

  // A download of "lib/x" is first written to "lib/x.part", so a listed file of that name would
  // collide with it. The .part entry is the one named, wherever it stands in the list.
  auto part = check({entry("lib/x.part"), entry("lib/x")});
  ASSERT_FALSE(part.ok());
  EXPECT_EQ(part.error(), "Unsafe Java manifest path blocked: lib/x.part");

  // The first refused path in manifest order is the answer.
  auto first = check({entry("ok"), entry("../a"), entry("C:\\b")});
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "Unsafe Java manifest path blocked: ../a");
}

TEST(JavaSignedText, SortedLinesEachEndedByLineFeed) {
  std::vector<JavaFileEntry> files{{"lib/b", "bb", 20, "u1"}, {"bin/java", "aa", 5, "u2"}, {"lib", "cc", 0, "u3"}};
  // Whole lines are sorted, not paths: "lib/b:" comes before "lib:" because "/" (0x2F) is below
  // ":" (0x3A), although the path "lib" alone would sort before "lib/b".
  EXPECT_EQ(java_signed_text(files), "bin/java:aa:5\nlib/b:bb:20\nlib:cc:0\n");
  // A line that is a prefix of another sorts first.
  std::vector<JavaFileEntry> prefix{{"x", "1", 10, ""}, {"x", "1", 1, ""}};
  EXPECT_EQ(java_signed_text(prefix), "x:1:1\nx:1:10\n");
  EXPECT_EQ(java_signed_text({}), "");
}

class JavaSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pair = ed25519_generate();
    ASSERT_TRUE(pair.ok());
    keys_ = *pair;
    // The verifying key is kept as hex text, so that bad text can be tried in its place.
    key_ = packs::VerifyingKey{hex_lower(keys_.public_key)};
  }
  std::string sign(const std::string& text) {
    auto sig = ed25519_sign(keys_.private_key,
                            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(sig.ok());
    return hex_lower(*sig);
  }
  // Gives "ok" or the error text, so one comparison covers both outcomes. Without a key it uses
  // the fixture's own.
  std::string verify(const std::vector<JavaFileEntry>& files, const std::string& signature,
                     const packs::VerifyingKey* key = nullptr) {
    Status st = verify_java_manifest_signature(files, signature, key ? *key : key_);
    return st ? "ok" : st.error();
  }

  Ed25519KeyPair keys_{};
  packs::VerifyingKey key_;
  std::vector<JavaFileEntry> files_{{"bin/java", "aa", 5, "http://a"}, {"lib/modules", "bb", 7, "http://b"}};
};

TEST_F(JavaSignatureTest, AcceptsAValidSignatureInEitherCase) {
  const std::string sig = sign(java_signed_text(files_));
  EXPECT_EQ(verify(files_, sig), "ok");
  std::string upper = sig;
  // The lambda takes an unsigned char because std::toupper is undefined for negative values.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  EXPECT_EQ(verify(files_, upper), "ok");
  // The order of the files and their addresses are not signed.
  std::vector<JavaFileEntry> reordered{files_[1], files_[0]};
  reordered[0].download_url = "http://elsewhere";
  EXPECT_EQ(verify(reordered, sig), "ok");
  // No files: a signature over the empty text.
  EXPECT_EQ(verify({}, sign("")), "ok");
}

TEST_F(JavaSignatureTest, RefusalsHaveTheirTexts) {
  const std::string sig = sign(java_signed_text(files_));
  // A signature is 64 bytes, or 128 hex digits. 127 digits are no whole number of bytes, so the
  // format is wrong; 126 decode to 63 bytes and 130 to 65, so only the length is. The "g" is no
  // hex digit.
  EXPECT_EQ(verify(files_, sig.substr(0, 127)), "Invalid signature format");
  EXPECT_EQ(verify(files_, sig.substr(0, 126)), "Invalid signature length");
  EXPECT_EQ(verify(files_, sig + "00"), "Invalid signature length");
  EXPECT_EQ(verify(files_, "g" + sig.substr(1)), "Invalid signature format");

  auto changed = files_;
  // One byte more changes the signed line from "bin/java:aa:5" to "bin/java:aa:6", so the old
  // signature no longer fits.
  changed[0].size = 6;
  EXPECT_EQ(verify(changed, sig), "Java manifest signature is invalid! Possible tampering.");

  packs::VerifyingKey not_hex{"zz"};
  EXPECT_EQ(verify(files_, sig, &not_hex), "Public key init error");
  // y = 2 is not the y coordinate of any curve point.
  packs::VerifyingKey off_curve{"02" + std::string(62, '0')};
  EXPECT_EQ(verify(files_, sig, &off_curve), "Public key init error");
}

TEST(JavaSignaturePresence, AbsentNullAndEmptyCountAsNone) {
  JavaManifest m;
  EXPECT_FALSE(has_java_signature(m));
  m.signature = "";
  // An empty text must count as unsigned, or it would go on to the signature check and fail there
  // for its length.
  EXPECT_FALSE(has_java_signature(m));
  m.signature = "00";
  EXPECT_TRUE(has_java_signature(m));
}

TEST(JavaRelativePath, TextBelowTheRuntimeFolder) {
  EXPECT_EQ(java_relative_path("/i/java/17/bin/java", "/i/java/17"), "bin/java");
  EXPECT_EQ(java_relative_path("/i/java/17/a\\b", "/i/java/17"), "a/b");
  // A path that is not below the folder comes back whole, not as a relative path with ".." in it.
  EXPECT_EQ(java_relative_path("/elsewhere/x", "/i/java/17"), "/elsewhere/x");
  // Bytes that are no UTF-8 become the replacement character.
  EXPECT_EQ(java_relative_path("/r/\xff.txt", "/r"), "\xEF\xBF\xBD.txt");
}

}  // namespace
}  // namespace vm::game
