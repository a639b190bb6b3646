// The ZIP container through the reader: order, names, folders, ZIP64, data
// descriptors, refused entries and broken archives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packs/zip/zip_reader.hpp"
#include "support/zip_writer.hpp"

namespace vm::packs {
namespace {

using test::ByteVec;
using test::ZipTestEntry;

// Opens the entry at index and drains it through copy_zip_entry, at most 4096 bytes to a piece,
// into one buffer. A refusal to open comes back as the error of the Result, so a test can print it
// from there.
Result<ByteVec> read_entry(ZipArchive& zip, std::uint64_t index) {
  auto entry = zip.open_entry(index);
  if (!entry) return std::move(entry).take_error();
  ByteVec out, buf(4096);
  VM_TRY(copy_zip_entry(*entry, buf, [&](std::span<const std::uint8_t> piece) -> Status {
    out.insert(out.end(), piece.begin(), piece.end());
    return {};
  }));
  return out;
}

// Lists the names by index. An entry that cannot be read puts its error text in its own slot, so
// later names keep their positions and a failed comparison shows what went wrong.
std::vector<std::string> names_of(const ZipArchive& zip) {
  std::vector<std::string> names;
  for (std::uint64_t i = 0; i < zip.entry_count(); ++i) {
    auto info = zip.entry_info(i);
    names.push_back(info.ok() ? info->name : "error: " + info.error());
  }
  return names;
}

TEST(ZipReader, EntriesComeInCentralDirectoryOrder) {
  std::vector<ZipTestEntry> entries = {
      {.name = "first", .data = test::bytes_of("one"), .method = kZipDeflate},
      {.name = "second", .data = test::bytes_of("two"), .method = kZipZstd},
      {.name = "third", .data = test::bytes_of("three"), .method = kZipStored},
  };
  // The local records lie in another order than the directory lists them. A reader that walked the
  // file from the front would not begin with "first".
  ByteVec bytes = test::build_zip(entries, {.local_order = {2, 0, 1}});
  auto zip = ZipArchive::open_memory(bytes);
  ASSERT_TRUE(zip.ok()) << zip.error();
  EXPECT_EQ(names_of(*zip), (std::vector<std::string>{"first", "second", "third"}));
  // The names alone would not show that an index leads to its own local record. The contents do,
  // and each entry uses another compression method.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto out = read_entry(*zip, i);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, entries[i].data);
  }
}

// A look-up by name is exact: case, folders and prefixes count.
TEST(ZipReader, ListsExactlyTheNamesItHolds) {
  // Bit 11 is the UTF-8 flag (0x0800), so the Cyrillic name is looked up below by its UTF-8 bytes.
  ByteVec bytes = test::build_zip({{.name = "a/b/C.class", .data = test::bytes_of("c")},
                                   {.name = "a/b/", .data = {}},
                                   {.name = "гра/Головна.class", .data = test::bytes_of("g"), .flags = 1u << 11}});
  auto zip = ZipArchive::open_memory(bytes);
  ASSERT_TRUE(zip.ok()) << zip.error();
  for (const char* name : {"a/b/C.class", "a/b/", "гра/Головна.class"}) EXPECT_TRUE(zip->lists(name)) << name;
  // The last name needs an explicit length: "a/b/C.class" has 11 characters, and the NUL and the x
  // make 13. A comparison that stopped at the NUL would take it for the entry that exists.
  for (const std::string& name : std::vector<std::string>{"a/b/c.class", "A/b/C.class", "a/b", "a/b/C", "b/C.class",
                                                          "a/b/C.class/", "", std::string("a/b/C.class\0x", 13)})
    EXPECT_FALSE(zip->lists(name)) << name;
}

TEST(ZipReader, NamesAreUtf8WhenFlaggedAndCodePage437Otherwise) {
  // Each case gives the raw name bytes, the entry's flags and the UTF-8 the reader must return.
  // Without the flag every byte is one CP437 character: c3 becomes U+251C and a9 becomes U+2310,
  // so the two bytes of é come out as two symbols of three bytes each.
  const struct {
    std::string stored;
    std::uint16_t flags;
    std::string decoded;
  } cases[] = {
      {"assets/objects/plain", 0, "assets/objects/plain"},
      {"caf\xc3\xa9", 0x0800, "caf\xc3\xa9"},                   // UTF-8 as flagged
      {"caf\xc3\xa9", 0, "caf\xe2\x94\x9c\xe2\x8c\x90"},            // the same bytes read as CP437
      {"\x80\x82\x9c\xe1", 0, "\xc3\x87\xc3\xa9\xc2\xa3\xc3\x9f"},  // Çé£ß
      {"a\\b\\c", 0, "a\\b\\c"},                                // separators are left alone
  };
  std::vector<ZipTestEntry> entries;
  for (const auto& c : cases) entries.push_back({.name = c.stored, .data = test::bytes_of("x"), .flags = c.flags});
  ByteVec bytes = test::build_zip(entries);
  auto zip = ZipArchive::open_memory(bytes);
  ASSERT_TRUE(zip.ok()) << zip.error();
  auto names = names_of(*zip);
  // The loop below indexes cases by position in names, so a wrong count has to end the test here.
  ASSERT_EQ(names.size(), std::size(cases));
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], cases[i].decoded) << i;
}

