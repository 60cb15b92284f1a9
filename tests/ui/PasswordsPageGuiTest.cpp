// The Passwords page against a real gnome-keyring-daemon on a private session
// bus: it tells whether a keyring is there, moves the passwords of the
// fixture configuration into it and back without losing one, and changes
// nothing when only opened and closed.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>

#include "config/ConfigKeyring.h"
#include "config/ConfigProfile.h"
#include "config/SecretStore.h"
#include "tests/config/ConfigFixtures.h"
#include "tests/config/ConfigTestHelpers.h"
#include "tests/config/KeyringTestHelpers.h"
#include "ui/dialogs/PasswordsDialog.h"
#include "ui/dialogs/SettingsStore.h"

namespace {

// These are the five passwords the kConfig50Rows fixture holds; their count is also the number of
// keyring items expected after the move.
const char* const kPlainPasswords[] = {"pop-secret", "smtp-secret", "imap-secret", "mb-pop-pw", "mb-imap-pw"};

// Gives the form a password takes inside the configuration file, encrypted with the default key,
// so the file's text can be searched for it.
std::string Encrypted(const char* plain) {
  GString text = plain;
  EncryptConfigValue(text, kDefaultConfigurationKey);
  return text.Buffer();
}

size_t ItemsOf(const std::string& folder) {
  std::vector<SecretKey> keys;
  GString error;
  // A failed List returns 999 so the result can never match the expected counts of 5 or 0.
  if (CreateDesktopSecretStore()->List(folder.c_str(), keys, error) != SecretResult::kOk) return 999;
  return keys.size();
}

}  // namespace

// The two slots run in declaration order and share keyring_: the first starts only the bus, the
// second starts the keyring on that same bus.
class PasswordsPageGuiTest : public QObject {
  Q_OBJECT

 private:
  // A live profile loaded as the application loads it.
  std::unique_ptr<ConfigProfile> Open(const orbel::test::TempFolder& folder) {
    auto profile = std::make_unique<ConfigProfile>(folder.path().c_str());
    // The application profile is set before Load so the load sees Orbel.ini, where the keyring
    // choice is kept.
    profile->SetApplicationProfile((folder / "Orbel.ini").c_str());
    // Message boxes the load would raise are caught so the test never blocks on one.
    configtest::MessageBoxCatcher quiet;
    if (!profile->Load((folder / "Orbel.cfg").c_str())) return nullptr;
    return profile;
  }

