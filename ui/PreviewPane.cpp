/*
 * Parses a stored message off the GUI thread and shows its header lines and plain text in the
 * pane. ShowMessage bumps serial_ and hands the path to PreviewLoader, whose single worker runs
 * ReadPreview: PreviewStream trims the header block and caps the bytes read, GInternetMessage
 * parses it, and the values and text are bounded into a PreviewContent. The worker queues the
 * result to Present, which drops it unless serial_ still matches. ShowPending, ShowError and Clear
 * also bump serial_, so any of them makes an in-flight result stale.
 */
#include "ui/PreviewPane.h"

#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/GBabele.h"
#include "foundation/GFile.h"
#include "foundation/GStringBuffer.h"
#include "message/GInternetMessage.h"
#include "message/MessageText.h"
#include "ui/MailboxSource.h"
#include "ui/MessageListModel.h"

// What the worker read from a stored message, ready to show.
struct PreviewContent {
  bool readable = false;  // the file opened and its header was read
  bool hasText = false;   // ReadShownText found something to show
  QString headers[6];     // in PreviewPane's HeaderLine order
  QString text;
};

namespace {

// Bounds that keep a hostile or broken message cheap to show.
constexpr int64_t kMaxBytesRead = 16 << 20;
// Setting the text is done on the GUI thread: half a million characters
// take some 40 ms there.
constexpr qsizetype kMaxTextChars = 512 << 10;
// Header values are cut to this many characters before control characters are blanked; a longer
// value ends with an ellipsis.
constexpr qsizetype kMaxHeaderChars = 4000;
// Address lists stop after this many entries and end with an ellipsis when there were more.
constexpr int32_t kMaxAddresses = 200;

// Header fields kept whatever they are; past them only the fields the
// preview reads stay (the parser's cost grows faster than its line count).
constexpr int kKeptHeaderFields = 500;

// The field name is the text before the colon, with trailing blanks dropped and ASCII letters
// lowercased, so "Content-Type :" matches "content-type". A line with no colon is never needed.
bool NeededField(std::string_view line) {
  static const char* const kNames[] = {"from",         "to",           "cc",
                                       "subject",      "date",         "newsgroups",
                                       "mime-version", "content-type", "content-transfer-encoding",
                                       "content-disposition"};
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string name(line.substr(0, colon));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

// A stored message as the parser reads it: its own header block as
// ReadHead trimmed it, then the rest of the file, no further than a byte
// budget, stopping early (as a read error) once the job is no longer wanted.
class PreviewStream : public GStream {
 public:
  // file must outlive the stream; cancelled is polled every 1024 header lines in ReadHead and on
  // each DoRead.
  PreviewStream(GFile& file, std::function<bool()> cancelled)
      : GStream(GFile::kChunkSize), file_(file), cancelled_(std::move(cancelled)) {}

  // Plain bytes: a NUL inside a line does not end it.
  bool ReadLineBytes(GStringBuffer& line, bool& endOfStream, uint32_t& bytesConsumed) override {
    return ReadLineKeepingBytes(line, endOfStream, bytesConsumed);
  }

  // False when the file cannot be read or the job was cancelled.
  bool ReadHead() {
    GStringBuffer line;
    bool end = false;
    uint32_t consumed = 0;
    int fields = 0;
    bool keeping = true;
    // Copies the header block into head_ with CRLF line ends. Each line's consumed bytes are taken
    // from left_, so the byte budget covers the head too.
    for (int lines = 0;; ++lines) {
      if (lines % 1024 == 0 && cancelled_()) return false;
      // A failed read gives false, which ReadPreview treats as an unreadable message.
      if (!file_.ReadLineBytes(line, end, consumed)) return false;
      left_ -= consumed;
      if (end) return true;
      const std::string_view text(line.Buffer(), static_cast<size_t>(line.Length()));
      const bool folded = !text.empty() && (text[0] == ' ' || text[0] == '\t');
      // A blank line ends the header. A continuation line as the very first line means there is no
      // header block, so that line is kept as the start of the body and DoRead passes the rest
      // through unchanged.
      if (text.empty() || (lines == 0 && folded)) {
        // The end of the block, or no header block at all: the rest as it is.
        head_.append(text);
        head_ += "\r\n";
        return true;
      }
      // Only a field's first line decides keeping, and its folded lines follow that decision. For
      // example, the 501st field is dropped with its folds unless it is a needed one such as
      // Subject.
      if (!folded) {
        ++fields;
        keeping = fields <= kKeptHeaderFields || NeededField(text);
      }
      if (keeping) {
        head_.append(text);
        head_ += "\r\n";
      }
      // Budget spent inside the header: DoRead will then serve head_ and nothing from the file.
      if (left_ <= 0) return true;
    }
  }

 protected:
  // Serves head_ first, then the file's remaining bytes up to left_. Once the budget is spent it
  // returns true with nothing received.
  bool DoRead(void* buffer, uint32_t size, uint32_t& received) override {
    received = 0;
    // Cancellation reports a read error so the parser stops at its next read.
    if (cancelled_()) return false;
    if (headAt_ < head_.size()) {
      received = static_cast<uint32_t>(std::min<size_t>(size, head_.size() - headAt_));
      std::memcpy(buffer, head_.data() + headAt_, received);
      headAt_ += received;
      return true;
    }
    if (left_ <= 0) return true;
    // Never asks for more than the budget left: a 4096-byte request with 1000 bytes left reads
    // 1000.
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(size, left_));
    if (!file_.Read(buffer, n, received)) return false;
    left_ -= received;
    return true;
  }
  // Writes always fail; the stream is only read.
  bool DoWrite(const void*, uint32_t, uint32_t& written) override {
    written = 0;
    return false;
  }

 private:
  GFile& file_;
  std::function<bool()> cancelled_;
  std::string head_;
  size_t headAt_ = 0;
  // Shared by ReadHead and DoRead: the bytes still allowed from the file, starting at 16 MiB.
  int64_t left_ = kMaxBytesRead;
};

// One line of a header block: control characters (folded lines, tabs,
// escapes from the message) become spaces, and the length is bounded.
QString HeaderValue(const QString& raw) {
  // Cut first, so the loop and the trim run over at most 4000 characters. A 5000-character subject
  // keeps 4000, has its control characters blanked, gains an ellipsis and is then trimmed.
  QString value = raw.left(kMaxHeaderChars);
  for (QChar& c : value) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
  }
  if (raw.size() > kMaxHeaderChars) value += QChar(0x2026);
  return value.trimmed();
}

