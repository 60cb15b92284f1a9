/*
 * Tests the reversible encryption of configuration values, how the key is read from the
 * application profile, how the relay password is read in both stored forms, and the
 * password-protected text format. Rc4WithPassword and Hex rebuild that text format independently,
 * using OpenSSL's MD5 and a hand-written RC4, so encoded output can be checked byte for byte
 * instead of only by decoding it back.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <utility>

#include "config/ConfigProfile.h"
#include "config/IGEncryption.h"
#include "config/PasswordText.h"
#include "tests/config/ConfigTestHelpers.h"

namespace {

// Same key the profile uses when no other is configured.
constexpr uint32_t kKey = kDefaultConfigurationKey;

TEST(ConfigEncryption, AbcIsOnePaddedWordOfSixteenDigits) {
  // a*k3 = 0x61*0x3B = 0x165B, b*k0 = 0x62*0x6D = 0x29BA, c*k1 = 0x63*0x14 = 0x07BC,
  // pad*k2 = 0: the number 0x000007BC29BA165B stored little-endian.
  GString value = "abc";
  ASSERT_TRUE(EncryptConfigValue(value, kKey));
  EXPECT_STREQ(value, "5B16BA29BC070000");
  ASSERT_TRUE(DecryptConfigValue(value, kKey));
  EXPECT_STREQ(value, "abc");

  // An empty value stays empty under both operations and both report success.
  GString empty;
  EXPECT_TRUE(EncryptConfigValue(empty, kKey));
  EXPECT_STREQ(empty, "");
  EXPECT_TRUE(DecryptConfigValue(empty, kKey));
  EXPECT_STREQ(empty, "");
}

// Bytes 1 to 255 are used because a NUL would end the string. Lengths run 1 to 12 one by one, then
// step 37. Each started group of four bytes becomes 16 hex digits: length 5 gives (5 + 3) / 4 = 2
// groups, so 32 digits.
TEST(ConfigEncryption, EveryByteAndLengthRoundTrips) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  for (size_t length = 1; length <= all.size(); length += (length < 12 ? 1 : 37)) {
    const std::string plain = all.substr(all.size() - length);
    GString value(plain.c_str());
    ASSERT_TRUE(EncryptConfigValue(value, kKey));
    EXPECT_EQ(value.Length(), static_cast<int32_t>((length + 3) / 4 * 16)) << length;
    ASSERT_TRUE(DecryptConfigValue(value, kKey));
    EXPECT_EQ(std::string(value.Buffer()), plain) << length;
  }
}

// Wrong length, non-hex digits, products that do not divide, and zero groups must all fail.
TEST(ConfigEncryption, DamagedTextFailsAndStaysAsItWas) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"5B16BA29BC070001", "the top product 0x0100 is no multiple of k2 0x27"},
      {"5C16BA29BC070000", "w0*k3 0x165C is no multiple of 0x3B"},
      {"5B16BA29BC07000", "15 digits"},
      {"5B16BA29BC0700005B16BA29BC0700", "30 digits"},
      {"5B16BA29BC07000G", "not a hex digit"},
      {"2445BA29BC070000", "0x4524 = 300 * 0x3B is a multiple, but 300 is no byte"},
      {"0000000000000000", "a word of zeros is no value's encryption"},
      {"5B16BA29BC0700000000000000000000", "abc followed by a word of zeros"},
      {"00000000000000005B16BA29BC070000", "a zero word before the value"},
      {"0000BA2900000000", "a zero byte before the value's last byte"},
  };
  for (const auto& c : cases) {
    GString value = c.text;
    EXPECT_FALSE(DecryptConfigValue(value, kKey)) << c.why;
    // A failed decryption leaves the text exactly as it was.
    EXPECT_STREQ(value, c.text) << c.why;
  }
  // Lowercase hex digits decode the same as uppercase.
  GString lower = "5b16ba29bc070000";
  EXPECT_TRUE(DecryptConfigValue(lower, kKey));
  EXPECT_STREQ(lower, "abc");
}

// The key is EncryptionKey under [Configuration], in hex with 0x or in decimal: 287454020 equals
// 0x11223344. An empty line, a value above 32 bits, text that is not a number, a key with a zero
// byte, or a missing file all give the default.
TEST(ConfigEncryption, KeyComesFromTheApplicationProfile) {
  configtest::TempFolder folder;
  const std::string ini = folder / "default.ini";
  const struct {
    const char* line;
    uint32_t key;
  } cases[] = {
      {"", kDefaultConfigurationKey},
      {"EncryptionKey=0x11223344", 0x11223344},
      {"EncryptionKey=287454020", 0x11223344},
      {"EncryptionKey=0x00112233", kDefaultConfigurationKey},  // a zero byte cannot divide
      {"EncryptionKey=0x1FFFFFFFF", kDefaultConfigurationKey},
      {"EncryptionKey=twelve", kDefaultConfigurationKey},
  };
  for (const auto& c : cases) {
    configtest::WriteFile(ini, std::string("[Configuration]\n") + c.line + "\n");
    EXPECT_EQ(ReadConfigurationKey(ini.c_str()), c.key) << c.line;
  }
  EXPECT_EQ(ReadConfigurationKey((folder / "missing.ini").c_str()), kDefaultConfigurationKey);

  GString value = "abc";
  // A key with a zero byte is refused outright and the value is left untouched.
  EXPECT_FALSE(EncryptConfigValue(value, 0x3B27006D));
  EXPECT_STREQ(value, "abc");
  ASSERT_TRUE(EncryptConfigValue(value, 0x11223344));
  GString other = value;
  // Text encrypted under one key must not decode to the same plain text under another.
  EXPECT_FALSE(DecryptConfigValue(other, kKey) && GString("abc") == other.Buffer());
}

// The relay password is the one password the file holds as typed, and files
// in that form exist: it is written encrypted and read in either form, a
// value that does not decode as an encryption being the password itself.
TEST(ConfigEncryption, RelayPasswordReadsInBothFormsAndIsWrittenEncrypted) {
  // Reference encryption under the default key, returned as a std::string so it can fill the
  // table.
  const auto encrypted = [](const char* plain) {
    GString value = plain;
    EXPECT_TRUE(EncryptConfigValue(value, kKey));
    return std::string(value.Buffer());
  };
  const struct {
    std::string stored;
    const char* password;
  } cases[] = {
      {encrypted("relay-pw"), "relay-pw"},
      {encrypted("0000000000000000"), "0000000000000000"},
      {"relay-pw", "relay-pw"},
      {"0000000000000000", "0000000000000000"},
      {"00000000000000000000000000000000", "00000000000000000000000000000000"},
      {"5B16BA29BC0700000000000000000000", "5B16BA29BC0700000000000000000000"},
      {"5B16BA29BC07000", "5B16BA29BC07000"},
      {"", ""},
  };
  // The fixture ends with the relay password, "relay-pw" encrypted.
  std::string head = configtest::Bytes(kConfig50Rows);
  // The fixture's final string is cut off so each case can append its own stored form of the relay
  // password.
  const std::string last = configtest::Str(encrypted("relay-pw"));
  ASSERT_EQ(head.substr(head.size() - last.size()), last);
  head.resize(head.size() - last.size());

  for (const auto& c : cases) {
    configtest::TempFolder folder;
    const std::string path = folder / "Orbel.cfg";
    configtest::WriteFile(path, head + configtest::Str(c.stored));
    ConfigProfile profile(folder.Path().c_str());
    ASSERT_TRUE(profile.Load(path.c_str())) << profile.LoadError().Buffer();
    EXPECT_STREQ(profile.ProxySettings().relayPassword, c.password) << c.stored;

    GString error;
    ASSERT_TRUE(profile.Save(path.c_str(), error)) << error.Buffer();
    const std::string written = configtest::ReadFile(path);
    EXPECT_EQ(written.substr(0, head.size()), head);
    // Whatever form was read, saving writes it encrypted; only an empty password is written as an
    // empty string.
    EXPECT_EQ(written.substr(head.size()), configtest::Str(*c.password != 0 ? encrypted(c.password) : ""))
        << c.stored;

    // A second load of the saved file gives back the same password, closing the round trip.
    ConfigProfile again(folder.Path().c_str());
    ASSERT_TRUE(again.Load(path.c_str())) << again.LoadError().Buffer();
    EXPECT_STREQ(again.ProxySettings().relayPassword, c.password) << c.stored;
  }
}

// The editor's password text: MD5 of the password as the RC4 key.
std::string Rc4WithPassword(const std::string& password, std::string data) {
  // The 16-byte MD5 digest of the password is the RC4 key.
  unsigned char key[16];
  unsigned int length = 0;
  EVP_Digest(password.data(), password.size(), key, &length, EVP_md5(), nullptr);
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  // RC4 key schedule: the key bytes repeat every 16 across the 256-entry permutation.
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % 16]) & 0xFF;
    std::swap(s[i], s[j]);
  }
  // RC4 output loop: each data byte is XORed with the next keystream byte, so the same call both
  // encrypts and decrypts.
  for (size_t n = 0, i = 0, j = 0; n < data.size(); ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    data[n] = static_cast<char>(data[n] ^ s[(s[i] + s[j]) & 0xFF]);
  }
  return data;
}

// Two uppercase hex digits per byte, high nibble first.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

// The encoded form is the new tag followed by hex digits of RC4 over a 4-byte check and the text;
// the test strips the check with substr(4) and compares the rest with the input.
TEST(PasswordText, EncodesWithTheNewTagAndDecodesBack) {
  const char* text = "Meeting at 10:00\r\nBring the keys.";
  GString encoded;
  ASSERT_FALSE(EncodeTextWithPassword(text, "s3cret", encoded).IsError());
  ASSERT_TRUE(encoded.StartsWith(kPasswordTextTag2));
  EXPECT_TRUE(IsPasswordEncodedText(encoded));
  // After the tag: the RC4 stream over a 4-byte check and the text.
  const std::string digits = encoded.Buffer() + std::string(kPasswordTextTag2).size();
  const std::string plain = Rc4WithPassword("s3cret", configtest::FromHex(digits.c_str()));
  EXPECT_EQ(plain.substr(4), text);

  GString decoded;
  ASSERT_FALSE(DecodeTextWithPassword(encoded, "s3cret", decoded).IsError());
  EXPECT_STREQ(decoded, text);

  GString untouched = "before";
  // A wrong password returns the wrong-password error and leaves the output string as it was.
  GError wrong = DecodeTextWithPassword(encoded, "S3cret", untouched);
  EXPECT_STREQ(wrong.Text(), kTextWrongPassword);
  EXPECT_STREQ(untouched, "before");
}

// Builds text with the old tag by hand, with no check bytes. Decoding with the right password
// gives the text back; decoding with another password still reports an error.
TEST(PasswordText, OldTagHasNoCheck) {
  const std::string old = std::string(kPasswordTextTag) + Hex(Rc4WithPassword("pw", "plain words"));
  GString decoded;
  ASSERT_FALSE(DecodeTextWithPassword(old.c_str(), "pw", decoded).IsError());
  EXPECT_STREQ(decoded, "plain words");
  EXPECT_TRUE(DecodeTextWithPassword(old.c_str(), "other", decoded).IsError());
}

// Refused: an empty password when encoding, text without a tag, an odd number of hex digits, and
// digits that are not hex. Empty text is allowed and decodes back to an empty string.
TEST(PasswordText, RefusesWhatItCannotUse) {
  GString out;
  EXPECT_TRUE(EncodeTextWithPassword("x", "", out).IsError());
  EXPECT_TRUE(DecodeTextWithPassword("no tag here", "pw", out).IsError());
  EXPECT_TRUE(DecodeTextWithPassword("<corvastel-crypted2>ABC", "pw", out).IsError());
  EXPECT_TRUE(DecodeTextWithPassword("<corvastel-crypted2>ZZZZ", "pw", out).IsError());
  GString encoded;
  ASSERT_FALSE(EncodeTextWithPassword("", "pw", encoded).IsError());
  EXPECT_FALSE(DecodeTextWithPassword(encoded, "pw", out).IsError());
  EXPECT_STREQ(out, "");
}

}  // namespace
