// Selects a SOCKS 5 proxy on 127.0.0.1 in the global settings for the life
// of the object (one test).
#pragma once

#include <cstdint>

#include "net/GProxyConfig.h"

namespace orbel::test {

class SocksSelected {
 public:
  explicit SocksSelected(int port) {
    GProxyConfig& settings = GProxyConfig::Global();
    auto* item = new GProxyConfigItem;
    item->name = "test";
    item->kind = GProxyConfigItem::kSocks;
    item->host = "127.0.0.1";
    item->port = static_cast<uint32_t>(port);
    settings.items.Add(item);
    settings.current = item;
    settings.enabled = 1;
  }
  ~SocksSelected() {
    GProxyConfig::Global().enabled = 0;
    GProxyConfig::Global().RemoveAllItems();
  }
  SocksSelected(const SocksSelected&) = delete;
  SocksSelected& operator=(const SocksSelected&) = delete;
};

}  // namespace orbel::test
