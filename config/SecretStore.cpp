/*
 * Implements SecretStore with libsecret's synchronous calls on the session bus. DesktopSecretStore
 * opens its own SecretService on first use and keeps it for its lifetime. Every operation passes
 * through Connect, then either DefaultCollection (Status, Store) or Search (Lookup, Remove, List).
 * A SecretKey becomes four string attributes of one schema; non-UTF-8 values are hex-encoded by
 * EncodeAttribute and decoded back by DecodeAttribute when listing. FromError turns failures into
 * SecretResult values, frees the GError and puts the keyring's message in error.
 */
#include "config/SecretStore.h"

// GLib has a GString of its own: here it goes by another name.
#define GString GLibString
#include <libsecret/secret.h>
#undef GString

#include <cstring>
#include <string>

namespace {

// Searches match this schema name as well as the attributes, so items stored under another schema
// name are not found.
constexpr const char* kSchemaName = "org.orbel.Password";

const SecretSchema* Schema() {
  // Built once on first use. The unused attribute slots stay zeroed, and the first slot with a
  // null name ends the attribute list.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = kSchemaName;
    s.flags = SECRET_SCHEMA_NONE;
    const char* names[] = {"folder", "kind", "name", "service"};
    for (int i = 0; i < 4; ++i) {
      s.attributes[i].name = names[i];
      s.attributes[i].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    }
    return s;
  }();
  return &schema;
}

// D-Bus carries UTF-8 only; a folder or name in another code page is stored
// as "%" and hex digits (as is any value that starts with "%").
std::string EncodeAttribute(const char* text) {
  // Valid UTF-8 that does not start with '%' is stored as is. Anything else becomes '%' plus two
  // upper-case hex digits per byte, e.g. "%x" becomes "%2578".
  if (g_utf8_validate(text, -1, nullptr) && text[0] != '%') return text;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "%";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    out += kHex[*p >> 4];
    out += kHex[*p & 15];
  }
  return out;
}

GString DecodeAttribute(const char* text) {
  // A missing attribute (null) gives an empty field. Hex pairs are read as written by
  // EncodeAttribute (upper-case). An odd trailing digit is dropped, and decoding stops at a zero
  // byte.
  if (text == nullptr) return GString();
  if (text[0] != '%') return GString(text);
  std::string out;
  auto nibble = [](char c) { return c >= 'A' ? c - 'A' + 10 : c - '0'; };
  for (const char* p = text + 1; p[0] != 0 && p[1] != 0; p += 2) {
    const char byte = static_cast<char>(nibble(p[0]) * 16 + nibble(p[1]));
    if (byte == 0) break;
    out += byte;
  }
  return GString(out.c_str());
}

// Keys and values are g_strdup copies, which the table frees with g_free when it is destroyed.
GHashTable* NewAttributes() { return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free); }

void Put(GHashTable* attributes, const char* name, const char* value) {
  // Copied with g_strdup because the encoded std::string is a temporary that ends with this
  // statement.
  g_hash_table_insert(attributes, g_strdup(name), g_strdup(EncodeAttribute(value).c_str()));
}

// The caller owns the returned table; Search takes it over and unrefs it.
GHashTable* AttributesOf(const SecretKey& key) {
  GHashTable* attributes = NewAttributes();
  Put(attributes, "folder", key.folder);
  Put(attributes, "kind", key.kind);
  Put(attributes, "name", key.name);
  Put(attributes, "service", key.service);
  return attributes;
}

// The result a failed call stands for, with the keyring's own reason.
SecretResult FromError(GError* error, GString& text) {
  // Stays kUnavailable for a null error, which then gets the result's fixed text. A lock is
  // recognised both by libsecret's error code and by the Secret Service's remote D-Bus error name.
  SecretResult result = SecretResult::kUnavailable;
  if (error != nullptr) {
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) result = SecretResult::kLocked;
    gchar* remote = g_dbus_error_get_remote_error(error);
    if (remote != nullptr && std::strcmp(remote, "org.freedesktop.Secret.Error.IsLocked") == 0) {
      result = SecretResult::kLocked;
    }
    g_free(remote);
    // Stripping the remote-error prefix leaves only the service's own message. The GError is freed
    // here, so callers must not touch it afterwards.
    g_dbus_error_strip_remote_error(error);
    text = error->message != nullptr ? error->message : "";
    g_error_free(error);
  }
  if (text.IsEmpty()) text = SecretResultText(result);
  return result;
}

