// The settings pages of filters, address book, notices, language, start-up
// password and the first-run wizard: each opens its dialog.
#include "ui/dialogs/SettingsPages.h"

#include "ui/dialogs/FiltersDialog.h"
#include "ui/dialogs/AddressBookDialog.h"
#include "ui/dialogs/NoticesDialog.h"
#include "ui/dialogs/LanguageDialog.h"
#include "ui/dialogs/StartPasswordDialog.h"
#include "ui/dialogs/FirstRunWizard.h"

// Each page here reports success as its dialog ending with Accepted, so cancelling or closing the
// window gives false.
bool OpenFiltersPage(SettingsStore& store, QWidget* parent) {
  FiltersDialog dialog(store, parent);
  return dialog.exec() == QDialog::Accepted;
}

bool OpenAddressBookPage(SettingsStore& store, QWidget* parent) {
  AddressBookDialog dialog(store, parent);
  return dialog.exec() == QDialog::Accepted && !dialog.Modified();
}

bool OpenNoticesPage(SettingsStore& store, QWidget* parent) {
  NoticesDialog dialog(store, parent);
  return dialog.exec() == QDialog::Accepted;
}

bool OpenLanguagePage(SettingsStore& store, QWidget* parent) {
  LanguageDialog dialog(store, parent);
  return dialog.exec() == QDialog::Accepted;
}

// StartPasswordDialog's accept closes the dialog only after its Save returned no problem text, so
// Accepted here means the change was committed or nothing needed saving.
bool OpenStartPasswordPage(SettingsStore& store, QWidget* parent) {
  StartPasswordDialog dialog(store, parent);
  return dialog.exec() == QDialog::Accepted;
}

// The first-run wizard follows the same rule: true only when it finishes through accept.
bool OpenFirstRunWizard(SettingsStore& store, QWidget* parent) {
  FirstRunWizard wizard(store, parent);
  return wizard.exec() == QDialog::Accepted;
}
