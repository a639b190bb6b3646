/*
 * Checks hashing and Ed25519 signing against known values, and then against each other: one-shot,
 * streamed and file hashes must agree, and a signature must verify only with its own key, message
 * and bytes. Inputs of the wrong length must be refused.
 */
#include "core/crypto.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vm {
namespace {

// Dereferences the decoded result without a check, so only valid hex text may be passed.
Bytes hex(std::string_view h) { return *hex_decode(h); }

TEST(Sha256, KnownDigestsAndStreaming) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  // Splitting the input must not change the digest: "a" and then "bc" hash like "abc".
  h.update("a");
  h.update(std::string_view("bc"));
  EXPECT_EQ(h.final_hex(), sha256_hex("abc"));
  h.update("abc");  // starts over after final
  EXPECT_EQ(h.final_hex(), sha256_hex("abc"));
}

TEST(Sha256, FileAcrossChunks) {
  test::TempDir dir;
  // 2 * 1048576 + 17 = 2097169 bytes. The odd length makes the last read a short one for any
  // buffer of even size, and its 17 or more bytes must be counted.
  std::string content((1 << 20) * 2 + 17, 'x');
  auto file = dir.write("big.bin", content);
  auto d = sha256_file(file);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->size, content.size());
  EXPECT_EQ(d->hex, sha256_hex(content));

  auto missing = sha256_file(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
}

TEST(Ed25519, Rfc8032VectorOne) {
  auto seed = hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  auto pub = hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto sig = hex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
      "24655141438e7a100b");
  auto derived = ed25519_public_from_private(seed);
  ASSERT_TRUE(derived);
  EXPECT_EQ(Bytes(derived->begin(), derived->end()), pub);
  // Ed25519 signatures are deterministic, so the one made here for the empty message can be
  // compared byte for byte.
  auto made = ed25519_sign(seed, {});
  ASSERT_TRUE(made);
  EXPECT_EQ(Bytes(made->begin(), made->end()), sig);
  EXPECT_TRUE(ed25519_verify(pub, {}, sig));
}

TEST(Ed25519, GeneratedKeySignsAndVerifies) {
  auto pair = ed25519_generate();
  ASSERT_TRUE(pair);
  const Bytes msg = {'h', 'i'};
  auto sig = ed25519_sign(pair->private_key, msg);
  ASSERT_TRUE(sig);
  EXPECT_TRUE(ed25519_verify(pair->public_key, msg, *sig));

  auto tampered = *sig;
  // Flips a single bit, the smallest change that must break the signature.
  tampered[10] ^= 1;
  EXPECT_FALSE(ed25519_verify(pair->public_key, msg, tampered));
  EXPECT_FALSE(ed25519_verify(pair->public_key, Bytes{'h', 'o'}, *sig));
  // Keys and seeds have 32 bytes and signatures 64. One byte too few, or half a seed, gives a
  // plain failure.
  EXPECT_FALSE(ed25519_verify(Bytes(31, 0), msg, *sig));
  EXPECT_FALSE(ed25519_verify(pair->public_key, msg, Bytes(63, 0)));
  EXPECT_FALSE(ed25519_sign(Bytes(16, 0), msg));
}

}  // namespace
}  // namespace vm
