// FirstRunWizard: sets up a first POP3 account (the provider's server, port,
// TLS, the user and password, and a mailbox checking it) and the
// predefined filters chosen, in one commit through the SettingsStore when
// the user finishes. Shown at start when the configuration has no mailbox,
// and from the Tools menu.
#pragma once

#include <QWizard>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class SettingsStore;

class FirstRunWizard : public QWizard {
  Q_OBJECT

 public:
  explicit FirstRunWizard(SettingsStore& store, QWidget* parent = nullptr);

  // Checks every field and commits; "" on success, else the text shown,
  // naming the field (nothing is saved then).
  QString Save();
  // Whether the passwords go to the desktop keyring (the box is offered and checked).
  bool KeyringChosen() const;
  // The filter bits chosen (the predefined filters' mask).
  int FilterMask() const;

  void accept() override;

 private:
  QString T(const char* text) const;

  SettingsStore& store_;
  QLineEdit* provider_;
  QLineEdit* host_;
  QSpinBox* port_;
  QCheckBox* tls_;
  QLineEdit* user_;
  QLineEdit* password_;
  QLineEdit* mailbox_;
  QCheckBox* filters_[7] = {};
  // Offered when a desktop keyring is there and the passwords are not in it yet.
  QCheckBox* keyring_;
  QLabel* problem_;
};
