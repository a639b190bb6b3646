/*
 * Builds a self-signed P-256 certificate in memory and writes it and its private key out as two
 * PEM files. The key is generated first, then the fields, extensions and signature are added, and
 * only a finished certificate reaches the disk. A failed build therefore leaves no files behind.
 */
#include "devservice/test_tls.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace vm::devservice {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

bool add_extension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // The context names the certificate as both issuer and subject, so the value "hash" is computed
  // from its own public key, which must already be set.
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

Result<TlsFiles> make_test_certificate(const std::filesystem::path& dir, const std::string& subject_alt_names) {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return fail_text("cannot make a P-256 key");
  X509Ptr cert(X509_new());
  if (!cert) return fail_text("cannot make a certificate");
  unsigned char serial[8];
  if (RAND_bytes(serial, sizeof serial) != 1) return fail_text("no random serial");
  long serial_number = 1;
  for (unsigned char b : serial) serial_number = (serial_number << 7) ^ b;
  if (serial_number < 0) serial_number = -serial_number;
  // Version numbers count from zero: 2 means X.509 v3, which extensions need. Validity starts an
  // hour back to tolerate clocks that run behind.
  bool ok = X509_set_version(cert.get(), 2) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial_number) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr &&
            X509_set_pubkey(cert.get(), key.get()) == 1;
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The order matters: the issuer is a copy of the name, so it follows the CN entry, and the
  // signature covers all fields, so it comes last.
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                  -1, 0) == 1 &&
       X509_set_issuer_name(cert.get(), name) == 1 && add_extension(cert.get(), NID_subject_alt_name, subject_alt_names) &&
       add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") &&
       add_extension(cert.get(), NID_subject_key_identifier, "hash") &&
       X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  if (!ok) return fail_text("cannot build the test certificate");

  std::error_code ec;
  // The error code is not examined; an unusable folder shows up when the files are opened below.
  std::filesystem::create_directories(dir, ec);
  TlsFiles files{(dir / "cert.pem").string(), (dir / "key.pem").string()};
  BioPtr cert_out(BIO_new_file(files.cert_file.c_str(), "w"));
  BioPtr key_out(BIO_new_file(files.key_file.c_str(), "w"));
  if (!cert_out || !key_out) return fail("cannot write into {}", dir.string());
  if (PEM_write_bio_X509(cert_out.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return fail("cannot write the certificate into {}", dir.string());
  return files;
}

}  // namespace vm::devservice
