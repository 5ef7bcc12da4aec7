// SHA-256 against the standard's own examples (FIPS 180-4 / NIST CAVP), fed
// whole and in pieces that straddle the 64-byte blocks and the padding edge.
#include "tools/pack/write/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string hex_of(const unsigned char* digest) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 32; ++i) {
    text.push_back(digits[digest[i] >> 4]);
    text.push_back(digits[digest[i] & 15]);
  }
  return text;
}

std::string digest_in_pieces(const std::string& message, std::size_t piece) {
  sha256_state state;
  sha256_init(&state);
  for (std::size_t at = 0; at < message.size(); at += piece)
    sha256_update(&state, message.data() + at, std::min(piece, message.size() - at));
  unsigned char digest[32];
  sha256_final(&state, digest);
  return hex_of(digest);
}

// Both ways to compress a block: the processor's SHA instructions where it has
// them, and the portable code.
class Sha256Both : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    sha256_allow_instructions(GetParam());
  }
  void TearDown() override {
    sha256_allow_instructions(true);
  }
};

TEST_P(Sha256Both, KnownDigests) {
  struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.size());
    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(63), std::size_t(64),
                              std::size_t(65), std::size_t(1000), c.message.size() + 1})
      EXPECT_EQ(digest_in_pieces(c.message, piece), c.digest) << "pieces of " << piece;
  }
}

TEST_P(Sha256Both, PaddingEdges) {
  // Around 55/56 and 63/64 bytes the length field lands in the same or the
  // next block. Digests from Python's hashlib, bytes (7 i + 1) mod 256.
  const struct {
    std::size_t length;
    const char* digest;
  } cases[] = {
      {55, "16fa57a0a3423a715d594516339f36189d6b5f93754a9714fef202616a9fabfe"},
      {56, "c37b44e5f1b18554b36966f4f8e08bfbf3164c4b6c10374d12d89850892073c5"},
      {57, "12b234922502022f755ab8550a3d4e202ad39c81d961a4f59ec39d5fd83d15a7"},
      {63, "bbba992d2c85af960fb2987a1fd05e0aa82a3db3c740dd8982a9e273b75e36a3"},
      {64, "66bd4633ed6f71c4ecfa4763bf7ba1c8ec7612de9aa6c0578a7b675207c71e0b"},
      {65, "9f7dc47107b750a1f3d35db5d9547f24ef40da5b731b9540d4f43710a154f6c9"},
      {119, "a3ed307b730fa77c07531300c6e4a282330011d4d4caf6bb7b63ae05950f4b66"},
      {120, "8e3b15d9fea7472655aa069620b7f8c2e55ee1499f763200a7515fe826e99d20"},
      {128, "e462c130fef8c97e34f7dc3ff3ad2f8b3533ab849af21c10531552a2852387a4"},
  };
  for (const auto& c : cases) {
    std::string message;
    for (std::size_t i = 0; i < c.length; ++i) message.push_back(static_cast<char>(i * 7 + 1));
    for (std::size_t piece : {std::size_t(1), std::size_t(56), c.length + 1})
      EXPECT_EQ(digest_in_pieces(message, piece), c.digest)
          << c.length << " in pieces of " << piece;
  }
}

TEST(Sha256, InstructionsAgreeWithThePortableCode) {
  // Messages of every length around the block edges and a long one, in pieces
  // of varied sizes (several blocks at once go through the instructions).
  std::string message;
  std::uint32_t state = 1;
  for (std::size_t i = 0; i < 300000; ++i) {
    state = state * 1664525u + 1013904223u;
    message.push_back(static_cast<char>(state >> 24));
  }
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n < 300; ++n) lengths.push_back(n);
  lengths.push_back(message.size());
  for (std::size_t n : lengths) {
    const std::string part = message.substr(0, n);
    for (std::size_t piece : {std::size_t(1), std::size_t(100), std::size_t(4096)}) {
      sha256_allow_instructions(false);
      const std::string portable = digest_in_pieces(part, piece);
      sha256_allow_instructions(true);
      ASSERT_EQ(digest_in_pieces(part, piece), portable) << n << " bytes in pieces of " << piece;
    }
  }
  if (!sha256_uses_instructions()) GTEST_SKIP() << "the processor has no SHA instructions";
}

INSTANTIATE_TEST_SUITE_P(Ways, Sha256Both, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Instructions" : "Portable";
                         });

}  // namespace
