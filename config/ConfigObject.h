// ConfigObject: the base of every configuration record. Records refer to each
// other by name, which is unique within a record vector and compared without
// regard to ASCII case; the kind key tells the record's kind ("provider",
// "tab", "mb_pop" ...).
#pragma once

#include <cstdint>

#include "foundation/GPointerVector.h"
#include "foundation/GString.h"

class ConfigObject {
 public:
  ConfigObject() = default;
  ConfigObject(const char* kindKey, const char* recordName) : kind(kindKey), name(recordName) {}
  virtual ~ConfigObject() = default;
  ConfigObject(const ConfigObject&) = delete;
  ConfigObject& operator=(const ConfigObject&) = delete;

  bool IsKind(const char* kindKey) const { return kind == kindKey; }
  bool HasName(const char* other) const { return name.EqualsNoCase(other != nullptr ? other : ""); }

  GString kind;
  GString name;
  int32_t flags = 0;
};

// The first record of vector whose name matches, ignoring case; null if none.
// T derives from ConfigObject; the vector's lock is held for the scan.
template <typename T>
T* FindConfigObject(const GPointerVector<T>& vector, const char* name) {
  GLockGuard hold(vector);
  for (T* record : vector) {
    if (record != nullptr && record->HasName(name)) return record;
  }
  return nullptr;
}
