// PasswordsDialog: where the passwords of providers and mailboxes are kept,
// the desktop keyring or the configuration file. It says whether a keyring is
// available and moves the passwords either way through the same functions as
// "orbel keyring on|off" (config/ConfigKeyring.h), under the settings store's
// save lock.
#pragma once

#include <QDialog>

#include "foundation/GString.h"

class QLabel;
class QPushButton;
class SettingsStore;

class PasswordsDialog : public QDialog {
  Q_OBJECT

 public:
  PasswordsDialog(SettingsStore& store, QWidget* parent = nullptr);

  // Whether a move saved the configuration.
  bool Saved() const { return saved_; }

  void MoveToKeyring();
  void MoveToFile();

 private:
  void Refresh();
  GString IniPath() const;
  QString Tr(const char* text) const;

  SettingsStore& store_;
  QLabel* keyringLabel_;
  QLabel* whereLabel_;
  QLabel* countLabel_;
  QLabel* resultLabel_;
  QPushButton* toKeyring_;
  QPushButton* toFile_;
  bool saved_ = false;
};
