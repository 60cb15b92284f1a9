/*
 * Saves the profile under the process-wide lock: the main window's placement goes into the first
 * placement slot, the file is saved, the lock is released, and only then is any error recorded and
 * reported.
 */
#include "config/ConfigSaver.h"

#include "foundation/GLogSink.h"
#include "platform/MessageBox.h"

GLock& ConfigSaver::SaveLock() {
  static GLock lock;
  return lock;
}

bool ConfigSaver::SaveConfiguration(bool showWaitCursor) {
  GLock& lock = SaveLock();
  if (!lock.Lock(kLockWaitMs)) return true;
  const bool cursor = showWaitCursor && hooks_.setWaitCursor != nullptr;
  if (cursor) hooks_.setWaitCursor(true);
  GLogWrite("Saving config - begin");

  ConfigPlacement placement;
  bool hidden = false;
  if (hooks_.mainWindowPlacement != nullptr && hooks_.mainWindowPlacement(placement, hidden)) {
    placement.length = 44;
    if (hidden) placement.showCommand = 3;
    profile_.options.placements[0] = placement;
  }
  GString error;
  const bool ok = profile_.Save(path_, error);
  // Released before reporting, so a save started while the error dialog is open is not skipped.
  lock.Unlock();

  lastError_ = error;
  if (ok) {
    // A save that works turns reports back on for the next failure.
    dontReport_ = false;
  } else if (!dontReport_) {
    const GString text = GString::Format(profile_.Localise(kTextSaveError), programName_, error);
    if (hooks_.showSaveError != nullptr) {
      dontReport_ = hooks_.showSaveError(text, profile_.Localise(kTextDontReport));
    } else {
      platform::ShowMessageBox(text, programName_, platform::MessageBoxIcon::Error);
    }
  }
  GLogWrite("Saving config - end");
  if (cursor) hooks_.setWaitCursor(false);
  return ok;
}
