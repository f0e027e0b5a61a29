// Hand-written because the decoders at hand (OpenSSL's EVP_DecodeBlock) know
// neither the URL-safe alphabet nor unpadded input, and are lenient about
// padding where callers rely on trying the forms one after another.
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace orvo {

namespace {

using Table = std::array<int8_t, 256>;

Table makeTable(char c62, char c63) {
  Table t;
  t.fill(-1);
  const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int i = 0; i < 62; ++i) t[static_cast<unsigned char>(letters[i])] = static_cast<int8_t>(i);
  t[static_cast<unsigned char>(c62)] = 62;
  t[static_cast<unsigned char>(c63)] = 63;
  return t;
}

Error illegalAt(size_t pos) { return Error::Format("illegal base64 data at input byte {}", pos); }

}  // namespace

Result<std::string> DecodeBase64(std::string_view in, Base64Encoding enc) {
  static const Table kStd = makeTable('+', '/');
  static const Table kURL = makeTable('-', '_');
  const bool url = enc == Base64Encoding::URL || enc == Base64Encoding::RawURL;
  const bool padded = enc == Base64Encoding::Std || enc == Base64Encoding::URL;
  const Table& table = url ? kURL : kStd;

  size_t dataLen = in.size();
  if (padded) {
    if (in.size() % 4 != 0) return Fail(illegalAt(in.size() - in.size() % 4));
    // At most two "=" and only at the very end of the last group.
    if (dataLen > 0 && in[dataLen - 1] == '=') --dataLen;
    if (dataLen > 0 && in[dataLen - 1] == '=') --dataLen;
  }
  if (dataLen % 4 == 1) return Fail(illegalAt(dataLen));

  std::string out;
  out.reserve(dataLen / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < dataLen; ++i) {
    int8_t v = table[static_cast<unsigned char>(in[i])];
    if (v < 0) return Fail(illegalAt(i));
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace orvo