QString Utf8(const GText& text) {
  const GString utf8 = text.TextAsUtf8();
  return QString::fromUtf8(utf8.Buffer(), utf8.Length());
}

// Joins the shown mailbox of each parsed address, read through the member pointer item. When the
// parser found none, the raw header text is shown instead. The loop also stops once the text
// passes 4000 characters, and HeaderValue cuts any excess.
QString AddressList(int32_t count, const GText& (GInternetMessage::*item)(int32_t) const, const GInternetMessage& m,
                    const GText& whole) {
  if (count <= 0) return HeaderValue(Utf8(whole));
  QString out;
  for (int32_t i = 0; i < count && i < kMaxAddresses && out.size() < kMaxHeaderChars; ++i) {
    if (i > 0) out += QStringLiteral(", ");
    out += Utf8(ShownMailbox((m.*item)(i)));
  }
  if (count > kMaxAddresses) out += QStringLiteral(", ") + QChar(0x2026);
  return HeaderValue(out);
}

// Uses the parsed date in the user's locale, as a long date with a short time. When the year is
// zero, or the fields do not form a valid date and time, the raw Date header is shown instead.
QString DateValue(GInternetMessage& m) {
  const platform::SystemTime& t = m.DateValue();
  const QDate date(t.year, t.month, t.day);
  const QTime time(t.hour, t.minute, t.second);
  if (t.year == 0 || !date.isValid() || !time.isValid()) return HeaderValue(QString::fromUtf8(m.date.Buffer()));
  const QLocale locale;
  return locale.toString(date, QLocale::LongFormat) + QLatin1Char(' ') + locale.toString(time, QLocale::ShortFormat);
}

