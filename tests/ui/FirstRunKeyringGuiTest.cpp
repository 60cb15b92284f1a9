// The first-run wizard and the desktop keyring (a real gnome-keyring-daemon
// on a private session bus): with a keyring the choice to keep the passwords
// there is offered and checked, and the account's password lands in the
// keyring, not in Orbel.cfg; without one the choice is not offered and the
// password is in the file as before. One bus for the whole run: the
// process's session bus connection is made once.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QWizardPage>
#include <string>
#include <vector>

#include "config/ConfigKeyring.h"
#include "config/ConfigProfile.h"
#include "config/IGEncryption.h"
#include "config/SecretStore.h"
#include "tests/config/KeyringTestHelpers.h"
#include "tests/ui/UserDialogsTestHelpers.h"
#include "ui/dialogs/FirstRunWizard.h"
#include "ui/dialogs/SettingsStore.h"

namespace {

constexpr const char* kPassword = "first-run-secret";

std::string Encrypted(const char* plain) {
  GString text = plain;
  EncryptConfigValue(text, kDefaultConfigurationKey);
  return text.Buffer();
}

// Fills the account page and finishes; the wizard's Save result.
QString RunWizard(FirstRunWizard& wizard) {
  wizard.show();
  if (wizard.currentPage() == nullptr || wizard.currentPage()->objectName() != QStringLiteral("accountPage")) {
    wizard.next();
  }
  auto type = [&wizard](const char* name, const char* text) {
    auto* edit = wizard.findChild<QLineEdit*>(name);
    if (edit == nullptr) return;
    edit->clear();
    QTest::keyClicks(edit, QString::fromUtf8(text));
  };
  type("host", "mail.example.org");
  type("user", "anna");
  type("password", kPassword);
  type("mailbox", "Inbox");
  return wizard.Save();
}

size_t ItemsOf(const std::string& folder) {
  std::vector<SecretKey> keys;
  GString error;
  if (CreateDesktopSecretStore()->List(folder.c_str(), keys, error) != SecretResult::kOk) return 999;
  return keys.size();
}

}  // namespace

class FirstRunKeyringGuiTest : public QObject {
  Q_OBJECT

 private slots:
  void withoutAKeyringTheChoiceIsNotOfferedAndThePasswordIsInTheFile() {
    const std::string missing = keyringtest::PrivateKeyring::Missing();
    if (!missing.empty()) QSKIP(missing.c_str());
    std::string error;
    QVERIFY2(keyring_.StartBus(error), error.c_str());
    orbel::test::TempFolder folder("orbel-first-run-keyring");
    ConfigProfile profile(folder.path().c_str());
    SettingsStore store(nullptr, profile, nullptr);
    FirstRunWizard wizard(store);
    auto* box = wizard.findChild<QCheckBox*>("keyring");
    QVERIFY(box != nullptr);
    QVERIFY(!box->isEnabled());
    QVERIFY(!wizard.KeyringChosen());
    QCOMPARE(RunWizard(wizard), QString());
    QVERIFY(box->isHidden());
    const std::string bytes = userdialogs::ReadBytes(folder / "Orbel.cfg");
    QVERIFY(bytes.find(Encrypted(kPassword)) != std::string::npos);
    QCOMPARE(ReadKeyringChoice((folder / "Orbel.ini").c_str()), KeyringChoice::kNotChosen);
  }

  void withAKeyringThePasswordLandsInItAndNotInTheFile() {
    const std::string missing = keyringtest::PrivateKeyring::Missing();
    if (!missing.empty()) QSKIP(missing.c_str());
    std::string error;
    QVERIFY2(keyring_.StartKeyring(error), error.c_str());
    orbel::test::TempFolder folder("orbel-first-run-keyring");
    ConfigProfile profile(folder.path().c_str());
    SettingsStore store(nullptr, profile, nullptr);
    FirstRunWizard wizard(store);
    auto* box = wizard.findChild<QCheckBox*>("keyring");
    QVERIFY(box != nullptr);
    QVERIFY(box->isEnabled());
    QVERIFY(box->isChecked());
    wizard.show();
    wizard.next();
    QVERIFY(userdialogs::Screenshot(wizard, "first-run-keyring"));
    QCOMPARE(RunWizard(wizard), QString());

    QCOMPARE(ReadKeyringChoice((folder / "Orbel.ini").c_str()), KeyringChoice::kKeyring);
    const std::string bytes = userdialogs::ReadBytes(folder / "Orbel.cfg");
    QVERIFY(!bytes.empty());
    QVERIFY(bytes.find(kPassword) == std::string::npos);
    QVERIFY(bytes.find(Encrypted(kPassword)) == std::string::npos);
    QCOMPARE(ItemsOf(folder.path()), size_t{1});
    // Loaded as the application loads it, the password comes back.
    ConfigProfile loaded(folder.path().c_str());
    loaded.SetApplicationProfile((folder / "Orbel.ini").c_str());
    QVERIFY(loaded.Load((folder / "Orbel.cfg").c_str()));
    QVERIFY(loaded.FindMailbox("Inbox") != nullptr);
    QCOMPARE(std::string(loaded.FindMailbox("Inbox")->password.Buffer()), std::string(kPassword));
  }

 private:
  keyringtest::PrivateKeyring keyring_;
};

QTEST_MAIN(FirstRunKeyringGuiTest)
#include "FirstRunKeyringGuiTest.moc"
