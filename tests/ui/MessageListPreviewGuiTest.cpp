// The preview pane: header lines and decoded text of stored messages, the
// notices of a partial preview, and hostile messages (huge header, deep MIME
// tree, broken content) shown without holding up the window.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <string>

#include "ui/PreviewPane.h"

namespace {

// ORBEL_SOURCE_DIR is joined to "/tests/data/" at compile time as adjacent string literals, and
// the file name is appended at run time.
QString DataFile(const char* name) { return QStringLiteral(ORBEL_SOURCE_DIR "/tests/data/") + name; }

// The bytes are written as given, with no text-mode conversion, so the CR LF endings and NUL bytes
// in the test messages reach the file unchanged. An empty QString comes back when the file cannot
// be opened.
QString Write(const QTemporaryDir& dir, const char* name, const std::string& bytes) {
  const QString path = dir.filePath(QString::fromLatin1(name));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return QString();
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  return path;
}

// Shows path and waits for the worker's answer.
bool ShowAndWait(PreviewPane& pane, const QString& path, int lineLimit = -1, bool complete = true) {
  // The spy is created before ShowMessage so that a messageShown emitted during or right after the
  // call is still counted.
  QSignalSpy shown(&pane, &PreviewPane::messageShown);
  pane.ShowMessage(path, lineLimit, complete);
  // This runs the event loop for up to sixty seconds and returns false if messageShown never
  // arrives, which the callers turn into a failure through QVERIFY.
  return shown.wait(60000);
}

// arg() fills %1 with the line limit, and notices expects this text, followed by a blank line, at
// the very start of the body.
const char kLimited[] = "Anteprima limitata a %1 righe.\nPer vedere tutto il testo aprire il messaggio.";

}  // namespace

class MessageListPreviewGuiTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row names a stored message, header lines that must appear, labels that must begin no
  // header line, and fragments the decoded body must contain.
  void showsHeaderLinesAndDecodedText_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("headerLines");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<QStringList>("textParts");
    QTest::newRow("news article, latin-1 body") << DataFile("messages/news-reply.eml")
        << QStringList{QString::fromUtf8("Oggetto: Re: perché?"), "Da: Luca Verdi <luca@example.it>",
                       "Newsgroup: it.comp.lang.c,it.test", "Data: "}
        << QStringList{"A: ", "Cc: "}
        << QStringList{QString::fromUtf8("Mario Rossi ha scritto:\n> Qualcuno sa perché?\n> Grazie\n\nPerché sì.")};
    // The header values here must come out as single decoded lines, including characters beyond
    // Latin-1.
    QTest::newRow("split encoded words, utf-8 body") << DataFile("decoding/split-words.eml")
        << QStringList{QString::fromUtf8("Oggetto: € 10 più日本"), QString::fromUtf8("Da: Jörg Müller <joerg@example.org>"),
                       QString::fromUtf8("A: 😀 Smiley <smiley@example.org>")}
        << QStringList{"Newsgroup: "} << QStringList{QString::fromUtf8("Grüße")};
    // With empty absent and text lists, only the header lines of this multipart message are
    // checked.
    QTest::newRow("multipart with cc") << DataFile("messages/nested-mixed.eml")
        << QStringList{QString::fromUtf8("Oggetto: Resoconto più allegati"),
                       QString::fromUtf8("Cc: François <f@example.fr>"),
                       "A: joerg@example.org, Rossi, Mario <mario@example.it>"}
        << QStringList{} << QStringList{};
    QTest::newRow("enclosed message") << DataFile("decoding/enclosed.eml")
        << QStringList{"Oggetto: Fwd: the original"} << QStringList{}
        << QStringList{"See the message below."};
  }

  void showsHeaderLinesAndDecodedText() {
    QFETCH(QString, file);
    QFETCH(QStringList, headerLines);
    QFETCH(QStringList, absent);
    QFETCH(QStringList, textParts);
    PreviewPane pane;
    QVERIFY(ShowAndWait(pane, file));
    const QString header = pane.HeaderText();
    for (const QString& line : headerLines) QVERIFY2(header.contains(line), qPrintable(header));
    // A label counts as present only at the start of the header or right after a newline, so "A: "
    // occurring inside another line's value does not fail the check.
    for (const QString& line : absent) QVERIFY2(!header.contains("\n" + line) && !header.startsWith(line), qPrintable(header));
    const QString body = pane.BodyText();
    // The body must have its CR LF line ends reduced to LF.
    QVERIFY(!body.contains(QLatin1Char('\r')));
    for (const QString& part : textParts) QVERIFY2(body.contains(part), qPrintable(body));
    // Called with no limit and complete set, the pane must add neither the limit notice nor the
    // incomplete marker.
    QVERIFY(!body.contains("INCOMPLETO"));
    QVERIFY(!body.contains("Anteprima limitata"));
  }

  // A lineLimit of -1 means no limit and 0 means headers only. The limit notice is expected only
  // when a limit is given and the message is not complete, and the incomplete marker whenever
  // complete is false.
  void notices_data() {
    QTest::addColumn<int>("lineLimit");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("limitedNotice");
    QTest::addColumn<bool>("incomplete");
    QTest::newRow("preview of 200 lines") << 200 << false << true << true;
    QTest::newRow("limited but whole") << 200 << true << false << false;
    QTest::newRow("headers only") << 0 << false << true << true;
    QTest::newRow("cut without a limit") << -1 << false << false << true;
    QTest::newRow("whole message") << -1 << true << false << false;
  }

  void notices() {
    QFETCH(int, lineLimit);
    QFETCH(bool, complete);
    QFETCH(bool, limitedNotice);
    QFETCH(bool, incomplete);
    PreviewPane pane;
    QVERIFY(ShowAndWait(pane, DataFile("messages/news-reply.eml"), lineLimit, complete));
    const QString body = pane.BodyText();
    // For a limit of 200, the expected start is the notice with "200" in place of %1, then "\n\n".
    // Rows with -1 still build that string, but they expect no match.
    QCOMPARE(body.startsWith(QString::fromLatin1(kLimited).arg(lineLimit) + "\n\n"), limitedNotice);
    QCOMPARE(body.endsWith("\n\n** INCOMPLETO **"), incomplete);
    // The body text must be present in every row, notices or not.
    QVERIFY(body.contains(QString::fromUtf8("Perché sì.")));
  }

  // Both cases must still emit messageShown, since ShowAndWait has to return true before the body
  // text is compared.
  void messagesWithoutTextOrFile() {
    QTemporaryDir dir;
    PreviewPane pane;
    const QString html = Write(dir, "html.eml",
                               "From: a@example.org\r\nSubject: only html\r\nContent-Type: text/html\r\n\r\n"
                               "<p>hello</p>\r\n");
    QVERIFY(ShowAndWait(pane, html));
    QVERIFY(pane.HeaderText().contains("Oggetto: only html"));
    QCOMPARE(pane.BodyText(), QStringLiteral("(Il messaggio non contiene testo semplice)"));
    QVERIFY(ShowAndWait(pane, dir.filePath("missing.eml")));
    QCOMPARE(pane.BodyText(), QStringLiteral("Impossibile leggere il messaggio."));
  }

  void hostileMessagesDoNotHoldUpTheWindow_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<QString>("expectedHeader");
    // This builds a To line of 20000 addresses, then 200000 filler fields, then a Received line of
    // 3 << 20 = 3145728 bytes.
    std::string huge = "From: a@example.org\r\nTo: ";
    for (int i = 0; i < 20000; ++i) huge += "user" + std::to_string(i) + "@example.org, ";
    huge += "last@example.org\r\n";
    for (int i = 0; i < 200000; ++i) huge += "X-Filler-" + std::to_string(i) + ": some value here\r\n";
    huge += "Received: " + std::string(3 << 20, 'r') + "\r\n";
    // The fields shown may come after any number of others.
    huge += "Subject: huge header\r\nContent-Type: text/plain; charset=utf-8\r\n";
    huge += "\r\nbody after the header\r\n";
    QTest::newRow("huge header") << QByteArray::fromStdString(huge) << "body after the header" << "Oggetto: huge header";

    std::string deep = "From: a@example.org\r\nSubject: deep\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
    const int depth = 3000;
    // Level i opens a part whose type declares boundary b(i), so 3000 multiparts nest before the
    // text part. The closing delimiters then run from b3000 down to b0.
    for (int i = 1; i <= depth; ++i) {
      deep += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=\"b" + std::to_string(i) +
              "\"\r\n\r\n";
    }
    deep += "--b" + std::to_string(depth) + "\r\nContent-Type: text/plain\r\n\r\ndeep text\r\n";
    for (int i = depth; i >= 0; --i) deep += "--b" + std::to_string(i) + "--\r\n";
    // Because expectedText is empty, any body passes the text check, and only the header and the
    // time taken are tested.
    QTest::newRow("deep MIME tree") << QByteArray::fromStdString(deep) << "" << "Oggetto: deep";

    // This row has an unterminated encoded word in From, an unknown charset plus control and
    // escape bytes in Subject, an unknown body charset, and base64 with invalid characters.
    std::string broken =
        "From: =?utf-8?B?broken\r\nSubject: =?x-unknown?Q?=FF=FE?= \x01\x1b[31m\r\n"
        "Content-Type: multipart/mixed; boundary=\"never\"\r\n\r\n--never\r\n"
        "Content-Type: text/plain; charset=no-such-charset\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "SGVsbG8gd29y!!!bGQ=\r\n=\r\n";
    // sizeof - 1 drops the literal's terminating NUL, and the explicit length keeps the two
    // embedded NUL bytes.
    static const char kBinary[] = "\0\xff\xfe binary \0";
    broken += std::string(kBinary, sizeof kBinary - 1);
    // 2 << 20 = 2097152 bytes of 'x'.
    broken += std::string(2 << 20, 'x');  // one line of 2 MB, no end
    QTest::newRow("broken content") << QByteArray::fromStdString(broken) << "Hello wor" << "Oggetto: ";

    // The explicit length keeps the NUL between "before" and "after", and the expected text shows
    // it turned into a space.
    static const char kNulText[] = "From: a@example.org\r\nSubject: nul\r\n\r\nbefore\0after\r\n";
    QTest::newRow("NUL in the text") << QByteArray(kNulText, sizeof kNulText - 1) << "before after"
                                     << "Oggetto: nul";

    std::string bigText = "From: a@example.org\r\nSubject: long text\r\n\r\n";
    // 200000 lines of about 35 bytes each make a body of several megabytes, far above the size
    // bound checked below.
    for (int i = 0; i < 200000; ++i) bigText += "line " + std::to_string(i) + " of a very long message body\r\n";
    QTest::newRow("long text") << QByteArray::fromStdString(bigText) << "line 0 of a very long message body" << "Oggetto: long text";
  }

  void hostileMessagesDoNotHoldUpTheWindow() {
    QFETCH(QByteArray, content);
    QFETCH(QString, expectedText);
    QFETCH(QString, expectedHeader);
    QTemporaryDir dir;
    const QString path = Write(dir, "hostile.eml", content.toStdString());
    PreviewPane pane;
    QSignalSpy shown(&pane, &PreviewPane::messageShown);
    QElapsedTimer timer;
    timer.start();
    pane.ShowMessage(path, -1, true);
    // Only the time spent inside ShowMessage is measured. It is printed, not asserted.
    const qint64 onGuiThread = timer.elapsed();
    // The parse is not done on the caller's thread: nothing is shown yet.
    QCOMPARE(pane.BodyText(), QString());
    QVERIFY(shown.wait(60000));
    qInfo("GUI thread busy %lld ms; shown after %lld ms", onGuiThread, timer.elapsed());
    QVERIFY2(pane.BodyText().contains(expectedText), qPrintable(pane.BodyText().left(300)));
    QVERIFY2(pane.HeaderText().contains(expectedHeader), qPrintable(pane.HeaderText().left(300)));
    // The body may hold at most 512 << 10 = 524288 characters, plus 2.
    QVERIFY(pane.BodyText().size() <= (512 << 10) + 2);
    // The header may contain no control character other than the newline.
    for (const QChar c : pane.HeaderText()) QVERIFY(c == QLatin1Char('\n') || c.unicode() >= 0x20);
  }

  void aNewerMessageWins() {
    QTemporaryDir dir;
    std::string big = "From: a@example.org\r\nSubject: first\r\n\r\n";
    // The 300000 lines of 20 bytes give about 6 MB, so the first parse is still running when the
    // second ShowMessage arrives.
    for (int i = 0; i < 300000; ++i) big += "first message line\r\n";
    const QString first = Write(dir, "first.eml", big);
    PreviewPane pane;
    QSignalSpy shown(&pane, &PreviewPane::messageShown);
    pane.ShowMessage(first, -1, true);
    pane.ShowMessage(DataFile("messages/news-reply.eml"), -1, true);
    QVERIFY(shown.wait(60000));
    // After the first messageShown, the header must belong to the second message, not the first.
    QVERIFY(pane.HeaderText().contains(QString::fromUtf8("Oggetto: Re: perché?")));
    // Clearing drops an answer still on its way.
    pane.ShowMessage(first, -1, true);
    // Clear comes right after ShowMessage, so the check runs before any answer for the first
    // message can arrive.
    pane.Clear();
    QCOMPARE(pane.HeaderText(), QString());
    QCOMPARE(pane.BodyText(), QString());
  }
};

QTEST_MAIN(MessageListPreviewGuiTest)
#include "MessageListPreviewGuiTest.moc"
