// StartPasswordDialog: the password asked when the program starts. Setting,
// changing or removing it asks for the current one first (when one is
// set); a new one is typed twice. Every field hides what is typed.
#pragma once

#include <QDialog>

#include "app/Application.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class SettingsStore;

class StartPasswordDialog : public QDialog {
  Q_OBJECT

 public:
  // The longest password the start-up prompt reads.
  static constexpr int kMaxBytes = kMaxPasswordBytes;

  explicit StartPasswordDialog(SettingsStore& store, QWidget* parent = nullptr);

  // "" when saved (or nothing changed), else the text shown, naming the field.
  QString Save();
  void accept() override;

 private:
  QString T(const char* text) const;

  SettingsStore& store_;
  QCheckBox* ask_;
  QLineEdit* current_;
  QLineEdit* new_;
  QLineEdit* repeat_;
  QLabel* problem_;
};
