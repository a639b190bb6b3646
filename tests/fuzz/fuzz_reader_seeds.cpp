// Writes the seed corpora of the reader targets: one folder per target, each
// emptied first, with small well-formed inputs and near misses.
// Usage: fuzz_reader_seeds JSON_DIR PING_DIR PRESENCE_DIR PATHS_DIR SIGNATURES_DIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "social/server_ping.hpp"

namespace fs = std::filesystem;

namespace {

// Whatever `dir` held before is deleted, so a rerun leaves no stale seeds. Files are named by
// position (seed0, seed1, ...) and opened in binary mode because some seeds hold NUL and 0xff
// bytes.
void write_seeds(const fs::path& dir, const std::vector<std::string>& seeds) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (std::size_t i = 0; i < seeds.size(); ++i)
    std::ofstream(dir / ("seed" + std::to_string(i)), std::ios::binary) << seeds[i];
}

const std::string kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// 128 hex digits, the text form of a 64-byte signature.
const std::string kSig(128, 'a');

// `path` is spliced in without JSON escaping, so it must hold no quote, backslash or control
// character.
std::string pack_file(const std::string& path, bool verify) {
  return R"({"id":"f1","pack_id":"p","path":")" + path + R"(","file_type":"mod","sha256":")" + kSha +
         R"(","size":4,"verify_always":)" + (verify ? "true" : "false") +
         R"(,"admin_optional":false,"requires_auth":false,"download_url":"http://127.0.0.1/f1"})";
}

// The one shard lists the same path as the second file, so the two sections agree on what the
// shard carries.
std::string manifest() {
  return R"({"id":"p","name":"Pack","description":null,"mc_version":"1.20.1","forge_version":"47.2.0",)"
         R"("java_version":17,"server_address":"127.0.0.1","server_port":25565,"main_class":"a.Main",)"
         R"("jvm_args":"[]","game_args":"[]","min_ram":2048,"rec_ram":4096,"is_active":true,"is_dev":false,)"
         R"("can_download":true,"files":[)" +
         pack_file("mods/a.jar", false) + "," + pack_file("assets/objects/9f/9f86", true) + "," +
         pack_file("config/x.cfg", false) +
         R"(],"asset_shards":[{"id":"s1","pack_id":"p","kind":"objects","path_prefix":"assets/objects/",)"
         R"("sha256":")" + kSha + R"(","size":10,"file_count":1,"files_fingerprint":")" + kSha +
         R"(","part_index":0,"part_count":1,"group_fingerprint":")" + kSha +
         R"(","file_paths":["assets/objects/9f/9f86"],"requires_auth":false,"download_url":"http://127.0.0.1/s1"}],)"
         R"("signature":")" + kSig + R"(","signature_v2":")" + kSig + R"(","asset_shards_signature":")" + kSig +
         R"(","asset_shards_signature_v2":")" + kSig + R"("})";
}

// The body is built first because its length goes in front of it. For "{}" the body is 00 02 7b
// 7d, so the frame is 04 00 02 7b 7d.
std::string status_answer(const std::string& text) {
  std::string body;
  vm::social::write_varint(body, 0);
  vm::social::write_varint(body, static_cast<std::uint32_t>(text.size()));
  body += text;
  std::string frame;
  vm::social::write_varint(frame, static_cast<std::uint32_t>(body.size()));
  return frame + body;
}

std::string presence_frame(std::uint32_t op, const std::string& payload) {
  std::string out;
  // Two 32-bit words, op then payload length, lowest byte first: op 1 with "{}" gives 01 00 00 00
  // 02 00 00 00 7b 7d.
  for (std::uint32_t v : {op, static_cast<std::uint32_t>(payload.size())})
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  return out + payload;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before any folder is touched, since each one named is emptied.
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s JSON_DIR PING_DIR PRESENCE_DIR PATHS_DIR SIGNATURES_DIR\n", argv[0]);
    return 2;
  }
  const std::string java =
      R"({"id":"java-17","version":17,"os":"linux","arch":"x64","files":[{"path":"bin/java","sha256":")" + kSha +
      R"(","size":4,"download_url":"http://127.0.0.1/j"}],"signature":")" + kSig + R"("})";
  // The second record is an array: its 11 values stand in the order of the first record's keys,
  // from id "q" to is_active false.
  const std::string list = R"([{"id":"p","name":"Pack","description":"d","mc_version":"1.20.1",)"
                           R"("forge_version":null,"java_version":17,"server_address":"h","server_port":25565,)"
                           R"("min_ram":1,"rec_ram":2,"is_active":true},["q","Q",null,"1",null,8,"h",1,1,2,false]])";
  // The fourth text is a flat map of strings, the shape of the sync cache. The fifth has escapes
  // and repeats key "a", which the KeepLast mode reads as "2".
  write_seeds(argv[1], {manifest(), java, list, R"({"mods/a.jar":"1","config/b":"2"})",
                        R"({"a\"b":"\u00e9", "a":"1","a":"2"})", R"([1,-2,3.5e10,true,null,{"k":[]}])"});
  const std::string status =
      R"({"version":{"name":"1.20.1","protocol":763},"players":{"max":100,"online":5},"description":{"text":"Hello"}})";
  // Two whole answers, one with bytes after the frame's end, and a bare five-byte VarInt with all
  // 32 bits set, a huge length with nothing behind it.
  write_seeds(argv[2], {status_answer(status), status_answer(R"({"description":"plain","players":{"online":1}})"),
                        status_answer("{}") + "trailing", std::string("\xff\xff\xff\xff\x0f", 5)});
  // The explicit length 4 keeps the NUL and the "x" after the closing brace; without it the string
  // would end at "{}".
  write_seeds(argv[3], {presence_frame(1, R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1}})"),
                        presence_frame(1, "{}"), presence_frame(0, std::string("{}\0x", 4))});
  // The target splits each seed at newlines, one path a line. The first seed puts a path beside
  // its own ".part" name, the second collects parent, drive, share and dot forms, and the third
  // has Java runtime paths.
  write_seeds(argv[4], {"mods/a.jar\nmods/a.jar.part\nassets/objects/ab/abcd\nconfig\\sub\\x.cfg",
                        "../x\nC:/x\n\\\\server\\share\nmods//a\n./a\n.manifest_hash\n.manifest_cache.json.tmp",
                        "bin/java\nlib/modules\nconf/security/java.policy"});
  // The first byte picks the target's branch: bit 0 set reads the rest as a manifest, otherwise
  // bit 1 set takes the next 32 bytes as a raw key. The 0 byte needs its explicit length, or the
  // string would be empty.
  write_seeds(argv[5], {"\x01" + manifest(), std::string("\x02") + std::string(32, '\x01') + kSig,
                        std::string("\x00", 1) + "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a" + kSig});
  return 0;
}
