// The message corpus the parsing benchmarks read: the .eml files of one
// folder (made by bench/gen_corpus.py), in name order.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace benchcorpus {

struct Corpus {
  std::vector<std::string> texts;
  size_t bytes = 0;  // of all texts together
  std::string error;
};

// Reads every .eml file of dir and keeps keep(its text).
template <typename Keep>
Corpus Read(const std::string& dir, Keep keep) {
  Corpus c;
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) {
    c.error = "no corpus in " + dir + ": run bench/gen_corpus.py " + dir;
    return c;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0) names.push_back(name);
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    c.texts.push_back(keep(text.str()));
    c.bytes += c.texts.back().size();
  }
  if (c.texts.empty()) c.error = "no .eml files in " + dir;
  return c;
}

// The corpus folder: a first argument that is not a flag (taken out of
// argv), else ORBEL_MESSAGE_CORPUS, else /tmp/orbel-corpus.
inline std::string FolderFromArguments(int& argc, char** argv) {
  if (argc > 1 && std::strncmp(argv[1], "--", 2) != 0) {
    std::string dir = argv[1];
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    --argc;
    return dir;
  }
  const char* env = std::getenv("ORBEL_MESSAGE_CORPUS");
  return env != nullptr && *env != 0 ? env : "/tmp/orbel-corpus";
}

}  // namespace benchcorpus