// The shown text with its line ends as "\n", bounded at a line end.
QString ShownText(const GText& text) {
  QString out = Utf8(text);
  // CRLF must become LF before lone CRs do, or each CRLF would turn into two line ends.
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  out.replace(QChar(0), QLatin1Char(' '));
  if (out.size() > kMaxTextChars) {
    // Searches backward from the limit: a 600000-character text whose last newline before 524288
    // is at 524200 keeps 524200 characters. With no newline there (0 or -1), it cuts at the limit.
    const qsizetype cut = out.lastIndexOf(QLatin1Char('\n'), kMaxTextChars);
    out.truncate(cut > 0 ? cut : kMaxTextChars);
    out += QStringLiteral("\n") + QChar(0x2026);
  }
  while (out.endsWith(QLatin1Char('\n'))) out.chop(1);
  return out;
}

// Always returns a content object. readable stays false when the file cannot be opened, the head
// cannot be read or parsed, or the job was cancelled during them.
std::shared_ptr<PreviewContent> ReadPreview(const std::string& path, const std::function<bool()>& cancelled) {
  auto content = std::make_shared<PreviewContent>();
  GFile file;
  if (!file.Open(path.c_str(), 0)) return content;
  PreviewStream in(file, cancelled);
  if (!in.ReadHead()) return content;
  GInternetMessage message;
  bool end = false;
  if (!message.ParseHeader(in, end)) return content;
  content->readable = true;
  content->headers[0] = HeaderValue(Utf8(message.subject));
  content->headers[1] = AddressList(message.FromCount(), &GInternetMessage::FromItem, message, message.from);
  // To and Cc are left empty when absent, so SetHeader hides those rows. Subject and From are
  // filled even when empty.
  if (!message.to.IsEmpty()) {
    content->headers[2] = AddressList(message.ToCount(), &GInternetMessage::ToItem, message, message.to);
  }
  if (!message.cc.IsEmpty()) {
    content->headers[3] = AddressList(message.CcCount(), &GInternetMessage::CcItem, message, message.cc);
  }
  content->headers[4] = HeaderValue(QString::fromUtf8(message.newsgroups.Buffer()));
  if (!message.date.IsEmpty()) content->headers[5] = DateValue(message);
  GText text;
  // A read cut short (budget, damage) still shows what was decoded.
  ReadShownText(message, in, end, text);
  content->text = ShownText(text);
  content->hasText = !content->text.isEmpty();
  return content;
}

}  // namespace

// One worker thread per pane; the newest request replaces any waiting one
// and cancels the one being read.
class PreviewLoader {
 public:
  using Done = std::function<void(uint64_t, std::shared_ptr<PreviewContent>)>;

  // thread_ is declared last, so every other member is constructed before the worker starts Run.
  explicit PreviewLoader(Done done) : done_(std::move(done)), thread_([this] { Run(); }) {}

