// LanguageDialog: the language of the texts, among the language files
// beside the program and the built-in Italian. The choice is stored at once
// and takes effect at the next start: the windows already built keep their
// texts, and checking threads read the text table while they run, so the
// table is not swapped under them.
#pragma once

#include <QDialog>

class QLabel;
class QTreeWidget;
class SettingsStore;

class LanguageDialog : public QDialog {
  Q_OBJECT

 public:
  explicit LanguageDialog(SettingsStore& store, QWidget* parent = nullptr);

  // Selects the row of a language file ("" for the built-in Italian).
  bool Choose(const QString& fileName);
  QString Save();
  void accept() override;

 private:
  QString T(const char* text) const;

  SettingsStore& store_;
  QTreeWidget* list_;
  QLabel* problem_;
};