TEST(ZipReader, InvalidUtf8UnderTheUtf8FlagMakesTheArchiveInvalid) {
  // The byte ff occurs nowhere in valid UTF-8. The error is expected from opening the archive,
  // before any entry is asked for.
  ByteVec bytes = test::build_zip({{.name = "bad\xff", .data = {}, .flags = 0x0800}});
  auto zip = ZipArchive::open_memory(bytes);
  ASSERT_FALSE(zip.ok());
  EXPECT_EQ(zip.error(), "Zip archive inconsistent");
}

TEST(ZipReader, FolderEntriesEndWithEitherSeparator) {
  // The last character decides, not a separator further in: the two files also hold slashes or
  // backslashes, yet are no folders. Backslashes count although the stored name keeps them
  // unchanged.
  ByteVec bytes = test::build_zip({{.name = "assets/objects/ab/"},
                                   {.name = "assets\\objects\\cd\\"},
                                   {.name = "assets/objects/ab/abcd", .data = test::bytes_of("z")},
                                   {.name = "assets\\objects\\ab\\abce", .data = test::bytes_of("y")}});
  auto zip = ZipArchive::open_memory(bytes);
  ASSERT_TRUE(zip.ok());
  const bool folder[] = {true, true, false, false};
  for (std::uint64_t i = 0; i < 4; ++i) {
    // A folder entry opens like a file, so a caller has to look at info().folder to tell them
    // apart.
    auto entry = zip->open_entry(i);
    ASSERT_TRUE(entry.ok()) << entry.error();
    EXPECT_EQ(entry->info().folder, folder[i]) << entry->info().name;
  }
}

