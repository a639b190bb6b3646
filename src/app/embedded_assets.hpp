#pragma once
// The embedded page files: generated at build time by vm_embed_assets (the
// page's build output, or a test fixture when the page is not built) into
// the library vm_assets.
#include <span>
#include <string_view>

#include "platform/shell_config.hpp"

namespace vm::app {

// The entry for a key ("/index.html"), through the perfect-hash index; null when absent.
const platform::EmbeddedAsset* find_embedded_asset(std::string_view key);

// Every entry, in index order.
std::span<const platform::EmbeddedAsset> all_embedded_assets();

// The security-policy sources ("'sha256-…'") of the embedded documents'
// inline scripts, hashed when the page was embedded.
std::span<const std::string_view> embedded_inline_script_sources();

}  // namespace vm::app
