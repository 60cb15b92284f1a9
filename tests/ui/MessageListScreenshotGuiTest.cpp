// A picture of the message list with its preview pane on thirty ordinary
// messages: written as message-list.png into the folder named by
// ORBEL_SCREENSHOT_DIR (nothing is written without it).
#include <QAbstractItemView>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "MessageListTestHelpers.h"
#include "ui/MessageListModel.h"
#include "ui/MessageListPane.h"
#include "ui/PreviewPane.h"

namespace {

// The body is quoted-printable in windows-1252, where =80 is the euro sign, and the test checks
// that it is decoded as "18.400 € IVA inclusa".
const char kMessage[] =
    "From: Marco Ferri <marco.ferri@example.it>\r\n"
    "To: =?iso-8859-1?Q?J=F6rg_M=FCller?= <joerg@example.org>\r\n"
    "Cc: Sara Colombo <sara.colombo@example.it>\r\n"
    "Subject: =?iso-8859-1?Q?Re:_Preventivo_ristrutturazione_cucina?=\r\n"
    "Date: Mon, 4 Mar 2024 07:02:11 +0100\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=windows-1252\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Ciao J=F6rg,\r\n"
    "\r\n"
    "ti mando il preventivo aggiornato per la cucina. Rispetto alla prima\r\n"
    "versione ho tolto la parete attrezzata e aggiunto l'isola centrale;\r\n"
    "il totale scende a 18.400 =80 IVA inclusa.\r\n"
    "\r\n"
    "I lavori possono partire luned=EC 15 aprile e durano circa tre settimane.\r\n"
    "Se ti va bene, passo gioved=EC pomeriggio per firmare.\r\n"
    "\r\n"
    "A presto,\r\n"
    "Marco\r\n"
    "\r\n"
    "> Ciao Marco, mi puoi mandare una versione senza la parete attrezzata?\r\n"
    "> Grazie, J=F6rg\r\n";

}  // namespace

class MessageListScreenshotGuiTest : public QObject {
  Q_OBJECT

 private slots:
  void writesThePicture() {
    QTemporaryDir cache;
    // The pane learns this path only through AnswerPreview, so the file name itself is free.
    const QString message = cache.filePath("3.eml");
    QFile file(message);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kMessage);
    file.close();

    FakeListSource source;
    source.SetRows(RealisticFakeListRows());
    MessageListPane pane(source);
    pane.SetPreviewDelay(0);
    pane.setWindowTitle(QStringLiteral("Posta in arrivo"));
    pane.resize(1100, 760);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QCOMPARE(pane.Model()->rowCount(), 30);

    QSignalSpy shown(pane.Preview(), &PreviewPane::messageShown);
    // With a preview delay of 0, selecting r2 asks the source for its preview at once, which the
    // next line checks.
    pane.SelectIds({GString("r2")}, GString("r2"));
    QCOMPARE(source.previews.back(), GString("r2"));
    source.AnswerPreview(GString("r2"), message, -1, true);
    // The answer is parsed off the caller's thread, so the test waits for messageShown before
    // reading the body.
    QVERIFY(shown.wait(20000));
    QVERIFY(pane.Preview()->BodyText().contains(QString::fromUtf8("18.400 € IVA inclusa")));
    pane.ListView()->setFocus();

    // The widget is rendered and checked before the environment is read, so the picture is made
    // even when nothing is saved.
    const QImage image = pane.grab().toImage();
    QVERIFY(!image.isNull());
    const QByteArray folder = qgetenv("ORBEL_SCREENSHOT_DIR");
    if (folder.isEmpty()) QSKIP("ORBEL_SCREENSHOT_DIR names no folder: no picture written");
    // mkpath also creates missing parent folders and succeeds when the folder already exists.
    QVERIFY(QDir().mkpath(QString::fromLocal8Bit(folder)));
    const QString path = QDir(QString::fromLocal8Bit(folder)).filePath("message-list.png");
    QVERIFY(image.save(path));
    qInfo("written %s", qPrintable(path));
  }
};

QTEST_MAIN(MessageListScreenshotGuiTest)
#include "MessageListScreenshotGuiTest.moc"