TEST(ZipReader, DataDescriptorsAndZip64) {
  // At 300000 bytes, read_entry needs at least 74 pieces of 4096, so decoding has to carry its
  // state across many reads.
  ByteVec big = test::text_bytes(300000, 5);
  // Flag 0x08 says that the CRC and sizes follow the data in a descriptor instead of standing in
  // the local header. The last entry combines this with ZIP64, where the sizes in the descriptor
  // are wider.
  std::vector<ZipTestEntry> entries = {
      {.name = "descriptor/deflate", .data = big, .method = kZipDeflate, .flags = 0x08},
      {.name = "descriptor/stored", .data = test::bytes_of("stored"), .method = kZipStored, .flags = 0x08},
      {.name = "descriptor/xz", .data = big, .method = kZipXz, .flags = 0x08},
      {.name = "zip64/zstd", .data = big, .method = kZipZstd, .zip64 = true},
      {.name = "zip64/descriptor", .data = big, .method = kZipDeflate64, .flags = 0x08, .zip64 = true},
  };
  // ZIP64 in an entry and a ZIP64 end record are independent of each other, so the same entries go
  // through both kinds of ending.
  for (bool zip64_end : {false, true}) {
    SCOPED_TRACE(zip64_end ? "ZIP64 end record" : "plain end record");
    ByteVec bytes = test::build_zip(entries, {.zip64_end = zip64_end});
    auto zip = ZipArchive::open_memory(bytes);
    ASSERT_TRUE(zip.ok()) << zip.error();
    ASSERT_EQ(zip->entry_count(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(entries[i].name);
      auto info = zip->entry_info(i);
      ASSERT_TRUE(info.ok());
      // The size has to be known from the entry's info before any of its data is read, with a
      // descriptor too.
      EXPECT_EQ(info->size, entries[i].data.size());
      auto out = read_entry(*zip, i);
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_TRUE(*out == entries[i].data);
    }
  }
}

TEST(ZipReader, RefusesEncryptedEntriesAndUnknownMethodsWhenOpened) {
  ByteVec data = test::bytes_of("secret");
  // Flag 0x01 marks an entry as encrypted. The AES entry carries method 99, with the real method
  // in its extra field. It must be reported as encrypted and not as an unsupported method, so the
  // flag has to be judged before the method.
  std::vector<ZipTestEntry> entries = {
      {.name = "pkware", .data = data, .method = kZipDeflate, .flags = 0x01},
      {.name = "pkware-stored", .data = data, .method = kZipStored, .flags = 0x01},
      {.name = "pkware-zstd", .data = data, .method = kZipZstd, .flags = 0x01},
      {.name = "aes", .data = data, .method = 99, .raw = test::zip_compress(kZipDeflate, data), .flags = 0x01,
       .extra = test::aes_extra_field(kZipDeflate)},
      {.name = "ppmd", .data = data, .method = 98, .raw = data},
      {.name = "shrunk", .data = data, .method = 1, .raw = data},
      {.name = "fine", .data = data, .method = kZipXz},
  };
  ByteVec bytes = test::build_zip(entries);
  auto zip = ZipArchive::open_memory(bytes);
  ASSERT_TRUE(zip.ok()) << zip.error();
  // These match the first six entries by index. The seventh, "fine", is left out and read after
  // the loop.
  const std::string errors[] = {
      "Entry pkware is encrypted",
      "Entry pkware-stored is encrypted",
      "Entry pkware-zstd is encrypted",
      "Entry aes is encrypted",
      "Entry ppmd uses unsupported compression method 98",
      "Entry shrunk uses unsupported compression method 1",
  };
  for (std::size_t i = 0; i < std::size(errors); ++i) {
    auto info = zip->entry_info(i);  // the directory record itself is readable
    ASSERT_TRUE(info.ok()) << info.error();
    auto entry = zip->open_entry(i);
    ASSERT_FALSE(entry.ok()) << entries[i].name;
    EXPECT_EQ(entry.error(), errors[i]);
  }
  auto out = read_entry(*zip, 6);  // later entries are unaffected
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, data);
}

TEST(ZipReader, HandsOutDuplicateAndUnsafeNamesAsStored) {
  // Judging names is the caller's business; the reader must not hide them.
  std::vector<ZipTestEntry> entries = {
      {.name = "assets/objects/ab/abcd", .data = test::bytes_of("1")},
      {.name = "assets/objects/ab/abcd", .data = test::bytes_of("2"), .method = kZipDeflate},
      {.name = "../x", .data = test::bytes_of("3")},
      {.name = "/etc/x", .data = test::bytes_of("4")},
      {.name = "C:/x", .data = test::bytes_of("5")},
      {.name = "..\\..\\x", .data = test::bytes_of("6")},
  };
  // The names are plain ASCII, which CP437 decodes to itself, so what was stored can be compared
  // directly with what is listed.
  ByteVec bytes = test::build_zip(entries);
  auto zip = ZipArchive::open_memory(bytes);
  ASSERT_TRUE(zip.ok()) << zip.error();
  std::vector<std::string> want;
  for (const auto& e : entries) want.push_back(e.name);
  EXPECT_EQ(names_of(*zip), want);
  // Reading goes by index, which is what keeps the two equal names apart: index 0 has to give "1"
  // and index 1 has to give "2".
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto out = read_entry(*zip, i);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, entries[i].data);
  }
}

