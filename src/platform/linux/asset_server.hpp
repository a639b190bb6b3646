#pragma once
// Serving the embedded page files: request path -> table key, the fallback to
// the entry document, Brotli decoding and the content type.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/shell_config.hpp"

namespace vm::platform::linux_shell {

struct AssetReply {
  std::string key;  // the table entry that answered
  std::string mime_type;
  std::string body;  // decoded bytes
  // Sent with every HTML document (the entry document and any other page).
  std::optional<std::string> content_security_policy;
};

// "/" followed by the path's non-empty parts joined with "/". The path is the
// request's raw path; percent escapes are decoded first (a malformed escape or
// an escaped NUL leaves no usable path, which yields "/").
std::string asset_key(std::string_view raw_path);

// The first table entry among key(p), key(p + ".html"), key(p + "/index.html"),
// then the entry document; null only when the entry document itself is absent.
const EmbeddedAsset* resolve_asset(const AssetLookup& lookup, std::string_view raw_path,
                                   std::string_view entry_document);

// Resolves and decodes; an error when nothing (not even the entry document)
// is in the table or the stored stream is corrupt.
Result<AssetReply> serve_asset(const ShellConfig& config, std::string_view raw_path);

// An HTML document with its policy as the first element of its head, for a
// document handed to the webview without response headers. Null when the
// document has no head tag to put it in.
std::optional<std::string> with_policy_element(std::string_view html, std::string_view policy);

// Content type by the key's file extension; "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view key);

}  // namespace vm::platform::linux_shell
