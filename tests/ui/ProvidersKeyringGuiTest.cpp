// With the desktop keyring chosen (a real gnome-keyring-daemon on a private
// session bus), a password typed into the providers window lands in the
// keyring and not in Orbel.cfg, and a check of the orbel program still logs
// in to the test Dovecot with it.
#include <QApplication>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "config/ConfigKeyring.h"
#include "config/ConfigProfile.h"
#include "config/IGEncryption.h"
#include "config/SecretStore.h"
#include "tests/config/KeyringTestHelpers.h"
#include "tests/support/TestServers.h"
#include "tests/ui/RecordDialogTestHelpers.h"
#include "tests/ui/UserDialogsTestHelpers.h"
#include "ui/dialogs/ProvidersDialog.h"
#include "ui/dialogs/SettingsStore.h"

class ProvidersKeyringGuiTest : public QObject {
  Q_OBJECT

 private slots:
  // Chooses the keyring with the orbel program, saves a provider with a POP3 password through the
  // providers window, and then checks three things: the configuration file holds neither form of
  // the password, the desktop secret store returns it, and an orbel check logs in with it.
  void aPasswordTypedInTheWindowIsInTheKeyringAndTheCheckLogsIn() {
    // Missing() returns a reason the private keyring cannot run, and an empty string when it can.
    const std::string missing = keyringtest::PrivateKeyring::Missing();
    if (!missing.empty()) QSKIP(missing.c_str());
    std::string error;
    std::optional<orbel::test::TestServers> servers = orbel::test::TestServers::load(error);
    if (!servers) {
      // An empty error means the servers are simply not configured, so the test skips; any error
      // text means they are configured but broken, so the test fails.
      if (error.empty()) QSKIP("the test servers are not configured (ORBEL_TEST_SERVERS)");
      QFAIL(error.c_str());
    }
    QVERIFY2(servers->resetMailbox(error), error.c_str());
    keyringtest::PrivateKeyring keyring;
    // The keyring object lives to the end of the method, so it is available to the dialog, the
    // lookup and every program run below.
    QVERIFY2(keyring.Start(error), error.c_str());

    orbel::test::TempFolder folder("orbel-providers-keyring");
    const userdialogs::ProgramRun on = userdialogs::RunOrbel(folder.path(), {"keyring", "on"});
    QVERIFY2(on.status == 0, (on.out + on.err).c_str());
    QCOMPARE(ReadKeyringChoice((folder / "Orbel.ini").c_str()), KeyringChoice::kKeyring);

    // The profile as the application loads it: the choice from Orbel.ini.
    ConfigProfile profile(folder.path().c_str());
    // The application profile is set before Load, so the keyring choice read from Orbel.ini
    // applies to the load; a non-null PasswordStore() is what shows it took effect.
    profile.SetApplicationProfile((folder / "Orbel.ini").c_str());
    QVERIFY(profile.Load((folder / "Orbel.cfg").c_str()));
    QVERIFY(profile.PasswordStore() != nullptr);
    SettingsStore store(nullptr, profile, nullptr);
    const std::string password = servers->value("PASSWORD");
    {
      // The dialog is scoped so it is destroyed before the orbel program is run on the same
      // folder.
      ProvidersDialog dialog(store);
      dialog.AddNew();
      QVERIFY(dlgtest::Type(&dialog, "name", "Local"));
      QVERIFY(dlgtest::Check(&dialog, "pop3-enable", true));
      QVERIFY(dlgtest::Type(&dialog, "pop3-host", "127.0.0.1"));
      QVERIFY(dlgtest::Type(&dialog, "pop3-port", QString::number(servers->port("POP3_PORT"))));
      // Matched through Choose's text-then-data lookup.
      QVERIFY(dlgtest::Choose(&dialog, "pop3-security", "0"));
      QVERIFY(dlgtest::Check(&dialog, "pop3-auth", true));
      QVERIFY(dlgtest::Type(&dialog, "pop3-user", QString::fromStdString(servers->value("USER"))));
      QVERIFY(dlgtest::Type(&dialog, "pop3-password", QString::fromStdString(password)));
      // POP3 is the only enabled side, so it is the only secret the later lookup needs.
      QVERIFY(dlgtest::Check(&dialog, "smtp-enable", false));
      QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
    }
    // The check below works on a mailbox, so one is added on the new provider through the program,
    // which also rewrites Orbel.cfg.
    const userdialogs::ProgramRun added =
        userdialogs::RunOrbel(folder.path(), {"mailbox", "add", "pop3", "Inbox", "--provider", "Local"});
    QVERIFY2(added.status == 0, (added.out + added.err).c_str());

    // Neither the plain nor the encrypted password is in the file's bytes.
    const std::string bytes = userdialogs::ReadBytes(folder / "Orbel.cfg");
    QVERIFY(!bytes.empty());
    // Encrypting with the default configuration key gives the form the file would hold if the
    // password were stored there, so both spellings are searched for.
    GString encrypted = password.c_str();
    EncryptConfigValue(encrypted, kDefaultConfigurationKey);
    QVERIFY(bytes.find(password) == std::string::npos);
    QVERIFY(bytes.find(encrypted.Buffer()) == std::string::npos);
    // The keyring holds it.
    ConfigProvider* local = profile.FindProvider("Local");
    QVERIFY(local != nullptr);
    GString secret;
    GString lookupError;
    // A fresh desktop secret store is used, independent of the profile's, and the key comes from
    // ProviderSecretKey for the POP3 side, so this proves the secret is in the keyring itself.
    QCOMPARE(CreateDesktopSecretStore()->Lookup(profile.ProviderSecretKey(*local, ConfigProvider::kPop3), secret,
                                                lookupError),
             SecretResult::kOk);
    QCOMPARE(std::string(secret.Buffer()), password);

    QVERIFY2(servers->putMessage("From: a@example.org\r\nSubject: Typed into the window\r\n\r\ntext\r\n", error),
             error.c_str());
    const userdialogs::ProgramRun checked = userdialogs::RunOrbel(folder.path(), {"check", "Inbox"});
    QVERIFY2(checked.status == 3, (checked.out + checked.err).c_str());  // checked, new mail
    // The subject can only reach standard output if the login with the keyring's password
    // succeeded.
    QVERIFY2(checked.out.find("Typed into the window") != std::string::npos, checked.out.c_str());
  }
};

QTEST_MAIN(ProvidersKeyringGuiTest)
#include "ProvidersKeyringGuiTest.moc"
