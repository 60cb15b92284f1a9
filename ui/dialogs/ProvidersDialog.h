// ProvidersDialog: the list of providers with add, change and remove; every
// service (POP3, SMTP, NNTP, IMAP4) of the selected one, its CA file and
// its acceptance of unverified certificates and the STARTTLS / STLS choice
// of its IMAP4 and POP3 services (kept in Orbel.ini), and a
// button to the proxy settings. Each save goes through the SettingsStore
// with the same checks as `orbel provider`.
#pragma once

#include <QDialog>
#include <cstdint>

#include "foundation/GString.h"
#include "ui/dialogs/RecordDialogHelpers.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class SettingsStore;

class ProvidersDialog : public QDialog {
  Q_OBJECT

 public:
  ProvidersDialog(SettingsStore& store, QWidget* parent = nullptr);

  // Shows the provider of that name (false when there is none).
  bool Select(const QString& name);
  // Starts a new provider in the form.
  void AddNew();
  // Saves the form; false (the error line says why) when refused.
  bool Save();
  // Removes the selected provider after asking.
  bool RemoveSelected();
  bool SavedAny() const { return savedAny_; }
  QString ErrorText() const;
  void SetAsk(recorddlg::Ask ask) { ask_ = std::move(ask); }

 private:
  struct ServiceControls {
    QCheckBox* enabled;
    QLineEdit* host;
    QLineEdit* port;
    QCheckBox* ssl;
    QCheckBox* auth;
    QLineEdit* user;
    QLineEdit* password;
    QLineEdit* maxConnections;  // NNTP only
    QComboBox* security;        // POP3 and IMAP4: none, TLS, STARTTLS/STLS (in place of ssl)
  };
  // The values of the security choice.
  enum Security { kSecurityNone = 0, kSecurityTls = 1, kSecurityStartTls = 2 };
  void SecurityChosen(int32_t service, int security);
  QWidget* BuildService(int32_t service);
  void Fill();
  void LoadCurrent();
  void ClearForm(bool enabled);
  void AcceptUnverifiedToggled(bool on);

  SettingsStore& store_;
  recorddlg::Ask ask_ = &recorddlg::AskWithMessageBox;
  QListWidget* list_ = nullptr;
  QTabWidget* pages_ = nullptr;
  QLineEdit* name_ = nullptr;
  QCheckBox* mainMail_ = nullptr;
  QCheckBox* mainNews_ = nullptr;
  ServiceControls services_[4] = {};
  QLineEdit* caFile_ = nullptr;
  QCheckBox* acceptUnverified_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* save_ = nullptr;
  QLabel* error_ = nullptr;
  GString current_;  // the provider shown; "" for none or a new one
  bool adding_ = false;
  uint64_t openedRevision_ = 0;
  bool loading_ = false;
  bool savedAny_ = false;
};
