/*
 * Builds ZIP archives in a temporary folder, extracts them into an instance folder and checks the
 * returned paths, the error texts and the files left behind. Extraction gets two lists: the listed
 * files say what the archive may contain, and the wanted files say what is to be installed.
 * Content goes to a ".part" file first and takes its final name after its size, CRC-32 and SHA-256
 * have passed. Several tests therefore look at both names to see how far a failed run got.
 */
#include "packs/shard_extract.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "core/crypto.hpp"
#include "packs/zip/zip_reader.hpp"
#include "support/zip_writer.hpp"

namespace vm::packs {
namespace {

namespace fs = std::filesystem;
using test::ByteVec;
using test::ZipTestEntry;

// Size and hash come from the content, so the record fits an archive entry built from the same
// bytes; a test gets a mismatch by altering the record afterwards. The id is copied from path
// before path is moved away.
PackFile asset(std::string path, std::string_view content) {
  PackFile f;
  f.id = path;
  f.pack_id = "pack";
  f.path = std::move(path);
  f.file_type = "asset";
  f.sha256 = sha256_hex(content);
  f.size = content.size();
  f.download_url = "http://127.0.0.1/never";
  return f;
}

ZipTestEntry entry(std::string name, std::string_view content, std::uint16_t method = kZipDeflate) {
  return {.name = std::move(name), .data = test::bytes_of(content), .method = method};
}

// Binary mode keeps the bytes as they are on disk.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

class ShardExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "shard_extract_XXXXXX").string();
    // mkdtemp overwrites the X characters inside the string, so root_ can be taken from it only
    // after the call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    instance_ = root_ / "instance";
    archive_ = root_ / "shard.zip";
    fs::create_directories(instance_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Each call overwrites the same archive file but leaves the instance folder as it is. A test
  // that extracts repeatedly has to clear that folder itself when earlier results matter.
  Result<std::set<std::string>> extract(const std::vector<ZipTestEntry>& entries, std::vector<PackFile> listed,
                                        std::vector<PackFile> wanted) {
    test::write_file(archive_, test::build_zip(entries));
    return extract_asset_shard_archive(instance_, archive_, std::move(listed), std::move(wanted));
  }
  fs::path at(std::string_view rel) const { return instance_ / rel; }

  fs::path root_, instance_, archive_;
};

TEST_F(ShardExtract, InstallsOnlyTheWantedFilesOfEveryMethod) {
  // Folder entries, one written with each separator. Neither is listed, and still they do not
  // count as unexpected entries.
  std::vector<ZipTestEntry> entries = {{.name = "assets/objects/ab/"}, {.name = "assets\\objects\\cd\\"}};
  std::vector<PackFile> listed, wanted;
  std::set<std::string> want_paths;
  int n = 0;
  for (auto method : {kZipStored, kZipDeflate, kZipDeflate64, kZipBzip2, kZipLzma, kZipZstd, kZipXz}) {
    std::string content = fmt::format("object {} ", method);
    for (int k = 0; k < 200; ++k) content += std::to_string(k * method);
    // Odd entries use "\" separators; every third one is listed but not wanted.
    std::string path = fmt::format("assets/objects/{:02x}/obj{}", n, method);
    std::string stored = path;
    if (n % 2) std::replace(stored.begin(), stored.end(), '/', '\\');
    entries.push_back(entry(stored, content, method));
    listed.push_back(asset(path, content));
    // n runs from 0 to 6, so the rows with n = 2 and n = 5, Deflate64 and Zstandard, are listed
    // but unwanted, and five files get installed. The listed paths use "/", so the odd entries
    // match only if the separators in the archive are converted first.
    if (n % 3 != 2) {
      wanted.push_back(listed.back());
      want_paths.insert(path);
    }
    ++n;
  }
  auto got = extract(entries, listed, wanted);
  ASSERT_TRUE(got.ok()) << got.error();
  // The result names the installed files in their "/" form; unwanted files and folder entries are
  // absent from it.
  EXPECT_EQ(*got, want_paths);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto& f = listed[i];
    bool is_wanted = want_paths.contains(f.path);
    EXPECT_EQ(fs::exists(at(f.path)), is_wanted) << f.path;
    if (is_wanted) {
      EXPECT_EQ(sha256_file(at(f.path))->hex, f.sha256) << f.path;
    }
    // Holds for unwanted files as well: they must not leave a temporary file.
    EXPECT_FALSE(fs::exists(at(f.path + ".part"))) << f.path;
  }
}