  // Setting stop_ under the lock makes Run return at its next wait, and it makes the running job's
  // cancelled() true, so join waits only until the current read notices.
  ~PreviewLoader() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  // A request that has not started yet is overwritten, so only the newest path is read. latest_
  // changes at once, so the job being read sees itself cancelled at its next check.
  void Load(uint64_t serial, std::string path) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      serial_ = serial;
      path_ = std::move(path);
      pending_ = true;
      latest_ = serial;
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      uint64_t serial = 0;
      std::string path;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        // Wakes for a new request or for stop; stop wins even when a request is pending.
        wake_.wait(hold, [this] { return stop_ || pending_; });
        if (stop_) return;
        pending_ = false;
        serial = serial_;
        path = std::move(path_);
      }
      // The lambda captures this job's serial and compares it with latest_, which Load updates
      // without waiting for the worker.
      auto cancelled = [this, serial] { return latest_.load() != serial || stopping(); };
      std::shared_ptr<PreviewContent> content = ReadPreview(path, cancelled);
      // Delivered only if no newer request came and the loader is not stopping. Present still
      // checks the serial, because ShowPending, ShowError and Clear change serial_ without telling
      // the loader.
      if (!cancelled()) done_(serial, std::move(content));
    }
  }

  // stop_ is a plain bool, so reading it from the cancel check needs the lock.
  bool stopping() {
    std::lock_guard<std::mutex> hold(mutex_);
    return stop_;
  }

  Done done_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool pending_ = false;
  uint64_t serial_ = 0;
  std::string path_;
  // Read by the worker's cancel check without taking the lock.
  std::atomic<uint64_t> latest_{0};
  std::thread thread_;
};

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  header_ = new QFrame(this);
  header_->setObjectName(QStringLiteral("previewHeader"));
  header_->setAutoFillBackground(true);
  QPalette palette = header_->palette();
  // The header band takes the palette's alternate base colour, which sets it apart from the text
  // below.
  palette.setColor(QPalette::Window, palette.color(QPalette::AlternateBase));
  header_->setPalette(palette);
  auto* grid = new QGridLayout(header_);
  grid->setContentsMargins(10, 6, 10, 6);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(1);
  // Indexed by HeaderLine, so row i of the grid is header line i.
  static const char* const kNames[kHeaderCount] = {"#18140#Oggetto:", "#18920#Da:",         "#18930#A:",
                                                   "#18935#Cc:",      "#18940#Newsgroup:", "#18945#Data:"};
  for (int i = 0; i < kHeaderCount; ++i) {
    names_[i] = new QLabel(TranslatedText(kNames[i]), header_);
    names_[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette namePalette = names_[i]->palette();
    namePalette.setColor(QPalette::WindowText, namePalette.color(QPalette::PlaceholderText));
    names_[i]->setPalette(namePalette);
    values_[i] = new QLineEdit(header_);
    values_[i]->setReadOnly(true);
    values_[i]->setFrame(false);
    values_[i]->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    if (i == kSubject) {
      QFont font = values_[i]->font();
      font.setBold(true);
      values_[i]->setFont(font);
    }
    grid->addWidget(names_[i], i, 0);
    grid->addWidget(values_[i], i, 1);
  }
  // Only the value column stretches; the names keep their width.
  grid->setColumnStretch(1, 1);
  layout->addWidget(header_);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);

  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("previewText"));
  text_->setReadOnly(true);
  text_->setUndoRedoEnabled(false);
  text_->setFrameShape(QFrame::NoFrame);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->document()->setDocumentMargin(10);
  layout->addWidget(text_, 1);

  // The callback runs on the worker thread. It queues Present onto the pane's thread and captures
  // the shared content, which keeps it alive until Present runs.
  loader_ = std::make_unique<PreviewLoader>([this](uint64_t serial, std::shared_ptr<PreviewContent> content) {
    // Runs on the worker: the pane outlives it (the loader is joined first).
    QMetaObject::invokeMethod(
        this, [this, serial, content] { Present(serial, content); }, Qt::QueuedConnection);
  });
  // Starts with the header band hidden and no text.
  Clear();
}

// Resetting the loader joins the worker here, while the widgets still exist, so the callback never
// runs during the rest of destruction.
PreviewPane::~PreviewPane() { loader_.reset(); }

void PreviewPane::SetHeader(HeaderLine line, const QString& value) {
  // Subject and From rows are always shown, even when empty; the others only when they have a
  // value. The cursor goes to position 0 so the start of a long value is visible, and values over
  // 80 characters also go to the tooltip.
  const bool shown = line == kSubject || line == kFrom || !value.isEmpty();
  names_[line]->setVisible(shown);
  values_[line]->setVisible(shown);
  values_[line]->setText(value);
  values_[line]->setCursorPosition(0);
  values_[line]->setToolTip(value.size() > 80 ? value : QString());
}

