// Fuzz helpers: the loaders read files, so each input is written to a file in
// a private folder (in memory when /dev/shm exists), removed with what the
// loaders left there once the input is done. Message boxes are silenced.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/MessageBox.h"

class FuzzFolder {
 public:
  FuzzFolder() {
    static const bool silenced = [] {
      platform::SetMessageBoxHandler(
          [](const char*, const char*, platform::MessageBoxIcon, platform::MessageBoxButtons) {
            return platform::MessageBoxResult::Ok;
          });
      return true;
    }();
    (void)silenced;
    std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/orbel-fuzz.XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) abort();
    path_ = pattern + "/";
  }
  ~FuzzFolder() {
    std::vector<std::string> names;
    platform::ListFolder(path_.c_str(), names);
    for (const std::string& name : names) platform::DeleteFile((path_ + name).c_str());
    rmdir(path_.c_str());
  }
  FuzzFolder(const FuzzFolder&) = delete;
  FuzzFolder& operator=(const FuzzFolder&) = delete;

  // The path of name in the folder, holding data when given.
  std::string File(const char* name, const uint8_t* data = nullptr, size_t size = 0) const {
    std::string path = path_ + name;
    if (data != nullptr) {
      FILE* file = std::fopen(path.c_str(), "wb");
      if (file == nullptr) abort();
      if (size > 0 && std::fwrite(data, 1, size, file) != size) abort();
      std::fclose(file);
    }
    return path;
  }

 private:
  std::string path_;
};
