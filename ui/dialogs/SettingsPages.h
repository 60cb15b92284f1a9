// The settings windows reachable from the main window's Tools menu. Each
// page is a modal dialog over the SettingsStore; it returns whether it saved
// something.
#pragma once

class QWidget;
class SettingsStore;

enum class SettingsPage {
  Providers,
  Mailboxes,
  Senders,
  LabelsAndTabs,
  Notices,
  Filters,
  AddressBook,
  Language,
  StartPassword,
  Passwords,  // the desktop keyring choice
  FirstRun,   // the first-run wizard
};

bool OpenSettingsPage(SettingsPage page, SettingsStore& store, QWidget* parent);

// One entry point a page; each is defined with its dialog.
bool OpenProvidersPage(SettingsStore& store, QWidget* parent);
bool OpenMailboxesPage(SettingsStore& store, QWidget* parent);
bool OpenSendersPage(SettingsStore& store, QWidget* parent);
bool OpenLabelsAndTabsPage(SettingsStore& store, QWidget* parent);
bool OpenNoticesPage(SettingsStore& store, QWidget* parent);
bool OpenFiltersPage(SettingsStore& store, QWidget* parent);
bool OpenAddressBookPage(SettingsStore& store, QWidget* parent);
bool OpenLanguagePage(SettingsStore& store, QWidget* parent);
bool OpenStartPasswordPage(SettingsStore& store, QWidget* parent);
bool OpenPasswordsPage(SettingsStore& store, QWidget* parent);
bool OpenFirstRunWizard(SettingsStore& store, QWidget* parent);
