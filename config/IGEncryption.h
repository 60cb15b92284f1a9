// Encrypted configuration values: passwords are stored in the configuration
// file as upper-case hexadecimal text made with a 32-bit key, and are plain
// in memory.
//
// The key's four bytes k0 (bits 0-7) .. k3 (bits 24-31) must all be non-zero.
// Each 32-bit little-endian word w0..w3 of the zero-padded value becomes one
// 64-bit little-endian number of four 16-bit products (w3*k2, w2*k1, w1*k0,
// w0*k3 from the top), written as 16 hex digits. An empty value stays empty.
#pragma once

#include <cstdint>

#include "foundation/GError.h"
#include "foundation/GString.h"

// The key the program has always used; the application profile may name
// another (ReadConfigurationKey).
constexpr uint32_t kDefaultConfigurationKey = 0x3B27146D;

// Encrypts or decrypts one text in place with the owner's key.
class IGEncryption {
 public:
  virtual ~IGEncryption() = default;
  virtual GError Encrypt(GString& text) = 0;
  virtual GError Decrypt(GString& text) = 0;
};

// Whether every byte of key is non-zero (a zero byte cannot be divided by).
bool IsValidConfigurationKey(uint32_t key);

// Replaces value with its encrypted text. False (value unchanged) only for an
// invalid key.
bool EncryptConfigValue(GString& value, uint32_t key);
// Replaces an encrypted text with the plain value. False, value unchanged,
// when the text is not a valid encryption under key: a length that is not a
// multiple of 16 digits, a byte that is not a hex digit, a product that is
// not a multiple of its key byte, a quotient above 255, or zero bytes that
// encryption never writes (one before the last word's padding, or a last
// word of zeros). Such a text, where a plain value may stand, is the value.
bool DecryptConfigValue(GString& value, uint32_t key);

// The key named by the application profile (section "Configuration", key
// "EncryptionKey", decimal or "0x" hexadecimal); kDefaultConfigurationKey
// when the profile does not name one or names one with a zero byte.
uint32_t ReadConfigurationKey(const char* profilePath);
