// Loads any bytes as a newsgroup list. What loads must save and load again to
// the same names.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/ConfigNewsgroupList.h"
#include "tests/fuzz/FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFolder folder;
  const std::string path =
      folder.File("Orbel.News.ngl", data != nullptr ? data : reinterpret_cast<const uint8_t*>(""), size);
  ConfigNewsgroupList list;
  if (!list.Load(path.c_str())) return 0;
  const std::string copy = folder.File("copy.ngl");
  if (!list.Save(copy.c_str())) abort();
  ConfigNewsgroupList again;
  if (!again.Load(copy.c_str()) || again.names.Count() != list.names.Count()) abort();
  for (int32_t i = 0; i < list.names.Count(); ++i) {
    if (GString(again.names.At(i)) != list.names.At(i)) abort();
  }
  return 0;
}
