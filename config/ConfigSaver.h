// The application's way to save the configuration: one save at a time in the
// process (a second one that cannot get the save lock within 10 ms does
// nothing: the save under way covers it), log lines around it, the main
// window's placement taken first, and an error dialog that the user can
// silence until the next save that works.
#pragma once

#include "config/ConfigProfile.h"
#include "foundation/GLock.h"
#include "foundation/GString.h"

// What the front end adds to a save; every hook may be null.
struct ConfigSaveHooks {
  void (*setWaitCursor)(bool on) = nullptr;
  // The main window's current placement; hidden tells that the window sits
  // in the notification area. False when there is no main window.
  bool (*mainWindowPlacement)(ConfigPlacement& placement, bool& hidden) = nullptr;
  // Shows the error text with a check box of checkBoxText; returns whether
  // the box was ticked. Without it the text goes to a message box.
  bool (*showSaveError)(const char* text, const char* checkBoxText) = nullptr;
};

class ConfigSaver {
 public:
  static constexpr const char* kTextSaveError = "#10695#Errore salvando configurazione: {1}\n{2}";
  static constexpr const char* kTextDontReport = "#10705#Non segnalare altri errori.";
  static constexpr uint32_t kLockWaitMs = 10;

  // configFolder ends with "/"; the file is configFolder + "Orbel.cfg".
  ConfigSaver(ConfigProfile& profile, const char* configFolder, const char* programName = "Orbel")
      : profile_(profile), path_(GString(configFolder) + ConfigProfile::kFileName), programName_(programName) {}

  void SetHooks(const ConfigSaveHooks& hooks) { hooks_ = hooks; }

  // True when saved, or when another save held the lock; false on a failed
  // save (reported unless the user asked not to be told again).
  bool SaveConfiguration(bool showWaitCursor);

  bool DontReport() const { return dontReport_; }
  const GString& LastError() const { return lastError_; }

  // The process-wide save lock, created on first use.
  static GLock& SaveLock();

 private:
  ConfigProfile& profile_;
  GString path_;
  GString programName_;
  ConfigSaveHooks hooks_;
  bool dontReport_ = false;
  GString lastError_;
};
