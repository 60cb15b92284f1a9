/*
 * Encodes a text under a password and decodes it again. The key is the MD5 digest of the password;
 * the current form puts the first four bytes of the text's own MD5 before the text, RC4-encrypts
 * the whole, and writes it as upper-case hex after kPasswordTextTag2. Decoding also accepts the
 * kPasswordTextTag form, which has no check bytes; there, a wrong password is recognised only by
 * control characters in the result. Key material and cipher state are zeroed after use.
 */
#include "config/PasswordText.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Only this many bytes of the text's digest are stored and compared.
constexpr size_t kCheckBytes = 4;

bool Md5(const void* data, size_t size, unsigned char digest[16]) {
  unsigned int length = 0;
  // Fails unless the library reports success and a 16-byte digest.
  return EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr) == 1 && length == 16;
}

// RC4 with a 128-bit key; the same call encrypts and decrypts.
void Rc4(const unsigned char key[16], std::string& data) {
  // Key scheduling; the key is 16 bytes, so key[i % 16] repeats it across the 256 steps.
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % 16]) & 0xFF;
    std::swap(s[i], s[j]);
  }
  int i = 0, j = 0;
  for (char& c : data) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    c = static_cast<char>(static_cast<unsigned char>(c) ^ s[(s[i] + s[j]) & 0xFF]);
  }
  // Clears the cipher state so it does not stay on the stack.
  std::memset(s, 0, sizeof s);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The password is hashed as a C string, so any bytes after a zero byte are not part of the key.
bool KeyOf(const char* password, unsigned char key[16]) {
  return Md5(password, std::strlen(password), key);
}

const char* kServiceError = "MD5 is not available from the cryptography library.";

}  // namespace

bool IsPasswordEncodedText(const char* text) {
  return text != nullptr &&
         (std::strncmp(text, kPasswordTextTag2, std::strlen(kPasswordTextTag2)) == 0 ||
          std::strncmp(text, kPasswordTextTag, std::strlen(kPasswordTextTag)) == 0);
}

GError EncodeTextWithPassword(const char* text, const char* password, GString& result) {
  // An empty or null password is refused rather than hashed.
  if (password == nullptr || *password == 0) return GError::FromText("An empty password cannot encode a text.");
  if (text == nullptr) text = "";
  unsigned char key[16], check[16];
  if (!KeyOf(password, key) || !Md5(text, std::strlen(text), check)) return GError::FromText(kServiceError);
  // For "ab" the data is 4 check bytes plus 2 text bytes, which becomes 12 hex digits after the
  // tag.
  std::string data(reinterpret_cast<const char*>(check), kCheckBytes);
  data += text;
  Rc4(key, data);
  std::memset(key, 0, sizeof key);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out(kPasswordTextTag2);
  for (unsigned char c : data) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  result = out.c_str();
  return GError();
}

GError DecodeTextWithPassword(const char* text, const char* password, GString& result) {
  if (password == nullptr || *password == 0) return GError::FromText("An empty password cannot decode a text.");
  if (text == nullptr) text = "";
  bool checked;
  const char* digits;
  // kPasswordTextTag2 is tested first, so a text that starts with both tags is read in the checked
  // form.
  if (std::strncmp(text, kPasswordTextTag2, std::strlen(kPasswordTextTag2)) == 0) {
    checked = true;
    digits = text + std::strlen(kPasswordTextTag2);
  } else if (std::strncmp(text, kPasswordTextTag, std::strlen(kPasswordTextTag)) == 0) {
    checked = false;
    digits = text + std::strlen(kPasswordTextTag);
  } else {
    return GError::FromText("The text is not encoded with a password.");
  }
  // Line breaks the editor may have put into a long run of digits are skipped.
  std::string data;
  int high = -1;
  for (const char* p = digits; *p != 0; ++p) {
    // Whitespace anywhere in the digits is skipped, so wrapped text still decodes.
    if (*p == '\r' || *p == '\n' || *p == ' ' || *p == '\t') continue;
    const int d = HexDigit(*p);
    if (d < 0) return GError::FromText("The encoded text is damaged.");
    if (high < 0) {
      high = d;
    } else {
      data += static_cast<char>(high << 4 | d);
      high = -1;
    }
  }
  // An odd number of digits leaves a half byte, and a checked text shorter than its check bytes
  // cannot be whole.
  if (high >= 0 || (checked && data.size() < kCheckBytes)) return GError::FromText("The encoded text is damaged.");
  unsigned char key[16];
  if (!KeyOf(password, key)) return GError::FromText(kServiceError);
  Rc4(key, data);
  std::memset(key, 0, sizeof key);
  std::string plain = checked ? data.substr(kCheckBytes) : data;
  // A zero byte could not be returned through the C-string result, so it counts as a wrong
  // password.
  bool valid = plain.find('\0') == std::string::npos;
  if (checked) {
    unsigned char check[16];
    if (!Md5(plain.data(), plain.size(), check)) return GError::FromText(kServiceError);
    valid = valid && std::memcmp(check, data.data(), kCheckBytes) == 0;
  } else {
    for (unsigned char c : plain) {
      // Without check bytes, any control character other than tab, CR and LF is taken as the sign
      // of a wrong password.
      if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') valid = false;
    }
  }
  // Once deciphering has begun, a wrong password and damaged digits cannot be told apart, so both
  // give this one message.
  if (!valid) return GError::FromText(kTextWrongPassword);
  result = plain.c_str();
  return GError();
}
