// The providers window on the golden configuration: saving without changes
// leaves the file as it was, a change made in the window gives the same file
// as the same change made with `orbel provider`, bad values are refused
// with the field named before anything is saved, and the CA file and the
// choice to accept unverified certificates land in Orbel.ini, as does the
// STARTTLS / STLS choice of the IMAP4 and POP3 services.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <string>

#include "config/ConfigProvider.h"
#include "config/ProviderConnectionSettings.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/RecordDialogTestHelpers.h"
#include "ui/dialogs/ProvidersDialog.h"
#include "ui/dialogs/ProxySettingsDialog.h"

using dlgtest::Folder;

// Each test makes its own Folder, a fresh copy of the golden configuration, and drives the dialogs
// through its Store.
class ProvidersDialogGuiTest : public QObject {
  Q_OBJECT

 private slots:
  void savedWithoutChangesTheFileStaysTheSame() {
    Folder f;
    QVERIFY(f.Loaded());
    const std::string before = f.Cfg();
    ProvidersDialog dialog(f.Store());
    // The golden configuration holds a single provider, Acme.
    QCOMPARE(dialog.findChild<QListWidget*>("List")->count(), 1);
    QVERIFY(dialog.Select("Acme"));
    // The password fields never show the password.
    QCOMPARE(dialog.findChild<QLineEdit*>("pop3-password")->echoMode(), QLineEdit::Password);
    // Only the display is masked: text() still gives the stored password.
    QCOMPARE(dialog.findChild<QLineEdit*>("pop3-password")->text(), QStringLiteral("pop-secret"));
    QCOMPARE(dialog.findChild<QLineEdit*>("nntp-max-connections")->text(), QStringLiteral("4"));
    // Save returns false on refusal, and ErrorText then gives the reason.
    QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
    QVERIFY(f.Cfg() == before);

    auto* pages = dialog.findChild<QTabWidget*>("Pages");
    const char* names[] = {"providers-general", "providers-pop3", "providers-smtp", "providers-nntp",
                           "providers-imap", "providers-security"};
    // The loop stops at both the tab count and the six names, so a different tab count never reads
    // past the name list.
    for (int i = 0; i < pages->count() && i < 6; ++i) {
      pages->setCurrentIndex(i);
      dlgtest::Screenshot(&dialog, names[i]);
    }
    // The proxy dialog also saves unchanged values without touching the file.
    ProxySettingsDialog proxy(f.Store());
    QVERIFY2(proxy.Save(), qPrintable(proxy.ErrorText()));
    QVERIFY(f.Cfg() == before);
    dlgtest::Screenshot(&proxy, "proxy");
  }

  void aChangeGivesTheSameFileAsTheOrbelCommand() {
    Folder window;
    Folder command;
    {
      ProvidersDialog dialog(window.Store());
      QVERIFY(dialog.Select("Acme"));
      QVERIFY(dlgtest::Type(&dialog, "pop3-port", "1110"));
      QVERIFY(dlgtest::Type(&dialog, "smtp-host", "mail.example.org"));
      // Choice 0 is no security, which also moves the IMAP port to the plain 143; that is why the
      // command below needs both --imap-no-ssl and --imap-port 143.
      QVERIFY(dlgtest::Choose(&dialog, "imap-security", "0"));
      QVERIFY(dlgtest::Check(&dialog, "nntp-auth", true));
      QVERIFY(dlgtest::Type(&dialog, "nntp-user", "reader"));
      QVERIFY(dlgtest::Type(&dialog, "nntp-max-connections", "2"));
      QVERIFY(dlgtest::Check(&dialog, "main-mail", true));
      // The Acme change is saved before AddNew starts a new record.
      QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
      dialog.AddNew();
      QVERIFY(dlgtest::Type(&dialog, "name", "Beta"));
      QVERIFY(dlgtest::Type(&dialog, "pop3-host", "pop.beta.test"));
      QVERIFY(dlgtest::Type(&dialog, "pop3-password", "beta-pw"));
      QVERIFY(dlgtest::Check(&dialog, "smtp-enable", false));
      QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
    }
    std::string err;
    // RunOrbel returns the exit code; the fourth argument is the standard input, and err collects
    // the error output.
    QCOMPARE(dlgtest::RunOrbel(command.Path(),
                               {"provider", "change", "Acme", "--pop3-port", "1110", "--smtp-host",
                                "mail.example.org", "--imap-no-ssl", "--imap-port", "143", "--nntp-auth", "--nntp-user", "reader",
                                "--nntp-max-connections", "2", "--main-mail"},
                               "", &err),
             0);
    // --pop3-password takes no value: the password is read from the standard input "beta-pw\n".
    QCOMPARE(dlgtest::RunOrbel(command.Path(),
                               {"provider", "add", "Beta", "--pop3-host", "pop.beta.test", "--pop3-password",
                                "--smtp-disable"},
                               "beta-pw\n", &err),
             0);
    // Both folders started from the same golden file, so the window and the command must end with
    // identical bytes.
    QVERIFY2(window.Cfg() == command.Cfg(), err.c_str());
  }

