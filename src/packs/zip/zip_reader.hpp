#pragma once
// ZIP archive reader for asset archives.
//
// libzip reads the container (end records, ZIP64, central directory, local
// headers, data descriptors) and decodes stored, deflate and bzip2. For
// Deflate64, LZMA, Zstandard and XZ the entry's raw stream is read from
// libzip and decoded here, with the CRC-32 checked by us. Entries come in
// central-directory order; names are decoded as the format says (UTF-8 when
// general-purpose bit 11 is set, code page 437 otherwise) and handed out
// unchanged otherwise (no separator rewriting).
//
// Every entry read checks that the data is exactly as long as the central
// directory lists it and that its CRC-32 matches: a longer stream fails
// within one read past the listed size, a shorter one at its end.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/result.hpp"

namespace vm::packs {

// ZIP application note method numbers this reader decodes.
inline constexpr std::uint16_t kZipStored = 0;
inline constexpr std::uint16_t kZipDeflate = 8;
inline constexpr std::uint16_t kZipDeflate64 = 9;
inline constexpr std::uint16_t kZipBzip2 = 12;
inline constexpr std::uint16_t kZipLzma = 14;
inline constexpr std::uint16_t kZipZstd = 93;
inline constexpr std::uint16_t kZipXz = 95;

bool zip_method_supported(std::uint16_t method);

struct ZipEntryInfo {
  std::uint64_t index = 0;
  std::string name;  // UTF-8
  bool folder = false;  // the name ends with "/" or "\"
  std::uint16_t method = 0;
  std::uint64_t size = 0;  // uncompressed, as listed
  std::uint64_t compressed_size = 0;
  std::uint32_t crc32 = 0;
  bool encrypted = false;
};

class ZipArchive;

// The uncompressed data of one opened entry. Must not outlive its archive;
// one reader at a time per archive.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  const ZipEntryInfo& info() const;
  // Up to out.size() bytes. 0 means the data ended and its length and
  // CRC-32 were verified. Errors are sticky.
  Result<std::size_t> read(std::span<std::uint8_t> out);

 private:
  friend class ZipArchive;
  struct Impl;
  explicit ZipEntryReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class ZipArchive {
 public:
  // Takes ownership of fd (a seekable file open for reading), also on failure.
  static Result<ZipArchive> open_fd(int fd);
  // The bytes must outlive the archive and its readers.
  static Result<ZipArchive> open_memory(std::span<const std::uint8_t> bytes);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  std::uint64_t entry_count() const;
  // The central directory's facts of one entry; reads no entry data.
  Result<ZipEntryInfo> entry_info(std::uint64_t index) const;
  // Whether an entry of exactly that name is listed: a look-up in the index
  // the archive made of its names when it was opened; reads no entry data.
  bool lists(const std::string& name) const;
  // Refuses an encrypted entry and a method outside the supported ones,
  // then reads the entry's local header. The entry's data is read only
  // through the reader, so opening an entry that is then skipped is cheap.
  Result<ZipEntryReader> open_entry(std::uint64_t index);

 private:
  struct Handle;
  explicit ZipArchive(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// Reads the entry to its end through buffer (not empty), handing each piece
// to sink; the sink's error ends the copy.
Status copy_zip_entry(ZipEntryReader& entry, std::span<std::uint8_t> buffer,
                      const std::function<Status(std::span<const std::uint8_t>)>& sink);

}  // namespace vm::packs
