#include "packs/zip/zip_reader.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "packs/zip/deflate64.hpp"
#include "packs/zip/zip_decoders.hpp"

namespace vm::packs {
namespace {

constexpr std::size_t kFileBuffer = 1 << 16;

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

// Methods libzip decodes itself (and checks the CRC-32 of).
bool decoded_by_libzip(std::uint16_t method) {
  return method == kZipStored || method == kZipDeflate || method == kZipBzip2;
}

std::string system_error_text(int err) { return std::strerror(err); }

}  // namespace

bool zip_method_supported(std::uint16_t method) {
  switch (method) {
    case kZipStored:
    case kZipDeflate:
    case kZipDeflate64:
    case kZipBzip2:
    case kZipLzma:
    case kZipZstd:
    case kZipXz:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------- archive

struct ZipArchive::Handle {
  zip_t* za = nullptr;
  void* map = nullptr;  // the archive file, when it could be mapped
  std::size_t map_size = 0;
  ~Handle() {
    if (za) zip_discard(za);
    if (map) munmap(map, map_size);
  }
};

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

namespace {

// What `make` makes with an error record of libzip's; the record's text
// when it makes nothing.
template <typename Make>
auto zip_call(Make make) -> Result<decltype(make(nullptr))> {
  zip_error_t error;
  zip_error_init(&error);
  auto* made = make(&error);
  std::string text;
  if (!made) text = zip_error_text(&error);
  zip_error_fini(&error);
  if (!made) return fail_text(std::move(text));
  return made;
}

// The archive over the source `make` makes; the source is freed when the
// archive cannot be opened.
template <typename Make>
Result<zip_t*> open_over(Make make) {
  auto src = zip_call(make);
  if (!src) return std::move(src).take_error();
  auto za = zip_call([&](zip_error_t* error) { return zip_open_from_source(*src, ZIP_RDONLY, error); });
  if (!za) zip_source_free(*src);
  return za;
}

}  // namespace

Result<ZipArchive> ZipArchive::open_fd(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    return fail_text(system_error_text(err));
  }
  // libzip takes an empty file for an empty archive; it has no end record.
  if (st.st_size == 0) {
    close(fd);
    return fail_text("Not a zip archive");
  }
  // A mapped file is read without a system call per seek and read, which
  // is most of the cost for archives of many small entries. The archive is
  // only read, and nothing changes it while it is open.
  if (S_ISREG(st.st_mode)) {
    auto size = static_cast<std::size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      close(fd);
      madvise(map, size, MADV_SEQUENTIAL);
      auto handle = std::make_unique<Handle>();
      handle->map = map;
      handle->map_size = size;
      auto za = open_over([&](zip_error_t* error) { return zip_source_buffer_create(map, size, 0, error); });
      if (!za) return std::move(za).take_error();
      handle->za = *za;
      return ZipArchive(std::move(handle));
    }
  }
  std::FILE* file = fdopen(fd, "rb");
  if (!file) {
    int err = errno;
    close(fd);
    return fail_text(system_error_text(err));
  }
  std::setvbuf(file, nullptr, _IOFBF, kFileBuffer);
  auto za = open_over([&](zip_error_t* error) {
    zip_source_t* src = zip_source_filep_create(file, 0, -1, error);
    if (!src) std::fclose(file);
    return src;
  });
  if (!za) return std::move(za).take_error();
  auto handle = std::make_unique<Handle>();
  handle->za = *za;
  return ZipArchive(std::move(handle));
}

Result<ZipArchive> ZipArchive::open_memory(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return fail_text("Not a zip archive");
  auto za = open_over(
      [&](zip_error_t* error) { return zip_source_buffer_create(bytes.data(), bytes.size(), 0, error); });
  if (!za) return std::move(za).take_error();
  auto handle = std::make_unique<Handle>();
  handle->za = *za;
  return ZipArchive(std::move(handle));
}

std::uint64_t ZipArchive::entry_count() const {
  zip_int64_t n = zip_get_num_entries(handle_->za, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

bool ZipArchive::lists(const std::string& name) const {
  return name.find('\0') == std::string::npos && zip_name_locate(handle_->za, name.c_str(), 0) >= 0;
}

Result<ZipEntryInfo> ZipArchive::entry_info(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  // Strict: code page 437 unless bit 11 marks the name as UTF-8.
  if (zip_stat_index(handle_->za, index, ZIP_FL_ENC_STRICT, &st) != 0) {
    return fail_text(zip_strerror(handle_->za));
  }
  constexpr zip_uint64_t kNeeded =
      ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  if ((st.valid & kNeeded) != kNeeded) return fail("Entry {} has an incomplete directory record", index);
  ZipEntryInfo info;
  info.index = index;
  info.name = st.name;
  info.folder = !info.name.empty() && (info.name.back() == '/' || info.name.back() == '\\');
  info.method = st.comp_method;
  info.size = st.size;
  info.compressed_size = st.comp_size;
  info.encrypted = st.encryption_method != ZIP_EM_NONE;
  // AES (AE-2) entries carry no CRC-32; they are refused before any read.
  if (!info.encrypted && !(st.valid & ZIP_STAT_CRC)) return fail("Entry {} has an incomplete directory record", index);
  info.crc32 = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
  return info;
}

// ---------------------------------------------------------------- entries

struct ZipEntryReader::Impl {
  zip_file_t* file = nullptr;
  ZipEntryInfo info;
  bool raw = false;  // decoded here rather than by libzip
  std::unique_ptr<ZipStreamDecoder> decoder;
  uLong crc = 0;
  std::uint64_t produced = 0;
  bool finished = false;
  std::optional<Error> error;

  ~Impl() {
    if (file) zip_fclose(file);
  }

  Result<std::size_t> pull_raw(std::span<std::uint8_t> out) {
    zip_int64_t n = zip_fread(file, out.data(), out.size());
    if (n < 0) return fail_text(zip_file_strerror(file));
    return static_cast<std::size_t>(n);
  }

  Result<std::size_t> decode(std::span<std::uint8_t> out) {
    if (raw) {
      if (!decoder) {
        ZipRawSource source = [this](std::span<std::uint8_t> buf) { return pull_raw(buf); };
        switch (info.method) {
          case kZipDeflate64:
            decoder = make_deflate64_decoder(std::move(source));
            break;
          case kZipLzma:
            decoder = make_zip_lzma_decoder(std::move(source), info.size);
            break;
          case kZipZstd:
            decoder = make_zstd_decoder(std::move(source));
            break;
          default:
            decoder = make_xz_decoder(std::move(source));
            break;
        }
      }
      return decoder->read(out);
    }
    zip_int64_t n = zip_fread(file, out.data(), out.size());
    if (n < 0) {
      int code = zip_error_code_zip(zip_file_get_error(file));
      if (code == ZIP_ER_CRC) return fail_text("CRC-32 mismatch");
      // libzip's own length check at the end of the data; a longer stream is
      // caught before it gets there.
      if (code == ZIP_ER_INCONS) return fail_text("Entry data is shorter than its listed size");
      return fail_text(zip_file_strerror(file));
    }
    return static_cast<std::size_t>(n);
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) {
    if (error) return *error;
    if (finished || out.empty()) return std::size_t{0};
    const std::uint64_t remaining = info.size - produced;
    if (remaining == 0) {
      // The listed size is reached: the stream must end here.
      std::uint8_t probe[1];
      auto more = decode(probe);
      if (!more) return *(error = std::move(more).take_error());
      if (*more > 0) return *(error = fail_text("Entry data is longer than its listed size"));
      if (raw && static_cast<std::uint32_t>(crc) != info.crc32) return *(error = fail_text("CRC-32 mismatch"));
      finished = true;
      return std::size_t{0};
    }
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining));
    auto got = decode(out.first(want));
    if (!got) return *(error = std::move(got).take_error());
    if (*got == 0) return *(error = fail_text("Entry data is shorter than its listed size"));
    if (raw) crc = crc32_z(crc, out.data(), *got);
    produced += *got;
    return *got;
  }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

const ZipEntryInfo& ZipEntryReader::info() const { return impl_->info; }

Result<std::size_t> ZipEntryReader::read(std::span<std::uint8_t> out) { return impl_->read(out); }

Result<ZipEntryReader> ZipArchive::open_entry(std::uint64_t index) {
  auto info = entry_info(index);
  if (!info) return std::move(info).take_error();
  // Checked before any open: a raw open of an encrypted entry would hand
  // out ciphertext.
  if (info->encrypted) return fail("Entry {} is encrypted", info->name);
  if (!zip_method_supported(info->method)) {
    return fail("Entry {} uses unsupported compression method {}", info->name, info->method);
  }
  auto impl = std::make_unique<ZipEntryReader::Impl>();
  impl->raw = !decoded_by_libzip(info->method);
  impl->file = zip_fopen_index(handle_->za, index, impl->raw ? ZIP_FL_COMPRESSED : 0);
  if (!impl->file) return fail("Cannot open entry {}: {}", info->name, zip_strerror(handle_->za));
  impl->crc = crc32_z(0, nullptr, 0);
  impl->info = std::move(*info);
  return ZipEntryReader(std::move(impl));
}

Status copy_zip_entry(ZipEntryReader& entry, std::span<std::uint8_t> buffer,
                      const std::function<Status(std::span<const std::uint8_t>)>& sink) {
  for (;;) {
    auto got = entry.read(buffer);
    if (!got) return std::move(got).take_error();
    if (*got == 0) return {};
    VM_TRY(sink(std::span<const std::uint8_t>(buffer.data(), *got)));
  }
}

}  // namespace vm::packs
