/*
 * Provides the shared proxy settings and the text the settings window shows for them. Readers take
 * the shared lock and RemoveAllItems takes the exclusive one. Kind names are localised texts that
 * go through the optional translator.
 */
#include "net/GProxyConfig.h"

namespace {

constexpr const char* kTextNone = "#1058005#Nessuno";

GString Localise(const char* text, GTextTranslator translate) {
  return translate != nullptr ? translate(text) : GString(text);
}

}  // namespace

const char* GProxyConfigItem::KindName(uint32_t kind) {
  switch (kind) {
    case kWindows:
      return "#1058010#Windows";
    case kHttp:
      return "#1058015#HTTP";
    case kSocks:
      return "#1058020#SOCKS";
    default:
      return kTextNone;
  }
}

GProxyConfig& GProxyConfig::Global() {
  // The local static is built on first use, and C++ makes that initialisation thread-safe.
  static GProxyConfig settings;
  return settings;
}

void GProxyConfig::RemoveAllItems() {
  GLockGuard hold(*this);
  // current points into items, so it is cleared together with them and never names an item that is
  // no longer in the list.
  current = nullptr;
  items.RemoveAll();
}

bool GProxyConfig::SocksProxy(GString& host, uint32_t& port) const {
  GSharedLockGuard hold(*this);
  if (enabled == 0 || current == nullptr || current->kind != GProxyConfigItem::kSocks) return false;
  host = current->host;
  port = current->port;
  return true;
}

bool GProxyConfig::UseRelay() const {
  GSharedLockGuard hold(*this);
  return enabled != 0 && relayEnabled != 0;
}

GString GProxyConfig::DisplayText(GTextTranslator translate) const {
  GSharedLockGuard hold(*this);
  if (enabled == 0 || current == nullptr) return Localise(kTextNone, translate);
  const GProxyConfigItem& item = *current;
  // For example, a kHttp item named Office with host proxy, port 8080, authentication on and user
  // u gives "Office, <kind text>, proxy:8080, u".
  GString text = item.name + ", " + Localise(GProxyConfigItem::KindName(item.kind), translate);
  if (item.kind == GProxyConfigItem::kHttp || item.kind == GProxyConfigItem::kSocks) {
    text += ", ";
    text += item.host;
    text += ":";
    text += GString(item.port);
  }
  if ((item.kind == GProxyConfigItem::kWindows || item.kind == GProxyConfigItem::kHttp) && item.authenticate != 0) {
    text += ", ";
    text += item.user;
  }
  if (relayEnabled != 0) text += ", Proxy Web";
  return text;
}