  void badValuesAreRefusedWithTheFieldNamedAndNothingSaved() {
    const struct {
      const char* what;
      std::function<void(ProvidersDialog&)> edit;
      const char* field;    // the label the error names
      const char* message;  // a part of the error
    } cases[] = {
        {"a name already used", [](ProvidersDialog& d) { d.AddNew(); dlgtest::Type(&d, "name", "acme"); }, "Nome",
         "already exists"},
        {"a name with a path separator", [](ProvidersDialog& d) { dlgtest::Type(&d, "name", "Ac/me"); }, "Nome",
         "file name"},
        {"a port out of range", [](ProvidersDialog& d) { dlgtest::Type(&d, "smtp-port", "70000"); }, "Porta",
         "not a port number"},
        {"a port that is no number", [](ProvidersDialog& d) { dlgtest::Type(&d, "imap-port", "99x"); }, "Porta",
         "not a port number"},
        {"a password longer than the file holds",
         [](ProvidersDialog& d) {
           // 16381 characters is one past the 16380 the message names.
           d.findChild<QLineEdit*>("pop3-password")->setText(QString(16381, QLatin1Char('p')));
         },
         "Password", "16380"},
        {"an enabled service without a host", [](ProvidersDialog& d) { dlgtest::Type(&d, "pop3-host", ""); },
         "Server", "host name"},
        {"a service turned on without a host",
         [](ProvidersDialog& d) {
           d.AddNew();
           dlgtest::Type(&d, "name", "Gamma");
           dlgtest::Check(&d, "nntp-enable", false);
           // Gamma is saved with NNTP off, so turning it back on finds an empty host.
           QVERIFY(d.Save());
           dlgtest::Check(&d, "nntp-enable", true);
         },
         "Server", "host name"},
    };
    // Each case gets a fresh Folder, so Gamma or other saves from an earlier case never carry
    // over.
    for (const auto& c : cases) {
      Folder f;
      ProvidersDialog dialog(f.Store());
      QVERIFY(dialog.Select("Acme"));
      c.edit(dialog);
      // The snapshot is taken after the edit, because the Gamma case saves once on purpose before
      // its bad value.
      const std::string before = f.Cfg();
      QVERIFY2(!dialog.Save(), c.what);
      const QString error = dialog.ErrorText();
      // The error must begin with the field's label and contain the case's fragment.
      QVERIFY2(error.startsWith(QString::fromUtf8(c.field)), qPrintable(QString(c.what) + ": " + error));
      QVERIFY2(error.contains(QString::fromUtf8(c.message)), qPrintable(QString(c.what) + ": " + error));
      QVERIFY2(f.Cfg() == before, c.what);
      // Acme's POP3 port keeps the golden 995 in the live profile as well.
      QCOMPARE(f.Profile().FindProvider("Acme")->Get(ConfigProvider::kPop3).port, 995);
    }
  }

  void closingWithoutSavingChangesNothing() {
    Folder f;
    const std::string before = f.Cfg();
    {
      ProvidersDialog dialog(f.Store());
      QVERIFY(dialog.Select("Acme"));
      QVERIFY(dlgtest::Type(&dialog, "pop3-port", "1110"));
      QVERIFY(dlgtest::Click(&dialog, "CloseButton"));
      // Closing discards the typed port: nothing was saved.
      QVERIFY(!dialog.SavedAny());
    }
    QVERIFY(f.Cfg() == before);
    QCOMPARE(f.Profile().FindProvider("Acme")->Get(ConfigProvider::kPop3).port, 995);
  }

