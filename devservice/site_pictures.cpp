/*
 * Looks a site path up in a fixed table and answers with the PNG that the table names in the media
 * directory; the caller decides what an unlisted path gets.
 */
#include "devservice/site_pictures.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace vm::devservice {
namespace {

// Site path -> file of devservice/media.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPictures{{
    {"/media/cases/starter.png", "starter.png"},
    {"/media/news/spring-update.png", "spring-update.png"},
    {"/media/rewards/coin.png", "coin.png"},
    {"/media/rewards/backpack.png", "backpack.png"},
    {"/media/skins/guardian.png", "guardian-skin.png"},
    {"/media/skins/sunfletch.png", "sunfletch-skin.png"},
}};

}  // namespace

std::optional<Reply> site_picture(std::string_view path) {
  for (const auto& [site_path, file] : kPictures) {
    if (site_path != path) continue;
    // Read anew for each request, so a replaced picture shows without a restart.
    std::ifstream in(std::filesystem::path(VM_DEVSERVICE_MEDIA_DIR) / file, std::ios::binary);
    // A listed picture that cannot be opened is a 500, which keeps it apart from the empty result
    // for an unlisted path.
    if (!in) return Reply::detail(500, "picture missing");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Reply reply = Reply::text(200, "image/png", std::move(bytes));
    reply.headers.push_back({"Cache-Control", "max-age=3600"});
    return reply;
  }
  return std::nullopt;
}

}  // namespace vm::devservice
