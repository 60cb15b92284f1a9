/*
 * Turns configuration values into upper-case hexadecimal text and back under a 32-bit key, and
 * reads that key from the application profile. Encryption multiplies each byte of a value by one
 * of the key's bytes, and decryption divides by the same byte, rejecting any text that encryption
 * could not have produced. Both refuse a key that has a zero byte, since decryption divides by
 * each key byte.
 */
#include "config/IGEncryption.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/Profile.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool IsValidConfigurationKey(uint32_t key) {
  // Tests each of the four bytes from the low end; 0x01020304 passes, 0x01020004 fails.
  for (int shift = 0; shift < 32; shift += 8) {
    if (((key >> shift) & 0xFF) == 0) return false;
  }
  return true;
}

bool EncryptConfigValue(GString& value, uint32_t key) {
  if (!IsValidConfigurationKey(key)) return false;
  const uint64_t k0 = key & 0xFF, k1 = (key >> 8) & 0xFF, k2 = (key >> 16) & 0xFF, k3 = key >> 24;
  const auto* plain = reinterpret_cast<const unsigned char*>(value.Buffer());
  const size_t length = std::strlen(value.Buffer());
  // Rounds up to whole 4-byte words: a 5-byte value takes 2 words and so 32 hex digits. An empty
  // value gives 0 words and stays empty. The length comes from strlen, so a value ends at its
  // first zero byte.
  const size_t words = (length + 3) / 4;
  static const char kDigits[] = "0123456789ABCDEF";
  std::unique_ptr<char[]> text(new (std::nothrow) char[words * 16 + 1]);
  if (!text) return false;
  char* out = text.get();
  for (size_t w = 0; w < words; ++w) {
    uint64_t b[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 4 && w * 4 + i < length; ++i) b[i] = plain[w * 4 + i];
    // Each product is at most 255 * 255 = 65025, so it fits its 16-bit field. With every key byte
    // 2, "A" (0x41) gives 0x82 in the low field and zeros elsewhere, which is written as
    // "8200000000000000".
    const uint64_t number = (b[3] * k2) << 48 | (b[2] * k1) << 32 | (b[1] * k0) << 16 | (b[0] * k3);
    for (int byte = 0; byte < 8; ++byte) {
      // The number is written low byte first, two digits per byte.
      const unsigned v = static_cast<unsigned>(number >> (8 * byte)) & 0xFF;
      *out++ = kDigits[v >> 4];
      *out++ = kDigits[v & 0xF];
    }
  }
  *out = 0;
  value = text.get();
  return true;
}

bool DecryptConfigValue(GString& value, uint32_t key) {
  if (!IsValidConfigurationKey(key)) return false;
  const uint64_t keyBytes[4] = {key & 0xFF, (key >> 8) & 0xFF, (key >> 16) & 0xFF, key >> 24};
  // Field f of the 64-bit number (bits 16f..16f+15) holds byte w[f] times this key byte.
  const uint64_t divisorOf[4] = {keyBytes[3], keyBytes[0], keyBytes[1], keyBytes[2]};
  const char* text = value.Buffer();
  const size_t length = std::strlen(text);
  // Each word is exactly 16 hex digits, so any other length cannot be an encryption.
  if (length % 16 != 0) return false;
  const size_t words = length / 16;
  std::unique_ptr<char[]> plain(new (std::nothrow) char[words * 4 + 1]);
  if (!plain) return false;
  for (size_t w = 0; w < words; ++w) {
    uint64_t number = 0;
    for (int byte = 0; byte < 8; ++byte) {
      const int high = HexDigit(text[w * 16 + byte * 2]);
      const int low = HexDigit(text[w * 16 + byte * 2 + 1]);
      if (high < 0 || low < 0) return false;
      // Rebuilds the number low byte first, the reverse of the order used when writing.
      number |= static_cast<uint64_t>(high << 4 | low) << (8 * byte);
    }
    for (int f = 0; f < 4; ++f) {
      const uint64_t product = (number >> (16 * f)) & 0xFFFF;
      // A product that is not an exact multiple of its key byte, or whose quotient exceeds one
      // byte, could not have come from encryption.
      if (product % divisorOf[f] != 0 || product / divisorOf[f] > 0xFF) return false;
      plain[w * 4 + f] = static_cast<char>(product / divisorOf[f]);
    }
  }
  // Encryption zero-fills only the last word, and never all of it: a zero
  // byte before that, or a word of zeros, is no value's encryption (a plain
  // "0000000000000000" would otherwise read as nothing).
  size_t used = 0;
  while (used < words * 4 && plain[used] != 0) ++used;
  if ((used + 3) / 4 != words) return false;
  for (size_t i = used; i < words * 4; ++i) {
    if (plain[i] != 0) return false;
  }
  // Terminates after the padding; the zeros already checked above end the text at used.
  plain[words * 4] = 0;
  value = plain.get();
  return true;
}

// The buffer holds 64 bytes, so a longer profile entry is cut short by the profile call.
uint32_t ReadConfigurationKey(const char* profilePath) {
  char buffer[64];
  platform::GetPrivateProfileString("Configuration", "EncryptionKey", "", buffer, sizeof buffer,
                                    profilePath != nullptr ? profilePath : "");
  const char* p = buffer;
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  // An empty entry, or a bare "0x", falls back to the default key.
  if (*p == 0) return kDefaultConfigurationKey;
  uint64_t key = 0;
  for (; *p != 0; ++p) {
    const int digit = base == 16 ? HexDigit(*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
    if (digit < 0) return kDefaultConfigurationKey;
    key = key * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Checked after each digit so that an overlong number cannot wrap before it is refused.
    if (key > 0xFFFFFFFFu) return kDefaultConfigurationKey;
  }
  // "256" is 0x100, whose low byte is zero, so it yields the default key.
  return IsValidConfigurationKey(static_cast<uint32_t>(key)) ? static_cast<uint32_t>(key) : kDefaultConfigurationKey;
}
