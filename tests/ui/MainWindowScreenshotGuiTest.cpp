// The main window as a user sees it: thirty ordinary messages delivered to
// the test Dovecot, checked by the engine, the mailbox open with its list,
// a few messages read and labelled through the list's source, one selected
// with its decoded preview. The picture is written as main-window.png into
// the folder named by ORBEL_SCREENSHOTS (nothing is written without it).
#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/CheckingEngine.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "config/ConfigProvider.h"
#include "foundation/GWinApp.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestServers.h"
#include "ui/EngineMailboxSource.h"
#include "ui/MainWindow.h"
#include "ui/MessageListModel.h"
#include "ui/MessageListPane.h"
#include "ui/PreviewPane.h"

namespace {

// Default bound in milliseconds for every RunUntil below that passes none.
constexpr int kWaitMs = 60000;

// The 20 ms timer wakes processEvents, so done() is tested again even when the engine posts
// nothing.
bool RunUntil(const std::function<bool()>& done, int ms = kWaitMs) {
  QElapsedTimer clock;
  clock.start();
  QTimer tick;
  tick.start(20);
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// A header text as an encoded word when it is not plain ASCII.
std::string Encoded(const QString& text) {
  // Any character above 126 turns the whole text into one Base64 encoded word; a subject with an
  // accented letter is encoded, a plain ASCII one passes unchanged.
  for (QChar c : text) {
    if (c.unicode() > 126) return "=?UTF-8?B?" + text.toUtf8().toBase64().toStdString() + "?=";
  }
  return text.toStdString();
}

// One message of the pictured inbox: its sender, how long ago and at what time it came, the size
// of its attachment, whether it has been read and which label it carries.
struct Item {
  const char* name;
  const char* address;
  const char* subject;
  int daysAgo;
  int hour, minute;
  int attachmentKb;  // 0: none
  bool read;
  // An empty string means no label; writesThePicture tests only its first character.
  const char* label;
};

// Newest first, as a real inbox reads.
const Item kItems[] = {
    {"Anna Bianchi", "anna.bianchi@example.it", "Verbale della riunione di lunedì", 0, 9, 41, 12, false, ""},
    {"GitHub", "noreply@github.example", "[orbel/orbel] Release 0.9.2 is out", 0, 8, 15, 0, false, ""},
    {"Marco Ferri", "marco.ferri@example.it", "Re: Preventivo ristrutturazione cucina", 0, 7, 2, 40, false,
     "Important 1"},
    {"Banca Popolare", "avvisi@bancapopolare.example", "Estratto conto di marzo disponibile", 1, 18, 30, 20, true, ""},
    {"Lucia Romano", "lucia.romano@example.it", "Foto del matrimonio", 1, 16, 5, 900, false, "Important 4"},
    {"Jörg Müller", "joerg@example.org", "Einladung: Projekttreffen am Donnerstag", 1, 11, 47, 0, true, ""},
    {"Trenitalia", "biglietti@trenitalia.example", "Il tuo biglietto Milano - Roma", 2, 21, 12, 60, true, ""},
    {"Élodie Martin", "elodie.martin@example.fr", "Traduction du manuel, chapitre 4", 2, 14, 3, 120, true,
     "Important 3"},
    {"Amazon.it", "spedizioni@amazon.example", "Il tuo ordine è stato spedito", 3, 10, 20, 30, true, ""},
    {"Paolo Greco", "paolo.greco@example.it", "Re: Re: Cena di sabato?", 3, 9, 58, 0, true, ""},
    {"Linux Weekly News", "lwn@lwn.example", "LWN.net Weekly Edition for this week", 4, 6, 0, 90, true, ""},
    {"Sara Colombo", "sara.colombo@example.it", "Bozza del contratto di affitto", 4, 15, 33, 300, false, "Important 2"},
    {"Poste Italiane", "noreply@poste.example", "Avviso di giacenza", 5, 12, 12, 10, true, ""},
    {"Giulia Ricci", "giulia.ricci@example.it", "Compleanno di Marta", 6, 19, 45, 0, true, ""},
    {"Stefano Conti", "stefano.conti@example.it", "Fattura n. 2024/118", 7, 8, 30, 85, true, "Important 1"},
    {"Dropbox", "no-reply@dropbox.example", "Hai condiviso una cartella con Anna", 8, 13, 10, 15, true, ""},
    {"Francesca De Luca", "francesca.deluca@example.it", "Appunti corso di fotografia", 9, 20, 21, 700, true, ""},
    {"Comune di Milano", "servizi@comune.milano.example", "Rinnovo carta d'identità elettronica", 10, 9, 5, 25, true,
     ""},
    {"Andrea Moretti", "andrea.moretti@example.it", "Re: Guasto caldaia", 11, 17, 55, 0, true, ""},
    {"Debian Italia", "debian-italian@lists.example", "[debian-italian] Problema con Wi-Fi dopo aggiornamento", 12,
     22, 40, 0, true, ""},
    {"Chiara Galli", "chiara.galli@example.it", "Ricetta della torta di mele", 14, 10, 10, 0, true, "Important 5"},
    {"Assicurazioni Generali", "polizze@generali.example", "Scadenza polizza auto", 16, 8, 0, 40, true, ""},
    {"Roberto Lombardi", "roberto.lombardi@example.it", "Partita di calcetto giovedì", 18, 18, 18, 0, true, ""},
    {"Booking.com", "conferme@booking.example", "Conferma prenotazione: Hotel Bellavista", 21, 11, 11, 70, true, ""},
    {"Valentina Costa", "valentina.costa@example.it", "Presentazione progetto (versione finale)", 25, 16, 45, 1200,
     true, "Important 2"},
    {"IKEA Italia", "news@ikea.example", "Le novità di primavera", 28, 7, 30, 150, true, ""},
    {"Matteo Fontana", "matteo.fontana@example.it", "Re: Viaggio in Sicilia", 33, 21, 3, 0, true, ""},
    {"Enel Energia", "bollette@enel.example", "La tua bolletta è pronta", 40, 9, 15, 38, true, ""},
    {"Alessia Rizzo", "alessia.rizzo@example.it", "Libri consigliati", 47, 14, 50, 0, true, ""},
    {"Federico Barbieri", "federico.barbieri@example.it", "Backup del NAS completato", 55, 3, 0, 0, true, ""},
};

// Body of kItems[2], the message selected for the preview; it is sent as 8bit UTF-8, and the test
// looks for its price line in the decoded preview.
const char kPreviewBody[] =
    "Ciao Jörg,\r\n"
    "\r\n"
    "ti mando il preventivo aggiornato per la cucina. Rispetto alla prima\r\n"
    "versione ho tolto la parete attrezzata e aggiunto l'isola centrale;\r\n"
    "il totale scende a 18.400 € IVA inclusa.\r\n"
    "\r\n"
    "I lavori possono partire lunedì 15 aprile e durano circa tre settimane.\r\n"
    "Se ti va bene, passo giovedì pomeriggio per firmare.\r\n"
    "\r\n"
    "A presto,\r\n"
    "Marco\r\n"
    "\r\n"
    "> Ciao Marco, mi puoi mandare una versione senza la parete attrezzata?\r\n"
    "> Grazie, Jörg\r\n";

// One message of kItems as a sender's program writes it.
std::string MessageOf(const Item& item, int n) {
  // The seconds 7 * n % 60 give each message its own value, for example n = 9 gives 3; the time is
  // in UTC to match the +0000 zone written below.
  const QDateTime when(QDate::currentDate().addDays(-item.daysAgo), QTime(item.hour, item.minute, 7 * n % 60), Qt::UTC);
  std::string m = "From: " + Encoded(QString::fromUtf8(item.name)) + " <" + item.address + ">\r\n";
  m += "To: " + Encoded(QStringLiteral("Jörg Müller")) + " <joerg@example.org>\r\n";
  // Only message 2, the previewed one, carries a Cc header.
  if (n == 2) m += "Cc: Sara Colombo <sara.colombo@example.it>\r\n";
  m += "Subject: " + Encoded(QString::fromUtf8(item.subject)) + "\r\n";
  // The C locale keeps day and month names in English, as mail Date headers require, whatever the
  // system locale is.
  m += "Date: " + QLocale::c().toString(when, QStringLiteral("ddd, d MMM yyyy HH:mm:ss")).toStdString() + " +0000\r\n";
  // The index n makes each Message-ID different.
  m += "Message-ID: <" + std::to_string(n) + ".screenshot@example.org>\r\nMIME-Version: 1.0\r\n";
  const std::string text = n == 2 ? std::string(kPreviewBody)
                                  : "Buongiorno,\r\n\r\nin allegato trovi quanto ci siamo detti.\r\n\r\nCordiali saluti\r\n";
  // Without an attachment the message is a single text/plain part.
  if (item.attachmentKb == 0) {
    m += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text;
    return m;
  }
  // With an attachment, the text becomes the first part of a multipart/mixed message using
  // boundary b1.
  m += "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n";
  m += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text;
  m += "--b1\r\nContent-Type: application/pdf; name=\"documento.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
       "Content-Disposition: attachment; filename=\"documento.pdf\"\r\n\r\n";
  const std::string line(76, 'A');
  // 57 bytes encode to 76 Base64 characters, so attachmentKb * 1024 / 57 filler lines give about
  // that many kilobytes; 12 KB gives 12288 / 57 = 215 lines.
  for (int i = 0; i < item.attachmentKb * 1024 / 57; ++i) m += line + "\r\n";
  m += "--b1--\r\n";
  return m;
}

}  // namespace

class MainWindowScreenshotGuiTest : public QObject {
  Q_OBJECT