// Unrefs each SecretItem and frees the list; a null list frees nothing.
void FreeItems(GList* items) { g_list_free_full(items, g_object_unref); }

class DesktopSecretStore : public SecretStore {
 public:
  ~DesktopSecretStore() override {
    if (service_ != nullptr) g_object_unref(service_);
  }

  // Only checks that a default collection exists and is unlocked; the collection reference is
  // dropped at once.
  SecretResult Status(GString& error) override {
    SecretCollection* collection = nullptr;
    const SecretResult result = DefaultCollection(collection, error);
    if (collection != nullptr) g_object_unref(collection);
    return result;
  }

  SecretResult Lookup(const SecretKey& key, GString& secret, GString& error) override {
    GList* items = nullptr;
    // The search loads secrets for unlocked items. The first unlocked item with a usable secret
    // wins, and the loop condition skips the rest.
    SecretResult result = Search(AttributesOf(key), true, items, error);
    if (result != SecretResult::kOk) return result;
    result = SecretResult::kNotFound;
    bool locked = false;
    for (GList* at = items; at != nullptr && result == SecretResult::kNotFound; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (secret_item_get_locked(item)) {
        locked = true;
        continue;
      }
      SecretValue* value = secret_item_get_secret(item);
      // An item whose secret did not come back is skipped, as if it did not match.
      if (value == nullptr) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      // A NUL inside could not be a password of the file.
      if (bytes != nullptr && std::memchr(bytes, 0, length) == nullptr) {
        // The bytes are not NUL-terminated, so they are copied by length into a std::string before
        // becoming a GString.
        secret = GString(std::string(bytes, length).c_str());
        result = SecretResult::kOk;
      }
      secret_value_unref(value);
    }
    FreeItems(items);
    if (result == SecretResult::kNotFound) {
      // Nothing unlocked matched: a locked keyring may still hold it.
      GString why;
      // Status is asked only when no matching item was locked; its own message is discarded, and
      // error gets the fixed locked text.
      if (locked || Status(why) == SecretResult::kLocked) {
        error = SecretResultText(SecretResult::kLocked);
        return SecretResult::kLocked;
      }
    }
    return result;
  }