TEST(ZipReader, RefusesWhatIsNoZipArchive) {
  ByteVec good = test::build_zip({{.name = "a", .data = test::bytes_of("abc")}});
  // An end record without a comment is 22 bytes long. Cutting 10 leaves its signature in place but
  // the record incomplete, which must not pass as an archive.
  ByteVec cut(good.begin(), good.end() - 10);
  ByteVec bad_offset = good;
  // The offset takes bytes 16 to 19 of the 22-byte end record, so size - 6 is its lowest byte, and
  // flipping 0x40 moves it by 64. The record is still found, hence the other error: the archive is
  // inconsistent, not absent.
  bad_offset[bad_offset.size() - 6] ^= 0x40;  // central directory offset
  const struct {
    const char* what;
    ByteVec bytes;
    std::string error;
  } cases[] = {
      {"empty", {}, "Not a zip archive"},
      {"garbage", test::random_bytes(1000, 9), "Not a zip archive"},
      {"end record cut", cut, "Not a zip archive"},
      {"directory offset wrong", bad_offset, "Zip archive inconsistent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto zip = ZipArchive::open_memory(c.bytes);
    ASSERT_FALSE(zip.ok());
    EXPECT_EQ(zip.error(), c.error);
  }
}

TEST(ZipReader, AnEmptyArchiveHasNoEntries) {
  // An end record with nothing before it is a valid archive, unlike the zero bytes of the "empty"
  // case above. Index 0 is then already past the end and has to give an error from both calls.
  ByteVec bytes = test::build_zip({});
  auto zip = ZipArchive::open_memory(bytes);
  ASSERT_TRUE(zip.ok()) << zip.error();
  EXPECT_EQ(zip->entry_count(), 0u);
  EXPECT_FALSE(zip->entry_info(0).ok());
  EXPECT_FALSE(zip->open_entry(0).ok());
}

TEST(ZipReader, ReadsFromAFileDescriptor) {
  // The process id keeps test runs going on at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / fmt::format("zip_reader_test_{}", getpid());
  std::filesystem::create_directories(dir);
  ByteVec data = test::text_bytes(100000, 3);
  test::write_file(dir / "a.zip", test::build_zip({{.name = "a", .data = data, .method = kZipBzip2}}));
  test::write_file(dir / "empty.zip", {});

  int fd = ::open((dir / "a.zip").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The descriptor belongs to the archive from here on, so the test does not close it.
  auto zip = ZipArchive::open_fd(fd);
  ASSERT_TRUE(zip.ok()) << zip.error();
  auto out = read_entry(*zip, 0);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(*out == data);

  int empty = ::open((dir / "empty.zip").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(empty, 0);
  auto none = ZipArchive::open_fd(empty);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Not a zip archive");
  // This also holds when opening fails. The check has to come before anything else is opened,
  // since the system may hand out the same number again.
  EXPECT_EQ(fcntl(empty, F_GETFD), -1);  // the descriptor was closed

  auto bad = ZipArchive::open_fd(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Bad file descriptor");
  std::filesystem::remove_all(dir);
}

TEST(ZipReader, ReaderStaysAtTheEndAndKeepsItsError) {
  ByteVec data = test::bytes_of("hello");
  // The second entry decodes to the same data, but the CRC-32 recorded for it is wrong, so nothing
  // but the checksum can fail.
  ByteVec bytes = test::build_zip({{.name = "ok", .data = data, .method = kZipLzma},
                                   {.name = "bad", .data = data, .method = kZipLzma, .crc32 = 1}});
  auto zip = ZipArchive::open_memory(bytes);
  ASSERT_TRUE(zip.ok());
  ByteVec buf(64);
  auto ok = zip->open_entry(0);
  ASSERT_TRUE(ok.ok());
  auto got = ok->read(buf);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 5u);
  // The first extra read finds the end and the second shows that it stays there, with 0 bytes and
  // no error.
  for (int i = 0; i < 2; ++i) {
    got = ok->read(buf);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, 0u);
  }
  auto bad = zip->open_entry(1);
  ASSERT_TRUE(bad.ok());
  // The data is handed out before the checksum is judged. A caller must read on until it gets 0 or
  // an error before it relies on what it has.
  ASSERT_TRUE(bad->read(buf).ok());
  // The error is repeated on a further read and does not turn into a plain end.
  for (int i = 0; i < 2; ++i) {
    got = bad->read(buf);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "CRC-32 mismatch");
  }
}

TEST(ZipReader, CopyStopsAtTheSinksError) {
  ByteVec bytes = test::build_zip({{.name = "a", .data = test::text_bytes(10000, 1), .method = kZipDeflate}});
  auto zip = ZipArchive::open_memory(bytes);
  ASSERT_TRUE(zip.ok());
  auto entry = zip->open_entry(0);
  ASSERT_TRUE(entry.ok());
  // 10000 bytes through a buffer of 1000 take at least ten pieces, so the failure at the third
  // comes well before the end.
  ByteVec buf(1000);
  int calls = 0;
  Status st = copy_zip_entry(*entry, buf, [&](std::span<const std::uint8_t>) -> Status {
    return ++calls == 3 ? Status(fail_text("disk full")) : Status();
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "disk full");
  // The sink is not called again after its error, and the error reaches the caller with its text
  // unchanged.
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace vm::packs