 private slots:
  // Builds its own servers, profile, engine and window on the stack, since this class has no
  // init() or cleanup().
  void writesThePicture() {
    std::string error;
    std::optional<orbel::test::TestServers> servers = orbel::test::TestServers::load(error);
    if (!servers) {
      if (error.empty()) QSKIP("the test servers are not configured (ORBEL_TEST_SERVERS)");
      QFAIL(error.c_str());
    }
    QVERIFY2(servers->resetMailbox(error), error.c_str());
    // Oldest first, as they arrived: POP3 lists them in delivery order. Only
    // today's come after the last check, so only they are new.
    const int count = static_cast<int>(std::size(kItems));
    // today counts the leading entries of kItems with daysAgo 0; kItems is newest first, so that
    // is 3.
    int today = 0;
    while (today < count && kItems[today].daysAgo == 0) ++today;
    // Puts indices 29 down to 3, so the oldest message arrives first.
    for (int i = count - 1; i >= today; --i) QVERIFY2(servers->putMessage(MessageOf(kItems[i], i), error), error.c_str());

    orbel::test::TempFolder folder("orbel-main-window-shot");
    GWinApp app;
    ConfigProfile profile;
    auto* provider = new ConfigProvider();
    provider->name = "Casa";
    provider->SetService(ConfigProvider::kPop3, true, "127.0.0.1", servers->port("POP3_PORT"), true, "", "", 0, false);
    profile.providers.Add(provider);
    // Only Posta in arrivo is ever checked; the other three carry preset totals and unread counts
    // that are stored straight into their config.
    const struct {
      const char* name;
      int32_t total, unread;
    } kMailboxes[] = {{"Posta in arrivo", 0, 0}, {"Lavoro", 214, 3}, {"Associazione", 57, 0}, {"Newsletter", 1312, 12}};
    for (const auto& m : kMailboxes) {
      auto* mb = new ConfigMailbox(ConfigMailbox::kPop3, m.name);
      mb->provider = provider;
      mb->account = servers->value("USER").c_str();
      mb->password = servers->value("PASSWORD").c_str();
      mb->checkInterval = 0;
      mb->syncOptions = ConfigMailbox::kSyncList;
      mb->numTotalMessages = m.total;
      mb->numNewMessages = m.unread;
      profile.mailboxes.Add(mb);
    }
    // Both trailing pointers are null, so no listener collects the new-mail notices.
    CheckingEngine engine(app, profile, GString(folder.path().c_str()), nullptr, nullptr);
    GString engineError;
    QVERIFY2(engine.Start(engineError), engineError.Buffer());
    {
      // Lives in the inner block, so it is destroyed before engine.Stop() below.
      MainWindow window(&app, profile, engine);
      // A fixed size makes every written picture the same dimensions.
      window.resize(1180, 720);
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));

