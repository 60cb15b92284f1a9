/*
 * Routes each settings page value to that page's entry point, which opens its modal dialog over
 * the store and returns whether something was saved.
 */
#include "ui/dialogs/SettingsPages.h"

bool OpenSettingsPage(SettingsPage page, SettingsStore& store, QWidget* parent) {
  switch (page) {
    case SettingsPage::Providers: return OpenProvidersPage(store, parent);
    case SettingsPage::Mailboxes: return OpenMailboxesPage(store, parent);
    case SettingsPage::Senders: return OpenSendersPage(store, parent);
    case SettingsPage::LabelsAndTabs: return OpenLabelsAndTabsPage(store, parent);
    case SettingsPage::Notices: return OpenNoticesPage(store, parent);
    case SettingsPage::Filters: return OpenFiltersPage(store, parent);
    case SettingsPage::AddressBook: return OpenAddressBookPage(store, parent);
    case SettingsPage::Language: return OpenLanguagePage(store, parent);
    case SettingsPage::StartPassword: return OpenStartPasswordPage(store, parent);
    case SettingsPage::Passwords: return OpenPasswordsPage(store, parent);
    case SettingsPage::FirstRun: return OpenFirstRunWizard(store, parent);
  }
  // Reached only for a value outside the listed enumerators, since the switch has no default; such
  // a page opens nothing and reports no save.
  return false;
}