  void aProviderInUseCannotBeRemoved() {
    Folder f;
    ProvidersDialog dialog(f.Store());
    int asked = 0;
    // The confirmation prompt is replaced by a lambda that counts the questions and always says
    // yes.
    dialog.SetAsk([&](QWidget*, const QString&) {
      ++asked;
      return true;
    });
    QVERIFY(dialog.Select("Acme"));
    const std::string before = f.Cfg();
    // Acme is used elsewhere in the golden configuration, so removal is refused before any
    // question is asked.
    QVERIFY(!dialog.RemoveSelected());
    QVERIFY2(dialog.ErrorText().contains(QStringLiteral("Impossibile eliminarlo")), qPrintable(dialog.ErrorText()));
    QCOMPARE(asked, 0);
    QVERIFY(f.Cfg() == before);

    dialog.AddNew();
    QVERIFY(dlgtest::Type(&dialog, "name", "Spare"));
    QVERIFY(dialog.Save());
    // Spare is unused, so the one question is asked and the removal goes ahead; adding and
    // removing it leaves the file as before.
    QVERIFY(dialog.RemoveSelected());
    QCOMPARE(asked, 1);
    QVERIFY(f.Profile().FindProvider("Spare") == nullptr);
    QVERIFY(f.Cfg() == before);
  }