      const QString inbox = QStringLiteral("Posta in arrivo");
      QVERIFY(window.OpenMailbox(inbox));
      EngineMailboxSource* source = window.OpenSource(inbox);
      QVERIFY(source != nullptr);
      // Two rounds: first the 27 older messages, then, after today's 3 are put, all 30; want is
      // the row count each check must reach.
      for (const size_t want : {std::size(kItems) - today, std::size(kItems)}) {
        if (want == std::size(kItems)) {
          // Today's messages are put from index 2 down to 0, keeping delivery order oldest first.
          for (int i = today - 1; i >= 0; --i) {
            QVERIFY2(servers->putMessage(MessageOf(kItems[i], i), error), error.c_str());
          }
        }
        bool checked = false;
        // The callback can fire before the rows reach the list source, so the wait needs both.
        engine.CheckNow({GString("Posta in arrivo")}, [&](int, const GString&) { checked = true; });
        QVERIFY2(RunUntil([&] { return checked && source->Rows()->size() == want; }), qPrintable(window.StatusLine()));
      }

      // What a user had read and labelled before.
      std::vector<GString> read;
      const auto rows = source->Rows();
      // Rows are matched to kItems by subject; the subjects in kItems are all different, so each
      // row matches at most one item.
      for (const MessageRow& row : *rows) {
        const QString subject = QString::fromUtf8(row.subject.Buffer());
        for (const Item& item : kItems) {
          if (subject != QString::fromUtf8(item.subject)) continue;
          if (item.read) read.push_back(row.id);
          // Labels are set row by row, while read ids are gathered and sent in one MarkRead call
          // below.
          if (item.label[0] != '\0') source->SetLabel({row.id}, GString(item.label));
        }
      }
      source->MarkRead(read, true);
      QVERIFY(RunUntil([&] {
        int unread = 0;
        for (const MessageRow& row : *source->Rows()) unread += row.read == 0 ? 1 : 0;
        // kItems marks 25 of the 30 messages read, so the wait ends when 5 rows are still unread.
        return unread == static_cast<int>(std::size(kItems) - read.size());
      }));

