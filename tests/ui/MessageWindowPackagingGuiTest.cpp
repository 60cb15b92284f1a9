// The installed desktop entry must claim the same links as the entry that
// "orbel register" writes, or the menu's Orbel and the registered Orbel would
// handle different schemes; and the AppStream file must be valid.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "app/Registration.h"

namespace {

QString KeyOf(const QByteArray& entry, const char* key) {
  for (const QByteArray& line : entry.split('\n')) {
    if (line.startsWith(QByteArray(key) + "=")) return QString::fromUtf8(line.mid(static_cast<int>(qstrlen(key)) + 1));
  }
  return {};
}

}  // namespace

class MessageWindowPackagingGuiTest : public QObject {
  Q_OBJECT

 private slots:
  void desktopEntryClaimsTheRegisteredSchemes() {
    QFile file(QStringLiteral(ORBEL_SOURCE_DIR "/packaging/orbel.desktop"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray installed = file.readAll();
    const QByteArray registered = QByteArray::fromStdString(registration::DesktopEntry("orbel %u"));
    for (const char* key : {"MimeType", "Type", "Name", "Categories", "Terminal"}) {
      QCOMPARE(KeyOf(installed, key), KeyOf(registered, key));
    }
    QCOMPARE(KeyOf(installed, "Exec"), QStringLiteral("orbel %u"));
    QCOMPARE(KeyOf(installed, "Icon"), QStringLiteral("orbel"));
    QVERIFY(QFile::exists(QStringLiteral(ORBEL_SOURCE_DIR "/packaging/orbel.svg")));
  }

  void appStreamDataIsValid() {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (tool.isEmpty()) QSKIP("appstreamcli is not installed");
    QProcess check;
    check.start(tool, {QStringLiteral("validate"), QStringLiteral("--no-net"),
                       QStringLiteral(ORBEL_SOURCE_DIR "/packaging/org.orbel.Orbel.metainfo.xml")});
    QVERIFY(check.waitForFinished(60000));
    QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput().constData());
  }
};

QTEST_MAIN(MessageWindowPackagingGuiTest)
#include "MessageWindowPackagingGuiTest.moc"
