// Loads any bytes as Orbel.cfg. What loads must save, load again and save to
// the same bytes: a saved configuration reads back as it was written.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/ConfigProfile.h"
#include "tests/fuzz/FuzzFile.h"

namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFolder folder;
  const std::string base = folder.File("");
  const std::string path = folder.File("Orbel.cfg", data != nullptr ? data : reinterpret_cast<const uint8_t*>(""), size);
  {
    ConfigProfile profile(base.c_str());
    if (profile.Load(path.c_str())) {
      GString error;
      const std::string first = folder.File("first.cfg");
      if (!profile.Save(first.c_str(), error)) abort();
      ConfigProfile again(base.c_str());
      if (!again.Load(first.c_str())) abort();
      const std::string second = folder.File("second.cfg");
      if (!again.Save(second.c_str(), error)) abort();
      if (Contents(first) != Contents(second)) abort();
    }
  }
  // Old files may have had cache folders made for their mailboxes.
  for (const char* sub : {"Orbel.Mailboxes", "Orbel.Newsgroups", "Orbel.RssChannels"}) {
    std::error_code ignored;
    std::filesystem::remove_all(base + sub, ignored);
  }
  return 0;
}