  void theCaFileAndTheUnverifiedChoiceAreKeptInTheApplicationProfile() {
    Folder f;
    const std::string before = f.Cfg();
    const std::string ini = f.Path() + "Orbel.ini";
    // A section written beforehand checks that the dialog keeps the rest of Orbel.ini.
    orbel::test::WriteAll(ini, "[Network]\nConnectTimeout=30\n");
    ProvidersDialog dialog(f.Store());
    QVERIFY(dialog.Select("Acme"));
    QString warning;
    // Turning on unverified certificates first shows a warning naming the provider; answering no
    // leaves the box unchecked.
    dialog.SetAsk([&](QWidget*, const QString& text) {
      warning = text;
      return false;
    });
    auto* accept = dialog.findChild<QCheckBox*>("accept-unverified");
    accept->click();
    QVERIFY2(warning.contains(QStringLiteral("Acme")), qPrintable(warning));
    QVERIFY2(!accept->isChecked(), "refusing the warning leaves the choice off");
    dialog.SetAsk([](QWidget*, const QString&) { return true; });
    accept->click();
    QVERIFY(accept->isChecked());
    QVERIFY(dlgtest::Type(&dialog, "ca-file", "/etc/orbel/ca.pem"));
    QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
    // The CA file and the unverified choice are read back per provider from Orbel.ini.
    const ProviderConnectionSettings s = ProviderConnectionSettings::Read(ini.c_str(), "Acme");
    QCOMPARE(QString::fromUtf8(s.caFile.Buffer()), QStringLiteral("/etc/orbel/ca.pem"));
    QVERIFY(s.acceptUnverified);
    const std::string text = orbel::test::ReadAll(ini);
    // The Network section stays untouched at the start of the file.
    QVERIFY2(text.find("[Network]\nConnectTimeout=30\n") == 0, text.c_str());
    // These settings live only in Orbel.ini: Orbel.cfg is unchanged.
    QVERIFY(f.Cfg() == before);

    // Renamed, the provider keeps its settings; turned off, the keys go.
    QVERIFY(dlgtest::Type(&dialog, "name", "Acme2"));
    QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
    QVERIFY(ProviderConnectionSettings::Read(ini.c_str(), "Acme2").acceptUnverified);
    // After the rename, the keys are found under the new name and no longer under Acme.
    QVERIFY(!ProviderConnectionSettings::Read(ini.c_str(), "Acme").acceptUnverified);
    accept->click();
    QVERIFY(dlgtest::Type(&dialog, "ca-file", ""));
    QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
    // With the box off and the CA file empty, reading gives only defaults, equal to a
    // default-constructed value.
    QVERIFY(ProviderConnectionSettings::Read(ini.c_str(), "Acme2") == ProviderConnectionSettings());
  }
  // The security choice: TLS from the first byte is the service's flag,
  // STARTTLS (STLS for POP3) the provider's switch in Orbel.ini; the
  // standard port follows the choice, a port of the user's own stays.
  void theSecurityChoiceIsStoredAndMovesTheStandardPort() {
    // Acme starts with TLS on the standard 995 and 993. For "IMAP TLS on a port of one's own":
    // first choosing 2 moves the port to 143, typing gives 1143, and choosing 1 leaves 1143
    // because it is not a standard port.
    const struct {
      const char* what;
      const char* service;    // "pop3" or "imap"
      int first;              // chosen first (-1: the file's TLS stays)
      const char* port;       // then typed, "" to keep the port
      int security;           // then chosen: 0 none, 1 TLS, 2 STARTTLS
      const char* wantPort;
      bool wantTls;
      bool wantStartTls;
    } cases[] = {
        {"IMAP STARTTLS from the TLS port", "imap", -1, "", 2, "143", false, true},
        {"POP3 STLS from the TLS port", "pop3", -1, "", 2, "110", false, true},
        {"IMAP STARTTLS on a port of one's own", "imap", -1, "10993", 2, "10993", false, true},
        {"IMAP TLS from the plain port", "imap", 0, "143", 1, "993", true, false},
        {"POP3 TLS from STLS", "pop3", 2, "", 1, "995", true, false},
        {"IMAP TLS on a port of one's own", "imap", 2, "1143", 1, "1143", true, false},
        {"IMAP none from the TLS port", "imap", -1, "", 0, "143", false, false},
    };
    for (const auto& c : cases) {
      Folder f;
      const std::string ini = f.Path() + "Orbel.ini";
      const bool imap = std::string(c.service) == "imap";
      const auto service = imap ? ConfigProvider::kImap4 : ConfigProvider::kPop3;
      const QByteArray port = QByteArray(c.service) + "-port";
      const QByteArray security = QByteArray(c.service) + "-security";
      {
        ProvidersDialog dialog(f.Store());
        QVERIFY(dialog.Select("Acme"));
        // The first choice puts the service in a starting state; -1 keeps the file's TLS.
        if (c.first >= 0) QVERIFY(dlgtest::Choose(&dialog, security.constData(), QString::number(c.first)));
        if (*c.port != 0) QVERIFY(dlgtest::Type(&dialog, port.constData(), c.port));
        QVERIFY2(dlgtest::Choose(&dialog, security.constData(), QString::number(c.security)), c.what);
        // The port field must already show the moved or the kept port before saving.
        QCOMPARE(dialog.findChild<QLineEdit*>(port.constData())->text(), QString::fromLatin1(c.wantPort));
        if (c.security == 2 && imap && *c.port == 0) {
          // Tab 4 is the IMAP page, as in the screenshot names of the first test.
          dialog.findChild<QTabWidget*>("Pages")->setCurrentIndex(4);
          dlgtest::Screenshot(&dialog, "providers-imap-starttls");
        }
        QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
      }
      const ConfigProvider::ServiceRecord& r = f.Profile().FindProvider("Acme")->Get(service);
      // The TLS flag lives on the service record, while the STARTTLS switch is in Orbel.ini.
      QVERIFY2(r.UseSsl() == c.wantTls, c.what);
      QCOMPARE(r.port, QByteArray(c.wantPort).toInt());
      const ProviderConnectionSettings tls = ProviderConnectionSettings::Read(ini.c_str(), "Acme");
      QVERIFY2((imap ? tls.imapStartTls : tls.pop3StartTls) == c.wantStartTls, c.what);
      // The other service's switch is left alone.
      QVERIFY2(!(imap ? tls.pop3StartTls : tls.imapStartTls), c.what);

      // Shown again as stored.
      ProvidersDialog again(f.Store());
      QVERIFY(again.Select("Acme"));
      // The combo's item data, not its index, holds the choice shown again.
      QCOMPARE(again.findChild<QComboBox*>(security.constData())->currentData().toInt(), c.security);
    }

    // A later save that does not touch the choice keeps the switch.
    Folder f;
    {
      ProvidersDialog dialog(f.Store());
      QVERIFY(dialog.Select("Acme"));
      QVERIFY(dlgtest::Choose(&dialog, "imap-security", "2"));
      QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
      QVERIFY(dlgtest::Type(&dialog, "smtp-host", "mail.example.org"));
      // A second save that edits only the SMTP host must not clear the IMAP STARTTLS switch.
      QVERIFY2(dialog.Save(), qPrintable(dialog.ErrorText()));
    }
    QVERIFY(ProviderConnectionSettings::Read((f.Path() + "Orbel.ini").c_str(), "Acme").imapStartTls);
  }
};

QTEST_MAIN(ProvidersDialogGuiTest)
#include "ProvidersDialogGuiTest.moc"
