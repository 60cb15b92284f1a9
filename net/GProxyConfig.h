// Proxy settings: the configured proxies, the one in use, and the relay's
// settings. One process-wide instance (Global) is read by all transport code;
// the configuration file fills and stores it.
//
// Display texts are localised texts ("#id#Italian"); they are passed through
// the translator given to DisplayText, or returned as they are without one.
#pragma once

#include <cstdint>

#include "foundation/GLock.h"
#include "foundation/GPointerVector.h"
#include "foundation/GString.h"

// Turns a localised text into the user's language.
using GTextTranslator = GString (*)(const char* localisedText);

class GProxyConfigItem {
 public:
  enum Kind : uint32_t { kNone = 0, kWindows = 1, kHttp = 2, kSocks = 3 };

  GString name;
  uint32_t kind = kNone;  // kWindows: the system's own proxy setting
  GString host;
  uint32_t port = 0;
  uint8_t authenticate = 0;
  GString user;
  GString password;  // encrypted only in the configuration file

  // The localised name of a kind ("#1058010#Windows" ...); the text for
  // "none" for kNone and unknown kinds.
  static const char* KindName(uint32_t kind);
};

class GProxyConfig : public GLock {
 public:
  GProxyConfig() = default;

  // The process-wide settings.
  static GProxyConfig& Global();

  uint8_t enabled = 0;
  GPointerVector<GProxyConfigItem> items;
  // The selected item (one of items), or null. Cleared by RemoveAllItems.
  GProxyConfigItem* current = nullptr;
  uint8_t autoSelectAtStart = 0;
  uint8_t setWindowsProxy = 0;
  uint8_t relayEnabled = 0;  // shown to the user as "Proxy Web Corvastel"
  GString relayUrl;
  GString relayUser;
  GString relayPassword;

  void RemoveAllItems();

  // With proxies enabled and a SOCKS item selected: true, and that proxy's
  // host and port. Takes the settings' lock.
  bool SocksProxy(GString& host, uint32_t& port) const;
  // Whether connections go through the relay: proxies and the relay enabled.
  bool UseRelay() const;

  // The form the settings window shows: the selected item's name, its kind,
  // "host:port" for HTTP and SOCKS, the user for Windows and HTTP with
  // authentication, ", Proxy Web" with the relay; "#1058005#Nessuno" with
  // proxies disabled or nothing selected.
  GString DisplayText(GTextTranslator translate = nullptr) const;
};