// Incrementing serial_ drops any result from an earlier request. Meanwhile the list row's subject,
// sender and date are shown, and To, Cc and Newsgroups are blanked.
void PreviewPane::ShowPending(const MessageRow& row) {
  ++serial_;
  header_->show();
  SetHeader(kSubject, HeaderValue(QString::fromUtf8(row.subject.Buffer(), row.subject.Length())));
  SetHeader(kFrom, HeaderValue(QString::fromUtf8(row.from.Buffer(), row.from.Length())));
  for (HeaderLine line : {kTo, kCc, kNewsgroups}) SetHeader(line, QString());
  SetHeader(kDate, MessageListModel::DateText(row.date));
  text_->clear();
  text_->setPlaceholderText(TranslatedText("#18690#Caricamento del messaggio..."));
}

// lineLimit and complete are kept for Present, which reads them when the result arrives. A later
// call overwrites them, but its new serial also makes the earlier result stale.
void PreviewPane::ShowMessage(const QString& path, int lineLimit, bool complete) {
  lineLimit_ = lineLimit;
  complete_ = complete;
  loader_->Load(++serial_, path.toStdString());
}

void PreviewPane::ShowError(const QString& text) {
  ++serial_;
  text_->setPlaceholderText(QString());
  text_->setPlainText(text);
}

void PreviewPane::Clear() {
  ++serial_;
  header_->hide();
  for (int i = 0; i < kHeaderCount; ++i) values_[i]->clear();
  text_->setPlaceholderText(QString());
  text_->clear();
}

void PreviewPane::Present(uint64_t serial, const std::shared_ptr<PreviewContent>& content) {
  if (serial != serial_) return;  // a newer request took the pane meanwhile
  text_->setPlaceholderText(QString());
  // The header band keeps whatever ShowPending put there.
  if (!content->readable) {
    text_->setPlainText(TranslatedText("#18685#Impossibile leggere il messaggio."));
    emit messageShown();
    return;
  }
  header_->show();
  for (int i = 0; i < kHeaderCount; ++i) SetHeader(static_cast<HeaderLine>(i), content->headers[i]);
  QString body;
  // The notice appears only when a limit was given and the file is incomplete. A lineLimit of 50
  // fills {1} with 50.
  if (lineLimit_ >= 0 && !complete_) {
    const GString pattern = GBabele::TranslateText(
        "#18915#Anteprima limitata a {1} righe.\nPer vedere tutto il testo aprire il messaggio.");
    QString notice = QString::fromUtf8(GString::Format(pattern.Buffer(), lineLimit_).Buffer());
    // The translated notice may use CRLF, which would show as extra breaks in the plain text.
    notice.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body += notice + QStringLiteral("\n\n");
  }
  body += content->hasText ? content->text : TranslatedText("#18680#(Il messaggio non contiene testo semplice)");
  if (!complete_) body += QStringLiteral("\n\n") + TranslatedText("#18670#** INCOMPLETO **");
  text_->setPlainText(body);
  // Puts the cursor at the start so the view opens at the notice or the first line.
  text_->moveCursor(QTextCursor::Start);
  emit messageShown();
}

// Empty while the header band is hidden, after Clear or before any message. Otherwise there is one
// line per visible row, so hidden To, Cc and Newsgroups rows are left out.
QString PreviewPane::HeaderText() const {
  QString out;
  if (header_->isHidden()) return out;
  for (int i = 0; i < kHeaderCount; ++i) {
    if (values_[i]->isHidden()) continue;
    out += names_[i]->text() + QLatin1Char(' ') + values_[i]->text() + QLatin1Char('\n');
  }
  return out;
}

QString PreviewPane::BodyText() const { return text_->toPlainText(); }
