// The Passwords page: the desktop keyring choice.
#include "ui/dialogs/PasswordsDialog.h"
#include "ui/dialogs/SettingsPages.h"

bool OpenPasswordsPage(SettingsStore& store, QWidget* parent) {
  PasswordsDialog dialog(store, parent);
  dialog.exec();
  return dialog.Saved();
}
