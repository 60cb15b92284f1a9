// Loads any bytes as an address book. What loads must save, load again to the
// same entries, and survive the group searches and a CSV import.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "addressbook/GContactList.h"
#include "tests/fuzz/FuzzFile.h"

namespace {

GString Snapshot(const GContactList& list) { return list.ToCsv(';'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFolder folder;
  const std::string path = folder.File("Orbel.dir", data != nullptr ? data : reinterpret_cast<const uint8_t*>(""), size);
  GContactList list;
  bool loaded = list.Load(path.c_str());

  if (loaded) {
    const std::string copy = folder.File("copy.dir");
    if (!list.Save(copy.c_str())) abort();
    GContactList again;
    if (!again.Load(copy.c_str()) || Snapshot(again) != Snapshot(list)) abort();
  }

  int32_t limit = list.Count() < 16 ? list.Count() : 16;
  for (int32_t g = 0; g < limit; ++g) {
    GContact* group = list.At(g);
    for (int32_t e = 0; e < limit; ++e) {
      GString error;
      group->IsIndirectMember(list, *list.At(e));
      if (group->IsGroup() && e % 5 == 0) group->AddMember(list, *list.At(e), error);
    }
    list.FindByAddress(group->Get(GContact::kEMail));
  }

  GStringVector problems;
  std::string text(reinterpret_cast<const char*>(data), size);
  list.ImportCsv(text.c_str(), size > 0 && data[0] == ',' ? ',' : ';', problems);
  return 0;
}
