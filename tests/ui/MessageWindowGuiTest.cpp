// The reading window on real stored messages: decoded header lines and text,
// enclosed messages, remote content that is fetched only when allowed, links
// that are opened only after their address was shown, attachments saved
// under sanitised names, and messages built to make a reader hang.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTreeWidget>
#include <atomic>
#include <mutex>
#include <thread>

#include "foundation/GBabele.h"
#include "tests/support/LoopbackListener.h"
#include "ui/MessageWindow.h"
#include "ui/SafeFileName.h"
#include "ui/SafeTextBrowser.h"

namespace {

// ORBEL_SOURCE_DIR is pasted as a string literal, so data files are read in place from the source
// tree.
QString DataPath(const char* relative) { return QStringLiteral(ORBEL_SOURCE_DIR "/tests/data/") + relative; }

// Returns an empty path when the file cannot be opened or is written short; callers check for
// empty before using it.
QString WriteFile(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
  const QString path = dir.filePath(QLatin1String(name));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
  return path;
}

// A small HTTP server on 127.0.0.1 in a thread: it answers every GET with a
// PNG picture and remembers each request line.
class PictureServer {
 public:
  // The picture is encoded once, before the thread starts, so Serve only reads picture_.
  // OpenLoopbackListener sets port_; if it stays 0 no thread is started, and the test sees that
  // through Port().
  PictureServer() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QBuffer buffer(&picture_);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    listener_ = orbel::test::OpenLoopbackListener(port_);
    if (port_ != 0) thread_ = std::thread([this] { Serve(); });
  }
  // stop_ is set before joining, and Serve checks it at least every 50 ms while no connection
  // arrives; the listener is closed only once the thread has ended, so Serve never polls a closed
  // descriptor.
  ~PictureServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  uint16_t Port() const { return port_; }
  // Returns a copy under the lock, because Serve appends from its own thread.
  QStringList Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Whether a connection waits that was not accepted yet.
  bool ConnectionWaiting() const {
    // A zero timeout only peeks: it reports a connection queued on the listener without accepting
    // it.
    pollfd p{listener_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  // While paused, Serve accepts nothing, so connections stay queued where ConnectionWaiting can
  // see them.
  void SetPaused(bool paused) { paused_ = paused; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // Paused, or no connection within 50 ms: the loop goes round and rechecks stop_.
      if (paused_ || ::poll(&p, 1, 50) <= 0) {
        // A poll on no descriptors only sleeps 20 ms, so the paused loop does not spin.
        if (paused_) ::poll(nullptr, 0, 20);
        continue;
      }
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      QByteArray request;
      char chunk[2048];
      // Reads until the blank line that ends the headers, up to 64 KiB, or until the client is
      // silent for 5 s or closes; any body is left unread.
      while (!request.contains("\r\n\r\n") && request.size() < 65536) {
        pollfd c{client, POLLIN, 0};
        if (::poll(&c, 1, 5000) <= 0) break;
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        request.append(chunk, n);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the request line, up to the first CRLF, is kept for the test to compare, such as
        // "GET /pixel.png HTTP/1.1".
        requests_ << QString::fromLatin1(request.left(request.indexOf("\r\n")));
      }
      // Every request gets the same PNG whatever path it names; Connection: close and an exact
      // Content-Length let the client finish without waiting, and MSG_NOSIGNAL keeps a client that
      // already hung up from raising SIGPIPE.
      const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                               QByteArray::number(picture_.size()) + "\r\n\r\n" + picture_;
      ::send(client, reply.constData(), static_cast<size_t>(reply.size()), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  QByteArray picture_;
  int listener_ = -1;
  uint16_t port_ = 0;
  // stop_ and paused_ are atomic because the test thread writes them while Serve reads them;
  // requests_ is guarded by mutex_ instead.
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  QStringList requests_;
};

// Stands in for the program launcher: each call records its argument list and reports success
// without running anything.
struct LaunchLog {
  std::vector<std::vector<std::string>> calls;
  MessageWindow::Launcher Launcher() {
    return [this](const std::vector<std::string>& argv, QString&) {
      calls.push_back(argv);
      return true;
    };
  }
};

// Looks the label up by object name; gives an empty string both when the label is missing and when
// it is blank.
QString LabelText(const MessageWindow& window, const char* name) {
  auto* label = window.findChild<QLabel*>(QLatin1String(name));
  return label != nullptr ? label->text() : QString();
}

// Clicks the text of a link in the body.
bool ClickText(MessageWindow& window, const QString& text) {
  // Returns false without clicking when the text is not in the document.
  SafeTextBrowser* body = window.Body();
  const QTextCursor found = body->document()->find(text);
  if (found.isNull()) return false;
  QTextCursor middle(body->document());
  // Aims at the middle of the match, e.g. a match spanning 10..22 gives position 16, so the click
  // falls on the link's text rather than its edge.
  middle.setPosition((found.selectionStart() + found.selectionEnd()) / 2);
  body->ensureCursorVisible();
  const QPoint at = body->cursorRect(middle).center();
  QTest::mouseClick(body->viewport(), Qt::LeftButton, {}, at);
  return true;
}

}  // namespace

class MessageWindowGuiTest : public QObject {
  Q_OBJECT

 private slots:
  void showsDecodedHeaderAndText();
  void showsEveryHeaderLineOnRequest();
  void showsEnclosedMessageInline();
  void remoteImageIsFetchedOnlyAfterTheUserAllowsIt();
  void linkClickShowsTheAddressBeforeAnythingStarts();
  void refusedLinksNeverStartAProgram_data();
  void refusedLinksNeverStartAProgram();
  void sanitisedFileNames_data();
  void sanitisedFileNames();
  void hostileAttachmentNamesAreSanitised();
  void openedAttachmentGoesThroughAPrivateFolder();
  void hugeOrDeeplyNestedMessagesOpenWithinBounds();
  void screenshot();
};

void MessageWindowGuiTest::showsDecodedHeaderAndText() {
  MessageWindow window(DataPath("messages/nested-mixed.eml"));
  QCOMPARE(LabelText(window, "subject"), QStringLiteral("Resoconto più allegati"));
  QCOMPARE(LabelText(window, "from"), QStringLiteral("Anna Bianchi <anna@example.it>"));
  QVERIFY(LabelText(window, "to").contains(QStringLiteral("mario@example.it")));
  QCOMPARE(LabelText(window, "cc"), QStringLiteral("François <f@example.fr>"));
  QVERIFY(!LabelText(window, "date").isEmpty());
  // The HTML alternative is shown; its text is the decoded body.
  QVERIFY(window.Body()->toPlainText().contains(QStringLiteral("in allegato il resoconto.")));
  QCOMPARE(window.AttachmentList()->topLevelItemCount(), 2);
  QTreeWidgetItem* pdf = window.AttachmentList()->topLevelItem(0);
  QCOMPARE(pdf->text(0), QStringLiteral("Resoconto 2004 – gennaio.pdf"));
  QCOMPARE(pdf->text(1), QStringLiteral("application/pdf"));
  // size is the attachment's decoded size as reported by the window's content.
  QVERIFY(window.Content().attachments[0].size > 1000);
  QTreeWidgetItem* csv = window.AttachmentList()->topLevelItem(1);
  QCOMPARE(csv->text(0), QStringLiteral("tabella città.csv"));
  QCOMPARE(csv->text(1), QStringLiteral("text/csv"));
  // Its decoded bytes, saved whole.
  QTemporaryDir dir;
  QString error;
  // Index 1 is the CSV, the second listed attachment; the saved file is checked by its raw bytes
  // and against the size the window reports.
  QVERIFY2(window.SaveAttachmentTo(1, dir.filePath(QStringLiteral("t.csv")), error), qPrintable(error));
  QFile saved(dir.filePath(QStringLiteral("t.csv")));
  QVERIFY(saved.open(QIODevice::ReadOnly));
  const QByteArray bytes = saved.readAll();
  QVERIFY(bytes.startsWith("nome;citt\xC3\xA0;importo"));
  QVERIFY(bytes.contains("J\xC3\xB6rg;K\xC3\xB6ln;=20 "));
  // The reported size equals the bytes actually written, so the part is saved whole.
  QCOMPARE(window.Content().attachments[1].size, bytes.size());

  // A plain-text message: its text decoded from its charset, links clickable.
  MessageWindow plain(DataPath("decoding/charset-per-part.eml"));
  // Only non-empty text is required here; the decoded content itself is not compared.
  QVERIFY(!plain.Body()->toPlainText().trimmed().isEmpty());
}

void MessageWindowGuiTest::showsEveryHeaderLineOnRequest() {
  MessageWindow window(DataPath("messages/nested-mixed.eml"));
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // The full header view starts hidden, and the action toggles it: the first trigger shows it, the
  // second hides it again.
  QVERIFY(!window.AllHeadersView()->isVisible());
  window.AllHeadersAction()->trigger();
  QVERIFY(window.AllHeadersView()->isVisible());
  const QString all = window.AllHeadersView()->toPlainText();
  // The raw lines include ones the labels do not show, such as X-Priority and Message-ID, and the
  // subject appears decoded here too.
  QVERIFY(all.contains(QStringLiteral("X-Priority: 1 (Highest)")));
  QVERIFY(all.contains(QStringLiteral("Message-ID: <mixed.2@example.it>")));
  QVERIFY(all.contains(QStringLiteral("Subject: Resoconto più allegati")));
  window.AllHeadersAction()->trigger();
  QVERIFY(!window.AllHeadersView()->isVisible());
}

void MessageWindowGuiTest::showsEnclosedMessageInline() {
  MessageWindow window(DataPath("decoding/enclosed.eml"));
  const QString text = window.Body()->toPlainText();
  QVERIFY2(text.contains(QStringLiteral("See the message below.")), qPrintable(text));
  QVERIFY(text.contains(QStringLiteral("L'originale €")));
  QVERIFY(text.contains(QStringLiteral("François <f@example.fr>")));
  QVERIFY(text.contains(QStringLiteral("Ciao")));
  // The enclosed message is parsed into Content().enclosed, one entry, and its text is laid out in
  // the body.
  QCOMPARE(window.Content().enclosed.size(), size_t{1});
  // The enclosed message is shown, not offered as an attachment.
  QCOMPARE(window.AttachmentList()->topLevelItemCount(), 0);
}

void MessageWindowGuiTest::remoteImageIsFetchedOnlyAfterTheUserAllowsIt() {
  PictureServer server;
  QVERIFY(server.Port() != 0);
  QTemporaryDir dir;
  // Every remote address points at the local server, so any fetch, allowed or not, shows up in
  // Requests().
  const QByteArray base = "http://127.0.0.1:" + QByteArray::number(server.Port());
  // Remote references come in three kinds, a stylesheet link, img sources and a table background,
  // next to a file: URL and a relative path that must never be read.
  const QString path = WriteFile(dir, "remote.eml",
                                 "From: a@example.org\r\nSubject: Remote picture\r\nMIME-Version: 1.0\r\n"
                                 "Content-Type: text/html; charset=us-ascii\r\n\r\n"
                                 "<html><head><link rel=\"stylesheet\" href=\"" + base + "/style.css\"></head>"
                                 "<body><p>Look:</p><img src=\"" + base + "/pixel.png\" width=\"40\" height=\"40\">"
                                 "<img src=\"file:///etc/hostname\"><img src=\"../../etc/hostname\">"
                                 "<table background=\"" + base + "/table.png\"><tr><td>cell</td></tr></table>"
                                 "</body></html>\r\n");
  // WriteFile returns an empty path on failure.
  QVERIFY(!path.isEmpty());
  MessageWindow window(path);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // The body was laid out and painted, the bar offers the remote content.
  QTRY_VERIFY(window.RemoteContentBar()->isVisible());
  // Repainting makes the body lay out and resolve its images now, so blocked loads are counted
  // before the checks.
  window.Body()->viewport()->repaint();
  // At least one reference is blocked, nothing is recorded as requested, and the server has
  // neither a queued nor a served connection.
  QVERIFY(window.Body()->BlockedCount() >= 1);
  QVERIFY(window.Body()->RequestedAddresses().isEmpty());
  QVERIFY(!server.ConnectionWaiting());
  QVERIFY(server.Requests().isEmpty());

  QSignalSpy loaded(window.Body(), &SafeTextBrowser::remoteContentLoaded);
  auto* button = window.RemoteContentBar()->findChild<QPushButton*>(QStringLiteral("loadRemoteContent"));
  QVERIFY(button != nullptr);
  // The bar hides as soon as the button is clicked; the fetches that follow complete later, hence
  // the QTRY checks.
  QTest::mouseClick(button, Qt::LeftButton);
  QVERIFY(!window.RemoteContentBar()->isVisible());
  QTRY_VERIFY(window.Body()->RequestedAddresses().contains(QString::fromLatin1(base + "/pixel.png")));
  QTRY_VERIFY(server.Requests().contains(QStringLiteral("GET /pixel.png HTTP/1.1")));
  QTRY_VERIFY(!loaded.isEmpty());
  // Files of this machine are never read, even now.
  for (const QString& address : window.Body()->RequestedAddresses()) {
    // Every requested address starts with the server's base, so neither the file: URL nor the
    // relative path was ever requested.
    QVERIFY2(address.startsWith(QLatin1String(base)), qPrintable(address));
  }
}

void MessageWindowGuiTest::linkClickShowsTheAddressBeforeAnythingStarts() {
  QTemporaryDir dir;
  // The link's visible text shows one address while its href holds another; the confirmation must
  // show the href.
  const QString path = WriteFile(dir, "link.eml",
                                 "From: a@example.org\r\nSubject: Your bank\r\nMIME-Version: 1.0\r\n"
                                 "Content-Type: text/html; charset=us-ascii\r\n\r\n"
                                 "<p>Log in at <a href=\"https://evil.example/steal?x=1\">https://bank.example</a>"
                                 " now.</p>\r\n");
  MessageWindow window(path);
  LaunchLog log;
  window.SetLauncher(log.Launcher());
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // The click starts nothing by itself: a confirmation appears and the launcher stays unused until
  // openLink is pressed.
  QVERIFY(ClickText(window, QStringLiteral("bank.example")));
  QTRY_VERIFY(window.LinkConfirmation() != nullptr);
  QVERIFY(log.calls.empty());
  QMessageBox* box = window.LinkConfirmation();
  QVERIFY2(box->text().contains(QStringLiteral("https://evil.example/steal?x=1")), qPrintable(box->text()));
  auto* open = box->findChild<QPushButton*>(QStringLiteral("openLink"));
  QVERIFY(open != nullptr);
  QTest::mouseClick(open, Qt::LeftButton);
  QCOMPARE(log.calls.size(), size_t{1});
  // The launcher receives xdg-open and the href as two separate arguments.
  QCOMPARE(log.calls[0], (std::vector<std::string>{"xdg-open", "https://evil.example/steal?x=1"}));

  // In plain text the address is a link too, and cancelling starts nothing.
  QTemporaryDir dir2;
  const QString plainPath = WriteFile(dir2, "plain.eml",
                                      "From: a@example.org\r\nSubject: plain\r\n\r\n"
                                      "Read www.example.org/notes, then reply.\r\n");
  MessageWindow plain(plainPath);
  LaunchLog plainLog;
  plain.SetLauncher(plainLog.Launcher());
  plain.show();
  QVERIFY(QTest::qWaitForWindowExposed(&plain));
  QVERIFY(ClickText(plain, QStringLiteral("example.org/notes")));
  QTRY_VERIFY(plain.LinkConfirmation() != nullptr);
  QVERIFY(plain.LinkConfirmation()->text().contains(QStringLiteral("http://www.example.org/notes")));
  plain.LinkConfirmation()->button(QMessageBox::Cancel)->click();
  QVERIFY(plainLog.calls.empty());
}

// Each row is a link the window must refuse: text that could pass as an option, a local file, a
// script, a relative path or a desktop entry.
void MessageWindowGuiTest::refusedLinksNeverStartAProgram_data() {
  QTest::addColumn<QString>("link");
  QTest::newRow("option") << QStringLiteral("-rf");
  QTest::newRow("long option") << QStringLiteral("--help");
  QTest::newRow("local file") << QStringLiteral("file:///etc/passwd");
  QTest::newRow("script") << QStringLiteral("javascript:alert(1)");
  QTest::newRow("relative path") << QStringLiteral("../../bin/sh");
  QTest::newRow("desktop entry") << QStringLiteral("/usr/share/applications/evil.desktop");
}

void MessageWindowGuiTest::refusedLinksNeverStartAProgram() {
  QFETCH(QString, link);
  MessageWindow window(DataPath("messages/nested-mixed.eml"));
  LaunchLog log;
  window.SetLauncher(log.Launcher());
  // Called directly, with no click; the box still appears, but without an openLink button.
  window.LinkActivated(QUrl(link));
  QMessageBox* box = window.LinkConfirmation();
  QVERIFY(box != nullptr);
  QVERIFY(box->findChild<QPushButton*>(QStringLiteral("openLink")) == nullptr);
  // Every button is pressed in turn, so no choice left in the box can start a program.
  for (QAbstractButton* b : box->buttons()) b->click();
  QVERIFY(log.calls.empty());
}

// The rows cover: folder parts and leading dots or dashes dropped; control, DEL, C1, NUL and
// direction-override characters removed; reserved device names prefixed with _; each of ? < > | *
// : " turned into _; trailing dots and blanks cut; and a name left empty becoming "attachment".
void MessageWindowGuiTest::sanitisedFileNames_data() {
  QTest::addColumn<QString>("given");
  QTest::addColumn<QString>("expected");
  QTest::newRow("path up") << QStringLiteral("../../etc/passwd") << QStringLiteral("passwd");
  QTest::newRow("absolute") << QStringLiteral("/home/user/.bashrc") << QStringLiteral("bashrc");
  QTest::newRow("backslashes") << QStringLiteral("..\\..\\Windows\\evil.dll") << QStringLiteral("evil.dll");
  QTest::newRow("option") << QStringLiteral("-rf") << QStringLiteral("rf");
  QTest::newRow("long option") << QStringLiteral("--output=x.txt") << QStringLiteral("output=x.txt");
  QTest::newRow("hidden") << QStringLiteral(".profile") << QStringLiteral("profile");
  QTest::newRow("dots and dashes") << QStringLiteral(".-.-name.txt") << QStringLiteral("name.txt");
  // The control characters go but the printable "[31m" after the escape stays, giving
  // abc[31md.txt.
  QTest::newRow("control characters") << QStringLiteral("a\nb\tc\x01\x1b[31md.txt") << QStringLiteral("abc[31md.txt");
  QTest::newRow("DEL and C1") << QStringLiteral("x\x7f") + QChar(0x85) + QStringLiteral("y.pdf")
                              << QStringLiteral("xy.pdf");
  QTest::newRow("right-to-left override") << QStringLiteral("invoice") + QChar(0x202E) + QStringLiteral("fdp.exe")
                                          << QStringLiteral("invoicefdp.exe");
  QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b.txt")) << QStringLiteral("ab.txt");
  // CON and nul.txt get a leading _, and so does com1.log, while COM10 is kept as it is.
  QTest::newRow("device name") << QStringLiteral("CON") << QStringLiteral("_CON");
  QTest::newRow("device name with extension") << QStringLiteral("nul.txt") << QStringLiteral("_nul.txt");
  QTest::newRow("port name") << QStringLiteral("com1.log") << QStringLiteral("_com1.log");
  QTest::newRow("not a port name") << QStringLiteral("COM10") << QStringLiteral("COM10");
  QTest::newRow("characters other systems refuse") << QStringLiteral("why?<now>|*:\".txt")
                                                   << QStringLiteral("why__now_____.txt");
  QTest::newRow("trailing dots and blanks") << QStringLiteral("name. . .") << QStringLiteral("name");
  QTest::newRow("empty") << QString() << QStringLiteral("attachment");
  QTest::newRow("dots only") << QStringLiteral("...") << QStringLiteral("attachment");
  QTest::newRow("folder only") << QStringLiteral("etc/") << QStringLiteral("attachment");
  QTest::newRow("blanks only") << QStringLiteral("   ") << QStringLiteral("attachment");
  QTest::newRow("ordinary") << QStringLiteral("Résumé 2024.pdf") << QStringLiteral("Résumé 2024.pdf");
  QTest::newRow("inner dots kept") << QStringLiteral("a..b.tar.gz") << QStringLiteral("a..b.tar.gz");
}

void MessageWindowGuiTest::sanitisedFileNames() {
  QFETCH(QString, given);
  QFETCH(QString, expected);
  QCOMPARE(SanitizedFileName(given), expected);

  // Whatever the input, the result is one plain name within the bound.
  const QString long1 = QString(300, QLatin1Char('x')) + QStringLiteral(".pdf");
  const QString cut = SanitizedFileName(long1);
  QVERIFY(cut.toUtf8().size() <= kMaxFileNameBytes);
  QVERIFY(cut.endsWith(QLatin1String(".pdf")));
  // Each é is two bytes in UTF-8; the cut must fall between characters, which the UTF-8 round trip
  // checks, and must leave a non-empty name.
  const QString wide = SanitizedFileName(QString(300, QChar(0x00E9)));
  QVERIFY(wide.toUtf8().size() <= kMaxFileNameBytes);
  QCOMPARE(QString::fromUtf8(wide.toUtf8()), wide);
  QVERIFY(!wide.isEmpty());
}

void MessageWindowGuiTest::hostileAttachmentNamesAreSanitised() {
  MessageWindow window(DataPath("ui/hostile-names.eml"));
  QTreeWidget* list = window.AttachmentList();
  QCOMPARE(list->topLevelItemCount(), 3);
  QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("passwd"));
  QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("rf"));
  // The listed names are already sanitised, and SuggestedName proposes the same name as the list.
  QCOMPARE(list->topLevelItem(2)->text(0), QStringLiteral("evil[31mnametxt.sh"));
  QCOMPARE(window.SuggestedName(0), QStringLiteral("passwd"));

  // Saved where the user says, with the decoded bytes.
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("saved"));
  QString error;
  QVERIFY2(window.SaveAttachmentTo(0, target, error), qPrintable(error));
  QFile saved(target);
  QVERIFY(saved.open(QIODevice::ReadOnly));
  QCOMPARE(saved.readAll(), QByteArray("root:x:0:0:root:/root:/bin/bash\n"));
  // An index past the three attachments fails instead of writing anything.
  QVERIFY(!window.SaveAttachmentTo(7, target, error));
}

