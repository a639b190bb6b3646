#include "packs/zip/zip_decoders.hpp"

#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm::packs {
namespace {

constexpr std::size_t kInputBuffer = 65536;

// Compressed input pulled from the entry in buffer-sized pieces.
class PulledInput {
 public:
  explicit PulledInput(ZipRawSource source)
      : source_(std::move(source)), buf_(new std::uint8_t[kInputBuffer]) {}  // no zero fill: a fresh one per entry

  // Makes input available when the buffer is used up; false leaves the
  // source's error in error.
  bool fill(std::optional<Error>& error) {
    if (pos_ < end_ || eof_) return true;
    auto got = source_(std::span<std::uint8_t>(buf_.get(), kInputBuffer));
    if (!got) {
      error = std::move(got).take_error();
      return false;
    }
    pos_ = 0;
    end_ = *got;
    eof_ = end_ == 0;
    return true;
  }
  // Exactly out.size() bytes, or false with eof() when the input ends first.
  bool read_exact(std::span<std::uint8_t> out, std::optional<Error>& error) {
    std::size_t done = 0;
    while (done < out.size()) {
      if (!fill(error)) return false;
      if (eof_) return false;
      std::size_t n = std::min(out.size() - done, end_ - pos_);
      std::copy_n(buf_.get() + pos_, n, out.begin() + static_cast<std::ptrdiff_t>(done));
      pos_ += n;
      done += n;
    }
    return true;
  }

  const std::uint8_t* data() const { return buf_.get() + pos_; }
  std::size_t available() const { return end_ - pos_; }
  void consume(std::size_t n) { pos_ += n; }
  bool eof() const { return eof_ && pos_ == end_; }

 private:
  ZipRawSource source_;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

// LZMA-in-ZIP and XZ share liblzma's stream loop.
class LzmaFamilyDecoder final : public ZipStreamDecoder {
 public:
  enum class Kind { zip_lzma, xz };

  LzmaFamilyDecoder(Kind kind, ZipRawSource source, std::uint64_t size)
      : kind_(kind), input_(std::move(source)), size_(size) {}
  ~LzmaFamilyDecoder() override { lzma_end(&strm_); }
  LzmaFamilyDecoder(const LzmaFamilyDecoder&) = delete;
  LzmaFamilyDecoder& operator=(const LzmaFamilyDecoder&) = delete;

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (error_) return *error_;
    if (!started_) {
      started_ = true;
      if (!(kind_ == Kind::xz ? start_xz() : start_lzma())) return *error_;
    }
    if (ended_ || out.empty()) return std::size_t{0};
    strm_.next_out = out.data();
    strm_.avail_out = out.size();
    while (strm_.avail_out == out.size()) {
      if (!input_.fill(error_)) return *error_;
      strm_.next_in = input_.data();
      strm_.avail_in = input_.available();
      lzma_action action = input_.eof() ? LZMA_FINISH : LZMA_RUN;
      lzma_ret ret = lzma_code(&strm_, action);
      input_.consume(input_.available() - strm_.avail_in);
      if (ret == LZMA_STREAM_END) {
        ended_ = true;
        break;
      }
      if (ret != LZMA_OK) {
        set_error(ret);
        return *error_;
      }
    }
    return out.size() - strm_.avail_out;
  }

 private:
  const char* label() const { return kind_ == Kind::xz ? "XZ" : "LZMA"; }

  void set_error(lzma_ret ret) {
    switch (ret) {
      case LZMA_BUF_ERROR:
        error_ = fail("{} data ends early", label());
        break;
      case LZMA_MEMLIMIT_ERROR:
        error_ = fail("{} data needs more memory than allowed", label());
        break;
      case LZMA_MEM_ERROR:
        error_ = fail("Out of memory decoding {} data", label());
        break;
      case LZMA_FORMAT_ERROR:
        error_ = fail("Invalid {} data: not an XZ stream", label());
        break;
      case LZMA_OPTIONS_ERROR:
        error_ = fail("Invalid {} data: unsupported options", label());
        break;
      default:
        error_ = fail("Invalid {} data: corrupt data", label());
        break;
    }
  }

  bool start_xz() {
    lzma_ret ret = lzma_stream_decoder(&strm_, kZipDecoderMemoryLimit, LZMA_CONCATENATED);
    if (ret != LZMA_OK) {
      set_error(ret);
      return false;
    }
    return true;
  }

