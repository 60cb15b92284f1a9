// The store every settings window saves through: two windows editing the
// same record (the later save is refused, the file keeps the first), and a
// save that fails (the window says so, the file and the values in memory
// stay the previous ones).
#include <QApplication>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "config/ConfigProvider.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/RecordDialogTestHelpers.h"
#include "ui/dialogs/MailboxesDialog.h"
#include "ui/dialogs/ProvidersDialog.h"
#include "ui/dialogs/SendersDialog.h"

using dlgtest::Folder;

class SettingsStoreGuiTest : public QObject {
  Q_OBJECT

 private slots:
  void theLaterOfTwoWindowsEditingOneRecordIsRefused() {
    Folder f;
    int changes = 0;
    f.Store().SetChangedHandler([&](const std::vector<SettingsStore::Record>&) { ++changes; });
    ProvidersDialog first(f.Store());
    ProvidersDialog second(f.Store());
    QVERIFY(first.Select("Acme"));
    QVERIFY(second.Select("Acme"));
    QVERIFY(dlgtest::Type(&first, "pop3-port", "1110"));
    QVERIFY(dlgtest::Type(&second, "pop3-port", "2220"));
    QVERIFY2(first.Save(), qPrintable(first.ErrorText()));
    const std::string saved = f.Cfg();
    QVERIFY(!second.Save());
    QVERIFY2(second.ErrorText().contains(QStringLiteral("Acme")) &&
                 second.ErrorText().contains(QStringLiteral("un'altra finestra")),
             qPrintable(second.ErrorText()));
    QVERIFY(f.Cfg() == saved);
    QCOMPARE(f.Profile().FindProvider("Acme")->Get(ConfigProvider::kPop3).port, 1110);
    QCOMPARE(changes, 1);
    // Opened again, the second window sees the change and may save.
    QVERIFY(second.Select("Acme"));
    QCOMPARE(dlgtest::Type(&second, "pop3-port", "2220"), true);
    QVERIFY2(second.Save(), qPrintable(second.ErrorText()));
    QCOMPARE(f.Profile().FindProvider("Acme")->Get(ConfigProvider::kPop3).port, 2220);

    // Windows on different records do not stand in each other's way; a
    // rename counts for both names.
    SendersDialog a(f.Store());
    SendersDialog b(f.Store());
    QVERIFY(a.Select("Anna"));
    QVERIFY(b.Select("News Anna"));
    QVERIFY(dlgtest::Type(&a, "alias", "Anne"));
    QVERIFY2(a.Save(), qPrintable(a.ErrorText()));
    QVERIFY(dlgtest::Type(&b, "name", "News"));
    QVERIFY2(b.Save(), qPrintable(b.ErrorText()));
    SendersDialog c(f.Store());
    QVERIFY(c.Select("Anne"));
    QVERIFY(dlgtest::Type(&a, "name", "A"));
    QVERIFY2(a.Save(), qPrintable(a.ErrorText()));
    QVERIFY(dlgtest::Type(&c, "name", "C"));
    QVERIFY(!c.Save());
  }

  // Orbel.cfg.backup is a folder: the save cannot write it, even as root.
  void aFailedSaveSaysSoAndKeepsThePreviousFileAndValues() {
    Folder f;
    const std::string before = f.Cfg();
    std::filesystem::create_directory(f.CfgPath() + ".backup");
    int changes = 0;
    f.Store().SetChangedHandler([&](const std::vector<SettingsStore::Record>&) { ++changes; });

    ProvidersDialog providers(f.Store());
    QVERIFY(providers.Select("Acme"));
    QVERIFY(dlgtest::Type(&providers, "pop3-port", "1110"));
    QVERIFY(dlgtest::Type(&providers, "name", "Acme Mail"));
    QVERIFY(!providers.Save());
    QVERIFY2(providers.ErrorText().contains(QString::fromStdString(f.CfgPath())), qPrintable(providers.ErrorText()));
    QVERIFY(f.Cfg() == before);
    ConfigProvider* acme = f.Profile().FindProvider("Acme");
    QVERIFY(acme != nullptr);
    QCOMPARE(acme->Get(ConfigProvider::kPop3).port, 995);
    QVERIFY(f.Profile().FindSender("Anna")->provider == "Acme");

    providers.AddNew();
    QVERIFY(dlgtest::Type(&providers, "name", "Beta"));
    QVERIFY(!providers.Save());
    QVERIFY(f.Profile().FindProvider("Beta") == nullptr);

    SendersDialog senders(f.Store());
    senders.SetAsk([](QWidget*, const QString&) { return true; });
    QVERIFY(senders.Select("Anna"));
    QVERIFY(!senders.RemoveSelected());
    QVERIFY(f.Profile().FindSender("Anna") != nullptr);
    QVERIFY(f.Profile().defaultMailSender == f.Profile().FindSender("Anna"));
    QVERIFY(f.Profile().FindMailbox("Inbox Anna")->sender == "Anna");

    MailboxesDialog mailboxes(f.Store());
    mailboxes.SetAsk([](QWidget*, const QString&) { return true; });
    QVERIFY(mailboxes.Select("Inbox Anna"));
    QVERIFY(dlgtest::Type(&mailboxes, "interval", "20"));
    QVERIFY(!mailboxes.Save());
    QCOMPARE(f.Profile().FindMailbox("Inbox Anna")->checkInterval, 300);
    QVERIFY(mailboxes.Select("Sent"));
    QVERIFY(!mailboxes.RemoveSelected());
    QVERIFY(f.Profile().FindMailbox("Sent") != nullptr);
    QVERIFY(f.Profile().sentFolder == f.Profile().FindMailbox("Sent"));

    QVERIFY(f.Cfg() == before);
    QCOMPARE(changes, 0);
    // With the way clear, the same save goes through and gives the file
    // the unchanged values would give.
    std::filesystem::remove(f.CfgPath() + ".backup");
    QVERIFY(mailboxes.Select("Inbox Anna"));
    QVERIFY2(mailboxes.Save(), qPrintable(mailboxes.ErrorText()));
    QVERIFY(f.Cfg() == before);
  }
};

QTEST_MAIN(SettingsStoreGuiTest)
#include "SettingsStoreGuiTest.moc"