void MessageWindowGuiTest::openedAttachmentGoesThroughAPrivateFolder() {
  MessageWindow window(DataPath("ui/hostile-names.eml"));
  LaunchLog log;
  window.SetLauncher(log.Launcher());
  QString error;
  // Opening writes the decoded part under its sanitised name and hands only its absolute path to
  // the launcher.
  QVERIFY2(window.OpenAttachment(1, error), qPrintable(error));
  QCOMPARE(log.calls.size(), size_t{1});
  QCOMPARE(log.calls[0].size(), size_t{2});
  QCOMPARE(log.calls[0][0], std::string("xdg-open"));
  const QString opened = QString::fromStdString(log.calls[0][1]);
  QVERIFY(opened.startsWith(QLatin1Char('/')));
  const QFileInfo file(opened);
  QCOMPARE(file.fileName(), QStringLiteral("rf"));
  // Neither group nor others may read the file, nor read or enter the folder that holds it.
  QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
  const QFileInfo folder(file.absolutePath());
  QCOMPARE(folder.permissions() & (QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup),
           QFileDevice::Permissions());
  QFile content(opened);
  QVERIFY(content.open(QIODevice::ReadOnly));
  QCOMPARE(content.readAll(), QByteArray("minus"));
}

void MessageWindowGuiTest::hugeOrDeeplyNestedMessagesOpenWithinBounds() {
  QTemporaryDir dir;
  // A header of 50,000 lines and a one-megabyte subject.
  QByteArray huge = "From: a@example.org\r\nSubject: " + QByteArray(1 << 20, 'S') + "\r\n";
  for (int i = 0; i < 50000; ++i) huge += "X-Filler-" + QByteArray::number(i) + ": value\r\n";
  huge += "\r\nbody text\r\n";
  // Multiparts nested 3,000 deep.
  QByteArray nested = "From: a@example.org\r\nSubject: nested\r\nMIME-Version: 1.0\r\n";
  for (int i = 0; i < 3000; ++i) {
    // Each level opens a new boundary and begins its first part with the next level's headers; no
    // closing boundary is ever written.
    nested += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i) + "\"\r\n\r\n--b" +
              QByteArray::number(i) + "\r\n";
  }
  nested += "Content-Type: text/plain\r\n\r\ndeepest text\r\n";
  // Enclosed messages inside enclosed messages, 50 deep.
  QByteArray enclosed = "From: z@example.org\r\nSubject: innermost\r\n\r\ninnermost text\r\n";
  for (int i = 0; i < 50; ++i) {
    // Each pass wraps the message built so far as a message/rfc822 body, so "level 49" is
    // outermost and "innermost" sits 50 levels down.
    enclosed = "From: a@example.org\r\nSubject: level " + QByteArray::number(i) +
               "\r\nMIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n\r\n" + enclosed;
  }
  // Thousands of parts.
  QByteArray many = "From: a@example.org\r\nSubject: many\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n";
  for (int i = 0; i < 5000; ++i) {
    many += "--m\r\nContent-Type: application/octet-stream; name=\"f" + QByteArray::number(i) + "\"\r\n\r\nx\r\n";
  }
  many += "--m--\r\n";
  // Broken HTML: thousands of unclosed, nested tables and lists.
  QByteArray broken = "From: a@example.org\r\nSubject: broken\r\nContent-Type: text/html\r\n\r\n<html><body>";
  // Each pass opens seven elements and closes none, 21,000 in all.
  for (int i = 0; i < 3000; ++i) broken += "<table><tr><td><ul><li><b><i><font color=red>x";
  broken += "<p>end</body>\r\n";

  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {{"huge-header.eml", huge},
               {"nested.eml", nested},
               {"enclosed.eml", enclosed},
               {"many-parts.eml", many},
               {"broken.eml", broken}};
  for (const auto& c : cases) {
    const QString path = WriteFile(dir, c.name, c.bytes);
    QVERIFY(!path.isEmpty());
    MessageWindow window(path);
    window.show();
    QVERIFY2(QTest::qWaitForWindowExposed(&window), c.name);
    // Repainting forces layout of the whole body, so an overlong layout would show up within this
    // loop.
    window.Body()->viewport()->repaint();
    const MessageContent& content = window.Content();
    // Limits are checked on the parsed content: header lines, subject length up to kMaxHeaderValue
    // + 1, attachment count and enclosed depth.
    QVERIFY(content.headerLines.size() <= MessageContent::kMaxHeaderLines);
    QVERIFY(content.subject.size() <= MessageContent::kMaxHeaderValue + 1);
    QVERIFY(content.attachments.size() <= size_t(MessageContent::kMaxParts));
    int depth = 0;
    // Follows the first enclosed message at each level, counting how many levels were kept.
    for (const MessageContent* e = &content; !e->enclosed.empty(); e = &e->enclosed[0]) ++depth;
    QVERIFY(depth < MessageContent::kMaxDepth);
  }
  MessageWindow hugeWindow(dir.filePath(QStringLiteral("huge-header.eml")));
  // headerCut and partsCut report that a limit was reached; despite the cut header, the body is
  // still shown.
  QVERIFY(hugeWindow.Content().headerCut);
  QVERIFY(hugeWindow.Body()->toPlainText().contains(QStringLiteral("body text")));
  MessageWindow manyWindow(dir.filePath(QStringLiteral("many-parts.eml")));
  QVERIFY(manyWindow.Content().partsCut);
}

