// Our SHA-256 against the known vectors and against sha256sum on sizes around the block and
// padding boundaries.
#include "cli/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tools.h"

namespace {

// Hashes the text's own bytes without copying them. The length comes from size(), so no
// terminating zero is hashed and "" becomes an empty span.
std::string HexOf(const std::string& text) {
  return Sha256Hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                 text.size()));
}

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(HexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, AgreesWithSha256sum) {
  if (!HaveTool("sha256sum")) GTEST_SKIP() << "sha256sum missing";
  TempDir dir;
  // 55 bytes is the most that fits one block with its padding: 55 + 1 marker byte + 8 length bytes
  // = 64. 56 spills into a second block; 119 and 120 do the same one block later.
  for (size_t size : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u, 368640u}) {
    std::vector<std::uint8_t> bytes(size);
    // i * 7 alone would repeat every 256 bytes; the shift adds one more every 32 bytes, so blocks
    // four apart differ too.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 5));
    const std::string file = dir.file("data");
    ASSERT_TRUE(WriteFileBytes(file, bytes));
    const RunResult r = RunProgram({"sha256sum", file});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 64), Sha256Hex(bytes)) << size;
  }
}

}  // namespace