 private slots:
  void withoutAKeyringThePasswordsStayInTheFile() {
    if (!keyringtest::PrivateKeyring::Missing().empty()) QSKIP("gnome-keyring-daemon or dbus-daemon is missing");
    // A session without a Secret Service. One bus for the whole run: the
    // process's session bus connection is made once.
    std::string error;
    QVERIFY2(keyring_.StartBus(error), error.c_str());
    orbel::test::TempFolder folder("orbel-passwords");
    const std::string original = configtest::Bytes(kConfig50Rows);
    configtest::WriteFile(folder / "Orbel.cfg", original);
    auto profile = Open(folder);
    QVERIFY(profile != nullptr);
    SettingsStore store(nullptr, *profile, nullptr);
    PasswordsDialog dialog(store);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // With no Secret Service on the bus the label reports it and the move button is disabled.
    QVERIFY(dialog.findChild<QLabel*>("keyringLabel")->text().contains("non disponibile"));
    QVERIFY(!dialog.findChild<QPushButton*>("toKeyringButton")->isEnabled());
    // Even a call past the disabled button moves nothing and says why.
    dialog.MoveToKeyring();
    QVERIFY(!dialog.Saved());
    QVERIFY(!dialog.findChild<QLabel*>("resultLabel")->text().isEmpty());
    QCOMPARE(configtest::ReadFile(folder / "Orbel.cfg"), original);
    // Nothing was moved, so no choice is written to Orbel.ini.
    QCOMPARE(ReadKeyringChoice((folder / "Orbel.ini").c_str()), KeyringChoice::kNotChosen);
  }
  void movesThePasswordsIntoTheKeyringAndBack() {
    if (!keyringtest::PrivateKeyring::Missing().empty()) QSKIP("gnome-keyring-daemon or dbus-daemon is missing");
    // The same bus as before, now with a keyring on it.
    std::string error;
    // The keyring now runs on the bus the first slot started, since the process connects to the
    // session bus once.
    QVERIFY2(keyring_.StartKeyring(error), error.c_str());
    orbel::test::TempFolder folder("orbel-passwords");
    const std::string cfg = folder / "Orbel.cfg";
    const std::string original = configtest::Bytes(kConfig50Rows);
    configtest::WriteFile(cfg, original);
    auto profile = Open(folder);
    QVERIFY(profile != nullptr);
    SettingsStore store(nullptr, *profile, nullptr);

    {
      // Opened and closed: the file as it was.
      PasswordsDialog dialog(store);
      dialog.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dialog));
      QVERIFY(dialog.findChild<QLabel*>("keyringLabel")->text().contains("disponibile"));
      QVERIFY(dialog.findChild<QPushButton*>("toKeyringButton")->isEnabled());
      // The passwords are still in the file, so only the move to the keyring is offered.
      QVERIFY(!dialog.findChild<QPushButton*>("toFileButton")->isEnabled());
      dialog.reject();
      QVERIFY(!dialog.Saved());
    }
    // Opening and rejecting leaves the file as it was.
    QCOMPARE(configtest::ReadFile(cfg), original);

    PasswordsDialog dialog(store);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(dialog.findChild<QPushButton*>("toKeyringButton"), Qt::LeftButton);
    QVERIFY2(dialog.findChild<QLabel*>("resultLabel")->text().contains("portachiavi"),
             qPrintable(dialog.findChild<QLabel*>("resultLabel")->text()));
    QVERIFY(dialog.Saved());
    QVERIFY(dialog.findChild<QPushButton*>("toFileButton")->isEnabled());
    const std::string inKeyring = configtest::ReadFile(cfg);
    for (const char* plain : kPlainPasswords) {
      // After the move no encrypted password is left in the file.
      QVERIFY2(inKeyring.find(Encrypted(plain)) == std::string::npos, plain);
    }
    // One keyring item per password: five.
    QCOMPARE(ItemsOf(folder.path()), std::size(kPlainPasswords));
    QCOMPARE(ReadKeyringChoice((folder / "Orbel.ini").c_str()), KeyringChoice::kKeyring);
    {
      auto reloaded = Open(folder);
      QVERIFY(reloaded != nullptr);
      // A fresh load reads the passwords back from the keyring; the size is cast because
      // CountPasswords gives int32_t.
      QCOMPARE(CountPasswords(*reloaded), static_cast<int32_t>(std::size(kPlainPasswords)));
      QCOMPARE(reloaded->FindMailbox("Inbox Anna")->password.Buffer(), "mb-pop-pw");
    }

    // A screenshot is written only when ORBEL_SCREENSHOTS names a folder, which is created if
    // missing.
    const QByteArray shots = qgetenv("ORBEL_SCREENSHOTS");
    if (!shots.isEmpty()) {
      QVERIFY(QDir().mkpath(QString::fromLocal8Bit(shots)));
      const QString path = QDir(QString::fromLocal8Bit(shots)).filePath("passwords-page.png");
      QVERIFY(dialog.grab().save(path));
      qInfo("written %s", qPrintable(path));
    }

    QTest::mouseClick(dialog.findChild<QPushButton*>("toFileButton"), Qt::LeftButton);
    QVERIFY2(dialog.findChild<QLabel*>("resultLabel")->text().contains("file"),
             qPrintable(dialog.findChild<QLabel*>("resultLabel")->text()));
    // Moving back empties the keyring of this folder's items.
    QCOMPARE(ItemsOf(folder.path()), size_t{0});
    const std::string inFile = configtest::ReadFile(cfg);
    for (const char* plain : kPlainPasswords) {
      // Each password is back in the file in its encrypted form.
      QVERIFY2(inFile.find(Encrypted(plain)) != std::string::npos, plain);
    }
    QCOMPARE(ReadKeyringChoice((folder / "Orbel.ini").c_str()), KeyringChoice::kFile);
  }


 private:
  // Owns the private bus and keyring daemon for the whole run.
  keyringtest::PrivateKeyring keyring_;
};

QTEST_MAIN(PasswordsPageGuiTest)
#include "PasswordsPageGuiTest.moc"