void MessageWindowGuiTest::screenshot() {
  const QByteArray folder = qgetenv("ORBEL_SCREENSHOT_DIR");
  // Runs only when ORBEL_SCREENSHOT_DIR is set, and is skipped otherwise.
  if (folder.isEmpty()) QSKIP("ORBEL_SCREENSHOT_DIR names no folder");
  // In English, as most readers of the picture see it.
  GBabele english;
  QVERIFY(english.LoadLanguageFile(ORBEL_SOURCE_DIR "/languages/Orbel.Language.English.txt", false).IsEmpty());
  // The process-wide texts are switched to English; Restore clears them on every exit, including a
  // failed QVERIFY that returns early.
  GBabele::SetProcessTexts(&english);
  struct Restore {
    ~Restore() { GBabele::SetProcessTexts(nullptr); }
  } restore;
  MessageWindow window(DataPath("ui/realistic.eml"));
  window.resize(900, 720);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // Waits until the remote-content bar is shown, so the capture includes it.
  QTRY_VERIFY(window.RemoteContentBar()->isVisible());
  // mkpath creates the folder and any missing parents; the picture is then saved there as
  // message-window.png.
  QDir().mkpath(QString::fromLocal8Bit(folder));
  const QString path = QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("message-window.png"));
  QVERIFY(window.grab().save(path));
}

QTEST_MAIN(MessageWindowGuiTest)
#include "MessageWindowGuiTest.moc"