  SecretResult Store(const SecretKey& key, const char* label, const char* secret, GString& error) override {
    SecretCollection* collection = nullptr;
    // A missing or locked default collection stops here, before anything is sent. On kLocked the
    // collection reference is non-null and is released.
    const SecretResult status = DefaultCollection(collection, error);
    if (status != SecretResult::kOk) {
      if (collection != nullptr) g_object_unref(collection);
      return status;
    }
    // D-Bus needs UTF-8, so invalid bytes in the label are replaced, and a null label becomes
    // empty. secret itself is passed to strlen and so must not be null.
    gchar* validLabel = g_utf8_make_valid(label != nullptr ? label : "", -1);
    SecretValue* value = secret_value_new(secret, static_cast<gssize>(std::strlen(secret)), "text/plain");
    GHashTable* attributes = AttributesOf(key);
    GError* failure = nullptr;
    // libsecret updates an item in the collection whose attributes match, instead of adding a
    // second one.
    const gboolean stored =
        secret_service_store_sync(service_, Schema(), attributes,
                                  g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)), validLabel, value, nullptr,
                                  &failure);
    g_hash_table_unref(attributes);
    secret_value_unref(value);
    g_free(validLabel);
    g_object_unref(collection);
    // Every resource is released above, so both returns leave nothing held.
    if (!stored) return FromError(failure, error);
    return SecretResult::kOk;
  }

  SecretResult Remove(const SecretKey& key, GString& error) override {
    GList* items = nullptr;
    // Searched without secrets. With no matching item the loop never runs and kOk is returned.
    SecretResult result = Search(AttributesOf(key), false, items, error);
    if (result != SecretResult::kOk) return result;
    // Stops at the first locked item or failed delete; items handled before it are already gone.
    for (GList* at = items; at != nullptr && result == SecretResult::kOk; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      // Deleting a locked item would ask for the keyring's password.
      if (secret_item_get_locked(item)) {
        error = SecretResultText(SecretResult::kLocked);
        result = SecretResult::kLocked;
        break;
      }
      GError* failure = nullptr;
      if (!secret_item_delete_sync(item, nullptr, &failure)) result = FromError(failure, error);
    }
    FreeItems(items);
    return result;
  }

  SecretResult List(const char* folder, std::vector<SecretKey>& keys, GString& error) override {
    keys.clear();
    GHashTable* attributes = NewAttributes();
    // Only the folder is given, so every kind, name and service in it matches. It is encoded as
    // Store encodes it, so a non-UTF-8 folder still finds its items.
    Put(attributes, "folder", folder);
    GList* items = nullptr;
    SecretResult result = Search(attributes, false, items, error);
    if (result != SecretResult::kOk) return result;
    for (GList* at = items; at != nullptr; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (secret_item_get_locked(item)) {
        error = SecretResultText(SecretResult::kLocked);
        result = SecretResult::kLocked;
        break;
      }
      // The returned table is a new reference and is unreffed once the four fields are read; a
      // missing attribute leaves its field empty.
      GHashTable* found = secret_item_get_attributes(item);
      if (found == nullptr) continue;
      SecretKey key;
      key.folder = DecodeAttribute(static_cast<const char*>(g_hash_table_lookup(found, "folder")));
      key.kind = DecodeAttribute(static_cast<const char*>(g_hash_table_lookup(found, "kind")));
      key.name = DecodeAttribute(static_cast<const char*>(g_hash_table_lookup(found, "name")));
      key.service = DecodeAttribute(static_cast<const char*>(g_hash_table_lookup(found, "service")));
      g_hash_table_unref(found);
      keys.push_back(key);
    }
    FreeItems(items);
    // One locked item makes the whole listing fail with no keys, rather than return a partial
    // list.
    if (result != SecretResult::kOk) keys.clear();
    return result;
  }

 private:
  // A service object of our own (not libsecret's shared one), so a store
  // made later in the process sees the session bus of that moment. The bus
  // going away must not end the process, which it does by default.
  SecretResult Connect(GString& error) {
    // Once opened, service_ is reused. A failed open leaves it null, so the next call tries again.
    if (service_ != nullptr) return SecretResult::kOk;
    GError* failure = nullptr;
    service_ = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &failure);
    if (service_ == nullptr) return FromError(failure, error);
    g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(service_)), FALSE);
    return SecretResult::kOk;
  }

  SecretResult DefaultCollection(SecretCollection*& collection, GString& error) {
    // collection can come back non-null together with kLocked, so callers unref it whatever the
    // result.
    collection = nullptr;
    const SecretResult connected = Connect(error);
    if (connected != SecretResult::kOk) return connected;
    GError* failure = nullptr;
    collection = secret_collection_for_alias_sync(service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                  nullptr, &failure);
    if (collection == nullptr) {
      // A null collection with no GError means the service has no default alias set.
      if (failure != nullptr) return FromError(failure, error);
      error = "the desktop keyring has no default keyring";
      return SecretResult::kUnavailable;
    }
    if (secret_collection_get_locked(collection)) {
      error = SecretResultText(SecretResult::kLocked);
      return SecretResult::kLocked;
    }
    return SecretResult::kOk;
  }

  // Takes attributes. Never unlocks: locked items come back locked.
  SecretResult Search(GHashTable* attributes, bool secrets, GList*& items, GString& error) {
    items = nullptr;
    const SecretResult connected = Connect(error);
    if (connected != SecretResult::kOk) {
      g_hash_table_unref(attributes);
      return connected;
    }
    GError* failure = nullptr;
    // SECRET_SEARCH_ALL returns every match rather than one. Without SECRET_SEARCH_LOAD_SECRETS
    // only attributes and lock state are fetched.
    const int flags = SECRET_SEARCH_ALL | (secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    items = secret_service_search_sync(service_, Schema(), attributes, static_cast<SecretSearchFlags>(flags),
                                       nullptr, &failure);
    g_hash_table_unref(attributes);
    // failure is tested rather than items, since an empty result is also a null list.
    if (failure != nullptr) {
      FreeItems(items);
      items = nullptr;
      return FromError(failure, error);
    }
    return SecretResult::kOk;
  }

  SecretService* service_ = nullptr;
};

}  // namespace

// Nothing is connected here; Connect runs on the first call.
std::unique_ptr<SecretStore> CreateDesktopSecretStore() { return std::make_unique<DesktopSecretStore>(); }

// FromError also uses these texts when the keyring gives no message. The final "" covers a value
// outside the enum.
const char* SecretResultText(SecretResult result) {
  switch (result) {
    case SecretResult::kOk: return "stored";
    case SecretResult::kNotFound: return "the desktop keyring holds no such password";
    case SecretResult::kLocked: return "the desktop keyring is locked";
    case SecretResult::kUnavailable: return "no desktop keyring (Secret Service) is available";
  }
  return "";
}
