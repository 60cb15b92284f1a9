// NoticesDialog: what new mail sounds and shows, for mailboxes, newsgroups
// and RSS channels apart: beeps, a file to play, the notice window, and for
// mailboxes when a balloon is shown; a button plays what a kind would play.
#pragma once

#include <QDialog>
#include <memory>

#include "config/ConfigProfile.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class SettingsStore;
class SoundPlayer;

class NoticesDialog : public QDialog {
  Q_OBJECT

 public:
  explicit NoticesDialog(SettingsStore& store, QWidget* parent = nullptr);
  ~NoticesDialog() override;

  // The records as the window shows them.
  void Read(ConfigNotice notices[4]) const;
  // Plays what kind (1 to 3) would play; "" or the error text.
  QString TestPlay(int kind);
  // Saves when something changed; "" on success.
  QString Save();
  void accept() override;

 private:
  struct Row {
    QSpinBox* beeps;
    QCheckBox* play;
    QLineEdit* file;
    QCheckBox* window;
    QSpinBox* further;
  };
  QString T(const char* text) const;

  SettingsStore& store_;
  ConfigNotice opened_[4];
  Row rows_[4] = {};
  QComboBox* balloon_;
  QLabel* problem_;
  std::unique_ptr<SoundPlayer> player_;
};
