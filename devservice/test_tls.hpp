#pragma once
// A self-signed certificate made at run time for the HTTPS servers of a test
// run (P-256 key, 30 days). The certificate is its own trust anchor: a client
// trusts the server only when it is given this file as a CA.
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "devservice/dev_service.hpp"

namespace vm::devservice {

// Writes cert.pem and key.pem into `dir`. `subject_alt_names` in OpenSSL's
// form: "DNS:localhost,IP:127.0.0.1".
Result<TlsFiles> make_test_certificate(const std::filesystem::path& dir,
                                       const std::string& subject_alt_names = "DNS:localhost,IP:127.0.0.1");

}  // namespace vm::devservice
