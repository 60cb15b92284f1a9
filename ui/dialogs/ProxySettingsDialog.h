// ProxySettingsDialog: the proxy settings every connection uses: proxies on
// or off, the configured proxies (the one shown is the one in use), the
// automatic choice at start-up, the system proxy, and the relay service.
// Saved through the SettingsStore into the configuration file's proxy block.
#pragma once

#include <QDialog>
#include <vector>

#include "foundation/GString.h"
#include "ui/dialogs/RecordDialogHelpers.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class SettingsStore;

class ProxySettingsDialog : public QDialog {
  Q_OBJECT

 public:
  ProxySettingsDialog(SettingsStore& store, QWidget* parent = nullptr);
  bool Save();
  bool SavedAny() const { return savedAny_; }
  QString ErrorText() const;

 private:
  struct Item {
    GString name;
    uint32_t kind = 0;
    GString host;
    uint32_t port = 0;
    bool authenticate = false;
    GString user;
    GString password;
  };
  void ShowItem(int index);
  bool KeepItem(int index);
  void FillItems();

  SettingsStore& store_;
  std::vector<Item> items_;
  int shown_ = -1;
  QCheckBox* enabled_ = nullptr;
  QComboBox* item_ = nullptr;
  QLineEdit* name_ = nullptr;
  QComboBox* kind_ = nullptr;
  QLineEdit* host_ = nullptr;
  QLineEdit* port_ = nullptr;
  QCheckBox* auth_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QCheckBox* autoSelect_ = nullptr;
  QCheckBox* system_ = nullptr;
  QCheckBox* relay_ = nullptr;
  QLineEdit* relayUrl_ = nullptr;
  QLineEdit* relayUser_ = nullptr;
  QLineEdit* relayPassword_ = nullptr;
  QLabel* error_ = nullptr;
  bool loading_ = false;
  bool savedAny_ = false;
  uint64_t openedRevision_ = 0;
};
