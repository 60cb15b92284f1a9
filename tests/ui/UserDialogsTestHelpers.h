// Helpers of the tests of the filter, address-book, notices, language,
// start-up password and first-run windows: the golden configuration in a
// private folder, whole-file reads, the orbel program run on that folder,
// and the pictures of the windows.
#pragma once

#include <QStringList>
#include <memory>
#include <string>

#include "config/ConfigProfile.h"
#include "tests/support/TestFiles.h"

class QWidget;
class SettingsStore;

namespace userdialogs {

std::string ReadBytes(const std::string& path);
bool WriteBytes(const std::string& path, const std::string& bytes);
// The configuration of format 50 holding every kind of record.
std::string GoldenConfiguration();

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs the orbel program on folder with args, input on its standard input.
ProgramRun RunOrbel(const std::string& folder, const QStringList& args, const std::string& input = std::string());

// A folder holding the golden Orbel.cfg, its profile loaded from it and a
// store over it (no application: the built-in texts).
struct GoldenSetup {
  GoldenSetup();
  ~GoldenSetup();
  // Loads the profile again from the file (after the program changed it).
  bool Reload();
  std::string ConfigPath() const { return folder.path() + "Orbel.cfg"; }

  orbel::test::TempFolder folder{"orbel-user-dialogs"};
  std::unique_ptr<ConfigProfile> profile;
  std::unique_ptr<SettingsStore> store;
};

// Writes a picture of widget as name.png into ORBEL_SCREENSHOTS (nothing
// without it); false when a picture could not be written.
bool Screenshot(QWidget& widget, const char* name);

}  // namespace userdialogs
