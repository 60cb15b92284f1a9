/*
 * Shows whether the desktop keyring can be used, where the passwords are kept and how many are
 * set, and offers a move in each direction. Refresh derives every label and the enabled state of
 * both move buttons from the keyring status and the profile; it runs at construction and after
 * each move. Both moves go through SettingsStore::Commit on the options "Passwords" record with no
 * undo, the apply step calling the move function with the settings file path and a callback that
 * saves the profile. saved_ remembers whether any move succeeded, and the result label shows
 * either the success text or the commit's error.
 */
#include "ui/dialogs/PasswordsDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/ConfigKeyring.h"
#include "config/ConfigProfile.h"
#include "foundation/GWinApp.h"
#include "ui/dialogs/SettingsStore.h"

namespace {

constexpr const char* kTextTitle = "#153000#Password";
constexpr const char* kTextIntro =
    "#153070#Le password dei provider e delle caselle possono essere conservate nel portachiavi del desktop invece "
    "che nel file di configurazione.";
constexpr const char* kTextKeyring = "#153005#Portachiavi del desktop: {1}";
constexpr const char* kTextAvailable = "#153010#disponibile";
constexpr const char* kTextLocked = "#153015#bloccato";
constexpr const char* kTextUnavailable = "#153020#non disponibile";
constexpr const char* kTextWhere = "#153025#Le password sono conservate: {1}";
constexpr const char* kTextInKeyring = "#153030#nel portachiavi del desktop";
constexpr const char* kTextInFile = "#153035#nel file di configurazione (cifrate)";
constexpr const char* kTextCount = "#153040#Password impostate: {1}";
constexpr const char* kTextToKeyring = "#153045#Conserva le password nel portachiavi";
constexpr const char* kTextToFile = "#153050#Riporta le password nel file";
constexpr const char* kTextMovedIn = "#153055#Le password sono ora nel portachiavi del desktop.";
constexpr const char* kTextMovedOut = "#153060#Le password sono ora nel file di configurazione.";

}  // namespace

PasswordsDialog::PasswordsDialog(SettingsStore& store, QWidget* parent) : QDialog(parent), store_(store) {
  setObjectName("passwordsDialog");
  setWindowTitle(Tr(kTextTitle));
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(Tr(kTextIntro), this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  keyringLabel_ = new QLabel(this);
  keyringLabel_->setObjectName("keyringLabel");
  keyringLabel_->setWordWrap(true);
  whereLabel_ = new QLabel(this);
  whereLabel_->setObjectName("whereLabel");
  countLabel_ = new QLabel(this);
  countLabel_->setObjectName("countLabel");
  layout->addWidget(keyringLabel_);
  layout->addWidget(whereLabel_);
  layout->addWidget(countLabel_);
  toKeyring_ = new QPushButton(Tr(kTextToKeyring), this);
  toKeyring_->setObjectName("toKeyringButton");
  toFile_ = new QPushButton(Tr(kTextToFile), this);
  toFile_->setObjectName("toFileButton");
  layout->addWidget(toKeyring_);
  layout->addWidget(toFile_);
  resultLabel_ = new QLabel(this);
  resultLabel_->setObjectName("resultLabel");
  resultLabel_->setWordWrap(true);
  layout->addWidget(resultLabel_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(toKeyring_, &QPushButton::clicked, this, &PasswordsDialog::MoveToKeyring);
  connect(toFile_, &QPushButton::clicked, this, &PasswordsDialog::MoveToFile);
  setMinimumWidth(420);
  Refresh();
}

// Translates a text key through the store and converts the result from UTF-8.
QString PasswordsDialog::Tr(const char* text) const { return QString::fromUtf8(store_.Tr(text).Buffer()); }

// Uses the application's profile path when an application is set and that path is not empty;
// otherwise a fixed file name inside the profile's configuration folder.
GString PasswordsDialog::IniPath() const {
  if (store_.App() != nullptr && !store_.App()->ProfilePath().IsEmpty()) return store_.App()->ProfilePath();
  return store_.Profile().ConfigFolder() + "Orbel.ini";
}

void PasswordsDialog::Refresh() {
  GString why;
  // A new secret store is created for each status query, and the query fills why with the reason
  // when it has one.
  const SecretResult status = CreateDesktopSecretStore()->Status(why);
  GString state = store_.Tr(status == SecretResult::kOk       ? kTextAvailable
                            : status == SecretResult::kLocked ? kTextLocked
                                                              : kTextUnavailable);
  // The reason is appended only when the keyring is neither available nor locked, giving for
  // example "unavailable (reason)".
  if (status != SecretResult::kOk && status != SecretResult::kLocked) state += GString(" (") + why + ")";
  keyringLabel_->setText(Tr(kTextKeyring).replace("{1}", QString::fromUtf8(state.Buffer())));
  // The profile having a password store is what counts as the passwords being in the keyring.
  const bool inKeyring = store_.Profile().PasswordStore() != nullptr;
  whereLabel_->setText(Tr(kTextWhere).replace("{1}", Tr(inKeyring ? kTextInKeyring : kTextInFile)));
  countLabel_->setText(Tr(kTextCount).replace("{1}", QString::number(CountPasswords(store_.Profile()))));
  // Moving in needs the keyring fully available, not merely present but locked, and the passwords
  // not already there.
  toKeyring_->setEnabled(status == SecretResult::kOk && !inKeyring);
  // Moving back needs the passwords in the keyring and no keyring error recorded on the profile.
  toFile_->setEnabled(inKeyring && store_.Profile().KeyringError().IsEmpty());
}

void PasswordsDialog::MoveToKeyring() {
  const GString ini = IniPath();
  // The configuration file that the save callback writes, distinct from the ini path handed to the
  // move function.
  const GString path = store_.Profile().ConfigFolder() + ConfigProfile::kFileName;
  GString error;
  const bool moved = store_.Commit(
      {{SettingsStore::Kind::Options, "Passwords"}}, store_.Revision(SettingsStore::Kind::Options, "Passwords"),
      [&ini, &path](ConfigProfile& profile, GString& why) {
        // The callback saves the profile that Commit passes to the apply step; profile and path
        // are captured by reference and both outlive the Commit call.
        const ConfigSaveFunction save = [&profile, &path](GString& e) { return profile.Save(path, e); };
        return MovePasswordsToKeyring(profile, ini, CreateDesktopSecretStore(), save, why);
      },
      nullptr, error);
  // Stays true once any move has succeeded, even when a later one fails.
  saved_ = saved_ || moved;
  resultLabel_->setText(moved ? Tr(kTextMovedIn) : QString::fromUtf8(error.Buffer()));
  Refresh();
}

void PasswordsDialog::MoveToFile() {
  const GString ini = IniPath();
  const GString path = store_.Profile().ConfigFolder() + ConfigProfile::kFileName;
  GString error;
  const bool moved = store_.Commit(
      {{SettingsStore::Kind::Options, "Passwords"}}, store_.Revision(SettingsStore::Kind::Options, "Passwords"),
      [&ini, &path](ConfigProfile& profile, GString& why) {
        const ConfigSaveFunction save = [&profile, &path](GString& e) { return profile.Save(path, e); };
        // The same steps as MoveToKeyring, except that no secret store is passed to the move
        // function.
        return MovePasswordsToFile(profile, ini, save, why);
      },
      nullptr, error);
  saved_ = saved_ || moved;
  resultLabel_->setText(moved ? Tr(kTextMovedOut) : QString::fromUtf8(error.Buffer()));
  Refresh();
}