      auto* pane = window.findChild<MessageListPane*>();
      QVERIFY(pane != nullptr);
      // Set before the selection below, so the delay that applies to its preview is 0.
      pane->SetPreviewDelay(0);
      GString marco;
      for (const MessageRow& row : *source->Rows()) {
        // Only kItems[2] has "Preventivo" in its subject, so marco ends up with that row's id.
        if (QString::fromUtf8(row.subject.Buffer()).contains(QStringLiteral("Preventivo"))) marco = row.id;
      }
      QVERIFY(!marco.IsEmpty());
      // The spy is attached before the selection, so a messageShown emitted quickly is still
      // caught.
      QSignalSpy shown(pane->Preview(), &PreviewPane::messageShown);
      pane->SelectIds({marco}, marco);
      QVERIFY(shown.wait(20000));
      // The price line of kPreviewBody, euro sign included, must come out of the 8bit UTF-8 body
      // decoded.
      QVERIFY(pane->Preview()->BodyText().contains(QString::fromUtf8("18.400 € IVA inclusa")));
      // The fetch's own status lines end before the picture.
      QVERIFY(RunUntil([&] { return !window.StatusLine().contains(QStringLiteral("Anteprima")); }));
      // Focus moves to the list before the grab, and qWait lets the resulting paint events run.
      pane->ListView()->setFocus();
      QTest::qWait(100);

      const QImage image = window.grab().toImage();
      QVERIFY(!image.isNull());
      const QByteArray shots = qgetenv("ORBEL_SCREENSHOTS");
      // The picture is grabbed and checked first, so a run without ORBEL_SCREENSHOTS still goes
      // through every step and skips only the write.
      if (shots.isEmpty()) QSKIP("ORBEL_SCREENSHOTS names no folder: no picture written");
      // Creates the folder and any missing parents.
      QVERIFY(QDir().mkpath(QString::fromLocal8Bit(shots)));
      const QString path = QDir(QString::fromLocal8Bit(shots)).filePath("main-window.png");
      QVERIFY(image.save(path));
      qInfo("written %s", qPrintable(path));
    }
    // Reached only after the window's block has closed, so the engine is stopped once the window
    // is gone.
    engine.Stop();
  }
};

QTEST_MAIN(MainWindowScreenshotGuiTest)
#include "MainWindowScreenshotGuiTest.moc"