  bool start_lzma() {
    std::uint8_t header[9];
    if (!input_.read_exact(header, error_)) {
      if (!error_) error_ = fail_text("Invalid LZMA header: data ends early");
      return false;
    }
    // header[0..1] is the encoder's version, of no meaning to the decoder.
    if (header[2] != 5 || header[3] != 0) {
      error_ = fail_text("Invalid LZMA header: properties size is not 5");
      return false;
    }
    unsigned lclppb = header[4];
    if (lclppb >= 9 * 5 * 5) {
      error_ = fail_text("Invalid LZMA header: bad properties");
      return false;
    }
    lzma_options_lzma opt{};
    opt.lc = lclppb % 9;
    opt.lp = (lclppb / 9) % 5;
    opt.pb = lclppb / 45;
    std::uint64_t dict = static_cast<std::uint64_t>(header[5]) | static_cast<std::uint64_t>(header[6]) << 8 |
                         static_cast<std::uint64_t>(header[7]) << 16 | static_cast<std::uint64_t>(header[8]) << 24;
    // No match reaches back past the start of the entry's data.
    dict = std::max<std::uint64_t>(LZMA_DICT_SIZE_MIN, std::min(dict, size_));
    if (dict > UINT32_MAX) dict = UINT32_MAX;
    opt.dict_size = static_cast<std::uint32_t>(dict);
    opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(opt, size_);

    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::uint64_t memory = lzma_raw_decoder_memusage(filters);
    if (memory == UINT64_MAX) {
      error_ = fail_text("Invalid LZMA header: bad properties");
      return false;
    }
    if (memory > kZipDecoderMemoryLimit) {
      error_ = fail_text("LZMA data needs more memory than allowed");
      return false;
    }
    lzma_ret ret = lzma_raw_decoder(&strm_, filters);
    if (ret != LZMA_OK) {
      if (ret == LZMA_OPTIONS_ERROR) {
        error_ = fail_text("Invalid LZMA header: bad properties");
      } else {
        set_error(ret);
      }
      return false;
    }
    return true;
  }

  Kind kind_;
  PulledInput input_;
  std::uint64_t size_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  bool started_ = false;
  bool ended_ = false;
  std::optional<Error> error_;
};

class ZstdDecoder final : public ZipStreamDecoder {
 public:
  explicit ZstdDecoder(ZipRawSource source) : input_(std::move(source)) {}
  ~ZstdDecoder() override { ZSTD_freeDCtx(dctx_); }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (error_) return *error_;
    if (!dctx_) {
      dctx_ = ZSTD_createDCtx();
      if (!dctx_) return fail_text("Out of memory decoding Zstandard data");
      ZSTD_DCtx_setParameter(dctx_, ZSTD_d_windowLogMax, kZipZstdWindowLogMax);
    }
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    while (ob.pos == 0 && ob.size > 0) {
      if (!input_.fill(error_)) return *error_;
      if (input_.eof()) {
        if (frame_done_) return std::size_t{0};
        error_ = fail_text("Zstandard data ends early");
        return *error_;
      }
      ZSTD_inBuffer ib{input_.data(), input_.available(), 0};
      std::size_t ret = ZSTD_decompressStream(dctx_, &ob, &ib);
      input_.consume(ib.pos);
      if (ZSTD_isError(ret)) {
        if (ZSTD_getErrorCode(ret) == ZSTD_error_frameParameter_windowTooLarge) {
          error_ = fail_text("Zstandard data needs more memory than allowed");
        } else {
          error_ = fail("Invalid Zstandard data: {}", ZSTD_getErrorName(ret));
        }
        return *error_;
      }
      frame_done_ = ret == 0;
    }
    return ob.pos;
  }

 private:
  PulledInput input_;
  ZSTD_DCtx* dctx_ = nullptr;
  bool frame_done_ = false;  // the last frame begun has been decoded and flushed
  std::optional<Error> error_;
};

}  // namespace

std::unique_ptr<ZipStreamDecoder> make_zip_lzma_decoder(ZipRawSource source, std::uint64_t uncompressed_size) {
  return std::make_unique<LzmaFamilyDecoder>(LzmaFamilyDecoder::Kind::zip_lzma, std::move(source),
                                             uncompressed_size);
}

std::unique_ptr<ZipStreamDecoder> make_xz_decoder(ZipRawSource source) {
  return std::make_unique<LzmaFamilyDecoder>(LzmaFamilyDecoder::Kind::xz, std::move(source), 0);
}

std::unique_ptr<ZipStreamDecoder> make_zstd_decoder(ZipRawSource source) {
  return std::make_unique<ZstdDecoder>(std::move(source));
}

}  // namespace vm::packs
