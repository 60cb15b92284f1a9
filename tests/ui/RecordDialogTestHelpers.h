// The record dialogs' tests: a configuration folder holding the golden
// configuration (every kind of record), the store over it, the orbel
// program run on the same folder, controls set by their object names, and
// screenshots.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "config/ConfigProfile.h"
#include "tests/support/TestFiles.h"
#include "ui/dialogs/SettingsStore.h"

class QWidget;

namespace dlgtest {

// The golden configuration's bytes.
std::string GoldenBytes();

class Folder {
 public:
  // A folder with Orbel.cfg holding bytes (the golden configuration when
  // empty), loaded into a profile with a store over it (no engine).
  explicit Folder(const std::string& bytes = std::string());
  const std::string& Path() const { return folder_.path(); }
  std::string CfgPath() const { return Path() + "Orbel.cfg"; }
  std::string Cfg() const;
  ConfigProfile& Profile() { return *profile_; }
  SettingsStore& Store() { return *store_; }
  bool Loaded() const { return loaded_; }

 private:
  orbel::test::TempFolder folder_;
  std::unique_ptr<ConfigProfile> profile_;
  std::unique_ptr<SettingsStore> store_;
  bool loaded_ = false;
};

// Runs the orbel program on folder: "orbel --cfg FOLDER args...". The exit
// status; err receives its standard error.
int RunOrbel(const std::string& folder, const std::vector<std::string>& args, const std::string& input = "",
             std::string* err = nullptr);

// Types text into the line edit named name (after clearing it); false when
// there is none.
bool Type(QWidget* dialog, const char* name, const QString& text);
// Sets a check box; selects a combo box's item by its text or data.
bool Check(QWidget* dialog, const char* name, bool on);
bool Choose(QWidget* dialog, const char* name, const QString& textOrData);
// Clicks the button named name.
bool Click(QWidget* dialog, const char* name);

// Writes dialog's picture into $ORBEL_SCREENSHOTS/name.png when set.
void Screenshot(QWidget* dialog, const char* name);

}  // namespace dlgtest