TEST_F(ShardExtract, NothingWantedMeansTheArchiveIsNotOpened) {
  auto a = asset("assets/objects/ab/abcd", "x");
  // The archive path does not exist, and opening it would be an error, so success proves that it
  // was not touched.
  auto none = extract_asset_shard_archive(instance_, root_ / "missing.zip", {a}, {});
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());
  // The wanted file is not listed, and the call still succeeds with an empty set. A caller has to
  // look at the returned set, not just at ok(), to learn what was installed.
  none = extract_asset_shard_archive(instance_, root_ / "missing.zip", {}, {a});
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST_F(ShardExtract, ReplacesAnOldFileAndTheLaterListingWins) {
  fs::create_directories(at("assets/objects/ab"));
  std::ofstream(at("assets/objects/ab/abcd")) << "old";
  // A ".part" from an earlier run is in the way; it must be replaced, not appended to or treated
  // as an error.
  std::ofstream(at("assets/objects/ab/abcd.part")) << "leftover";
  auto stale = asset("assets/objects/ab/abcd", "something else");
  auto fresh = asset("assets/objects/ab/abcd", "new content");
  // Both records name the same path. If the first one won, the 11 bytes of "new content" would
  // fail against the 14 bytes listed for "something else".
  auto got = extract({entry("assets/objects/ab/abcd", "new content")}, {stale, fresh}, {fresh});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(slurp(at("assets/objects/ab/abcd")), "new content");
  EXPECT_FALSE(fs::exists(at("assets/objects/ab/abcd.part")));
}

