// The policy sources generated for the inline scripts of embedded documents:
// each script written "<script>" once, by its SHA-256, from HTML files only.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/embedded_assets.hpp"

namespace vm {
namespace {

TEST(EmbedScripts, EveryInlineScriptOfTheDocumentsOnceByItsHash) {
  std::vector<std::string> sources;
  for (std::string_view source : app::embedded_inline_script_sources()) sources.emplace_back(source);
  // The empty script, "window.a = 1;" (in both documents) and the UTF-8 one;
  // not the script with a file, the module, the unclosed one, nor the script file.
  const std::vector<std::string> expected = {
      "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='",
      "'sha256-ShPZs6SyOIfeOg7tsGkUC0BIIQiM/4HlSLumBwNEK6k='",
      "'sha256-fUXMbXofz0htN1TT779ZqCMr0jaeC9RdD4DdI3Q2laA='",
  };
  EXPECT_EQ(sources, expected);
}

}  // namespace
}  // namespace vm
