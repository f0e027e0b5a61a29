/*
 * Tests the encrypted container format on its own, with fixed 32-byte keys. encryptBlob seals text
 * behind a header and a per-write nonce, and decryptBlob must return the text or a typed Error.
 * The cases pin the layout by its byte counts, separate format errors from authentication
 * failures, and require an exact key size.
 */
#include "storage/blob.h"

#include <gtest/gtest.h>

#include "storage/storage.h"

namespace orvo::storage {
namespace {

// Two keys that differ, so decrypting with the wrong key can be checked.
const std::string kKey(32, '\x42');
const std::string kOtherKey(32, '\x43');
const std::string kText = "{\n  \"mode\": \"tun\"\n}";

// On failure it records the error and returns "", so later checks fail rather than crash.
std::string sealed(std::string_view text = kText) {
  auto blob = encryptBlob(kKey, text);
  EXPECT_TRUE(blob) << blob.error().message();
  return blob.value_or("");
}

TEST(ContainerFormat, FreshNonceForEveryWriteSameLengthSameText) {
  std::string a = sealed(), b = sealed();
  EXPECT_NE(a, b);
  // The overhead is 33 bytes: the 5-byte header ("ORVO" plus a version byte), a 12-byte nonce and
  // 16 more. The 19-character kText therefore seals to 52 bytes.
  ASSERT_EQ(a.size(), kText.size() + 33);
  ASSERT_EQ(b.size(), a.size());
  EXPECT_EQ(a.substr(0, 5), std::string("ORVO\x01", 5));
  // Bytes 5 to 16 are the nonce, and two writes of the same text must not share it.
  EXPECT_NE(a.substr(5, 12), b.substr(5, 12)) << "nonce reused";
  EXPECT_EQ(decryptBlob(kKey, a).value_or("?"), kText);
  EXPECT_EQ(decryptBlob(kKey, b).value_or("?"), kText);
  // Empty text round-trips to "".
  EXPECT_EQ(decryptBlob(kKey, sealed("")).value_or("?"), "");
}

TEST(ContainerFormat, HeaderAndLengthErrors) {
  std::string good = sealed();
  struct Case {
    const char* name;
    std::string blob;
    const Error& want;
    std::string wantText;
  } cases[] = {
      {"16 bytes", good.substr(0, 16), ErrInvalidFormat(), "storage: invalid encrypted file format"},
      {"empty", "", ErrInvalidFormat(), "storage: invalid encrypted file format"},
      {"17 bytes: header only", good.substr(0, 17), ErrAuthentication(),
       "storage: message authentication failed"},
      {"32 bytes: shorter than the tag", good.substr(0, 32), ErrAuthentication(),
       "storage: message authentication failed"},
      {"lower-case magic", "orvo" + good.substr(4), ErrInvalidFormat(),
       "storage: invalid encrypted file format"},
      {"version 2", good.substr(0, 4) + '\x02' + good.substr(5), ErrInvalidFormat(),
       "storage: invalid encrypted file format: version 2"},
      {"version 0", good.substr(0, 4) + '\x00' + good.substr(5), ErrInvalidFormat(),
       "storage: invalid encrypted file format: version 0"},
      {"version 255", good.substr(0, 4) + '\xff' + good.substr(5), ErrInvalidFormat(),
       "storage: invalid encrypted file format: version 255"},
      {"truncated by one byte", good.substr(0, good.size() - 1), ErrAuthentication(),
       "storage: message authentication failed"},
      {"one byte appended", good + "x", ErrAuthentication(), "storage: message authentication failed"},
  };
  // Anything under 17 bytes (header plus nonce) is a format error. From 17 bytes on, a blob that
  // does not verify fails authentication, and a version error names the version number.
  for (const auto& c : cases) {
    auto r = decryptBlob(kKey, c.blob);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().Is(c.want)) << c.name << ": " << r.error().message();
    EXPECT_EQ(r.error().message(), c.wantText) << c.name;
  }
}

TEST(ContainerFormat, AnyFlippedByteFromOffset5FailsAuthentication) {
  std::string good = sealed();
  // Flipping the low bit of any byte after the header, whether nonce or sealed text, must fail
  // authentication.
  for (size_t i = 5; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    auto r = decryptBlob(kKey, bad);
    ASSERT_FALSE(r) << "offset " << i;
    EXPECT_TRUE(r.error().Is(ErrAuthentication())) << "offset " << i << ": " << r.error().message();
  }
}

TEST(ContainerFormat, ForeignKeyAndBadKeySizes) {
  auto foreign = decryptBlob(kOtherKey, sealed());
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().Is(ErrAuthentication()));

  // Keys must be exactly 32 bytes. Both directions refuse the other sizes, and decrypt refuses
  // even a good blob.
  for (size_t size : {0u, 16u, 31u, 33u}) {
    std::string key(size, 'k');
    auto e = encryptBlob(key, kText);
    ASSERT_FALSE(e) << size;
    EXPECT_TRUE(e.error().Is(ErrInvalidKeySize())) << size;
    auto d = decryptBlob(key, sealed());
    ASSERT_FALSE(d) << size;
    EXPECT_TRUE(d.error().Is(ErrInvalidKeySize())) << size;
  }
}

}  // namespace
}  // namespace orvo::storage