// One failing archive per row: its text, and what it leaves on disk.
TEST_F(ShardExtract, EachProblemEndsTheExtractionWithItsText) {
  const std::string good = "assets/objects/00/good", name = "assets/objects/ab/abcd";
  const std::string content = "0123456789";
  auto listed_good = asset(good, "fine");
  auto listed = asset(name, content);
  auto upper = listed;
  // The cast to unsigned char is needed because toupper is undefined for negative values. The hash
  // stays the same number and differs only in letter case.
  for (auto& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto too_small = listed;
  too_small.size = content.size() - 1;
  auto too_big = listed;
  too_big.size = content.size() + 1;
  ZipTestEntry bad_crc = entry(name, content);
  // The data is intact and its SHA-256 would match; one flipped bit in the stored checksum makes
  // the archive's own check the one that fails.
  bad_crc.crc32 = test::crc32_of(bad_crc.data) ^ 1;
  ZipTestEntry zip_size_short = entry(name, content, kZipZstd);
  // The archive claims 9 bytes while the stream unpacks to 10, which is also what the manifest
  // says. This separates the ZIP size check from the manifest size check.
  zip_size_short.size = content.size() - 1;
  ZipTestEntry encrypted = entry("assets/objects/ee/ee", "x");
  // Bit 0 of a ZIP entry's flags marks it as encrypted.
  encrypted.flags = 0x01;
  ZipTestEntry ppmd = entry("assets/objects/pp/pp", "x", kZipStored);
  // The entry is built as a stored one and then relabelled with method 98, with its bytes given as
  // raw data. It is neither listed nor wanted, so the error shows that the method is checked
  // before the listing.
  ppmd.method = 98;
  ppmd.raw = ppmd.data;
  const std::string sha = listed.sha256;

  // error is compared in full. part_left tells whether the ".part" of the file called name
  // survives the failure; rows that omit it expect none.
  struct Case {
    const char* what;
    std::vector<ZipTestEntry> entries;
    std::vector<PackFile> listed, wanted;
    std::string error;
    bool part_left = false;
  };
  // Backslashes are converted before the checks, which is why "C:\x" is reported as "C:/x". Unsafe
  // paths are reported as such even though they are also unlisted. An entry that is listed but
  // unwanted still counts as a duplicate when it comes twice. For 10 bytes against a listed 9,
  // extraction stops as soon as the limit is passed and can say only "at least 10"; against 11 it
  // reads to the end and reports exactly 10. Hash comparison is case sensitive.
  const Case cases[] = {
      {"unlisted entry after a wanted one", {entry(good, "fine"), entry("assets/objects/zz/zz", "?")},
       {listed_good}, {listed_good}, "Unexpected asset shard entry blocked: assets/objects/zz/zz"},
      {"listed but outside assets/objects/", {entry(good, "fine"), entry("textures/x", "?")},
       {listed_good, asset("textures/x", "?")}, {listed_good}, "Unexpected asset shard entry blocked: textures/x"},
      {"short of the prefix", {entry(good, "fine"), entry("assets/objects", "?")},
       {listed_good, asset("assets/objects", "?")}, {listed_good},
       "Unexpected asset shard entry blocked: assets/objects"},
      {"duplicate of an unwanted file", {entry(good, "fine"), entry(name, content), entry(name, content)},
       {listed_good, listed}, {listed_good}, "Duplicate asset shard entry blocked: assets/objects/ab/abcd"},
      {"duplicate through \\", {entry(good, "fine"), entry("assets\\objects\\00\\good", "fine")},
       {listed_good}, {listed_good}, "Duplicate asset shard entry blocked: assets/objects/00/good"},
      {"parent escape", {entry(good, "fine"), entry("../x", "?")}, {listed_good}, {listed_good},
       "Unsafe asset shard path blocked: ../x"},
      {"escape inside the prefix", {entry("assets/objects/../../x", "?")}, {listed_good}, {listed_good},
       "Unsafe asset shard path blocked: assets/objects/../../x"},
      {"drive letter", {entry("C:/x", "?")}, {listed_good}, {listed_good}, "Unsafe asset shard path blocked: C:/x"},
      {"drive letter with \\", {entry("C:\\x", "?")}, {listed_good}, {listed_good},
       "Unsafe asset shard path blocked: C:/x"},
      {"absolute", {entry("/etc/x", "?")}, {listed_good}, {listed_good}, "Unsafe asset shard path blocked: /etc/x"},
      {"empty component", {entry("assets/objects//x", "?")}, {listed_good}, {listed_good},
       "Unsafe asset shard path blocked: assets/objects//x"},
      {"encrypted unwanted entry", {entry(good, "fine"), encrypted}, {listed_good}, {listed_good},
       "Cannot read asset shard entry: Entry assets/objects/ee/ee is encrypted"},
      {"method 98", {ppmd}, {listed_good}, {listed_good},
       "Cannot read asset shard entry: Entry assets/objects/pp/pp uses unsupported compression method 98"},
      {"one byte too long", {entry(name, content)}, {too_small}, {too_small},
       fmt::format("Asset shard entry too large for {}: expected 9, got at least 10", name)},
      {"one byte short", {entry(name, content)}, {too_big}, {too_big},
       fmt::format("Asset shard size mismatch for {}: expected 11, got 10", name)},
      {"upper-case manifest hash", {entry(name, content)}, {upper}, {upper},
       fmt::format("Asset shard SHA mismatch for {}: expected {}, got {}", name, upper.sha256, sha)},
      {"CRC-32 mismatch", {bad_crc}, {listed}, {listed},
       fmt::format("Cannot read asset shard entry {}: CRC-32 mismatch", name), true},
      {"stream longer than the ZIP lists", {zip_size_short}, {listed}, {listed},
       fmt::format("Cannot read asset shard entry {}: Entry data is longer than its listed size", name), true},
      {"wanted file missing", {entry(good, "fine")}, {listed_good, listed}, {listed, listed_good},
       fmt::format("Asset shard missed expected file: {}", name)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row needs an empty instance: a good file or a ".part" from the row before would falsify
    // the checks below.
    fs::remove_all(instance_);
    fs::create_directories(instance_);
    auto got = extract(c.entries, c.listed, c.wanted);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
    // The ".part" stays in the two rows where reading the entry itself fails. Where the size or
    // hash disagrees with the manifest, it is gone.
    EXPECT_EQ(fs::exists(at(name + ".part")), c.part_left);
    // Whatever the failure, the final name must not appear with unverified content.
    EXPECT_FALSE(fs::exists(at(name)));
    // A wanted file before the problem stays installed.
    bool good_first = !c.entries.empty() && c.entries[0].name == good;
    // Rows that begin with another entry fail before anything could be installed under this name,
    // so there the file must be absent.
    EXPECT_EQ(fs::exists(at(good)), good_first);
  }
}

TEST_F(ShardExtract, FileSystemProblems) {
  const std::string name = "assets/objects/ab/abcd";
  auto f = asset(name, "data");

  auto missing = extract_asset_shard_archive(instance_, root_ / "missing.zip", {f}, {f});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Cannot open asset shard archive: No such file or directory");

  // One hundred bytes from a fixed seed, so the file is the same in each run and is refused as no
  // ZIP at all.
  test::write_file(root_ / "junk.zip", test::random_bytes(100, 1));
  auto junk = extract_asset_shard_archive(instance_, root_ / "junk.zip", {f}, {f});
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error(), "Invalid asset shard ZIP: Not a zip archive");

  // A folder where the file goes: the verified ".part" stays beside it.
  fs::create_directories(at(name));
  auto dir = extract({entry(name, "data")}, {f}, {f});
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), fmt::format("Cannot replace asset {}: Is a directory", name));
  // The content had already passed its checks; only the last step, the rename onto a folder,
  // failed.
  EXPECT_EQ(slurp(at(name + ".part")), "data");
  fs::remove_all(instance_);

  // A file where a folder goes.
  fs::create_directories(at("assets/objects"));
  std::ofstream(at("assets/objects/ab")) << "file";
  auto blocked = extract({entry(name, "data")}, {f}, {f});
  ASSERT_FALSE(blocked.ok());
  // Only the start is compared, because the rest of the message is the system's own wording.
  EXPECT_EQ(blocked.error().rfind(fmt::format("Cannot create asset dirs for {}: ", name), 0), 0u) << blocked.error();
}

}  // namespace
}  // namespace vm::packs
