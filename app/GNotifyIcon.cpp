/*
 * Shows queued notices one at a time through a desktop notification service on D-Bus, a tray
 * backend, or the terminal. AddBalloon queues a balloon under the queue's lock. The call that
 * makes the queue one long starts ShowHead on the icon's thread, posting through the backend when
 * it runs on another thread. headShown_ keeps the head on screen until a backend reports its end
 * through the sink into OnIconMessage, which removes it and shows the next. DesktopNotices matches
 * the service's close and action signals to the current notice id, and uses a serial number and a
 * watchdog to give up on notices that stall.
 */
#include "app/GNotifyIcon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <atomic>
#include <cstdio>
#include <vector>

#include "foundation/GBabele.h"
#include "foundation/GLock.h"
#include "foundation/GWinApp.h"
#include "platform/CodePage.h"

namespace {

const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";
const char* const kAppName = "Orbel";
const char* const kDefaultAction = "default";
// A local bus answers at once; these only bound a stuck notification service.
constexpr int kQueryTimeoutMs = 3000;
constexpr int kNotifyTimeoutMs = 5000;
// A balloon the service never reports closed ends this long after its time.
constexpr int kWatchdogGraceMs = 5000;
// Events for notices whose id is not known yet (the reply to Notify still on
// its way); other programs' notices are reported too, so this stays bounded.
constexpr size_t kEarlyEventsMax = 32;

// Uses the given text table when there is one, and the shared translation otherwise.
GString Translated(const GBabele* texts, const char* text) {
  return texts != nullptr ? texts->Translate(text) : GBabele::TranslateText(text);
}

// Bytes of the terminal's line: control characters become spaces.
std::string SanitizeLine(const char* text) {
  // Bytes 0x80 and above are kept, so UTF-8 text stays whole; only single-byte controls are
  // replaced.
  std::string line = text != nullptr ? text : "";
  for (char& ch : line) {
    const unsigned char byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7f) ch = ' ';
  }
  return line;
}

QString IconForKind(int32_t kind) {
  if (kind == GNotifyIcon::kError) return QStringLiteral("dialog-error");
  if (kind == GNotifyIcon::kWarning) return QStringLiteral("dialog-warning");
  return QStringLiteral("dialog-information");
}

}  // namespace

// org.freedesktop.Notifications on a D-Bus connection. One notice at a time:
// the icon shows the next only after this one's end was delivered.
class DesktopNotices : public QObject, public GNotifyIcon::Backend {
  Q_OBJECT

 public:
  // Signals are subscribed only on a connected bus. The string SLOT form needs the Q_OBJECT and
  // moc output included at the end of the file.
  DesktopNotices(const QDBusConnection& bus, const QString& privateName)
      : bus_(bus), privateName_(privateName) {
    watchdog_.setSingleShot(true);
    QObject::connect(&watchdog_, &QTimer::timeout, this, [this] { OnWatchdog(); });
    if (!bus_.isConnected()) return;
    bus_.connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(OnClosed(uint, uint)));
    bus_.connect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(OnAction(uint, QString)));
  }

  ~DesktopNotices() override {
    watchdog_.stop();
    // privateName_ is set only for a connection MakeDesktopBackend opened to an explicit address;
    // the shared session bus is left connected.
    if (!privateName_.isEmpty()) QDBusConnection::disconnectFromBus(privateName_);
  }

  // Each call makes a blocking round trip to the bus daemon, bounded by kQueryTimeoutMs; a service
  // that can be activated also counts as present.
  bool Available() override {
    if (!bus_.isConnected()) return false;
    QDBusConnectionInterface* daemon = bus_.interface();
    if (daemon == nullptr) return false;
    QDBusMessage ask = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner");
    ask << QString(kService);
    QDBusMessage answer = bus_.call(ask, QDBus::Block, kQueryTimeoutMs);
    bool present = answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
                   answer.arguments().first().toBool();
    if (!present) {
      // A desktop may start its notification service on the first call.
      QDBusReply<QStringList> names = daemon->activatableServiceNames();
      present = names.isValid() && names.value().contains(kService);
    }
    if (present && !capabilitiesRead_) ReadCapabilities();
    return present;
  }

  bool Show(const std::string& title, const std::string& text, int32_t kind, int32_t displayMs) override {
    if (!bus_.isConnected()) return false;
    // serial_ marks this Show; any later increment makes its pending reply stale, so OnNotifyReply
    // will ignore it.
    const uint32_t serial = ++serial_;
    currentId_ = 0;
    early_.clear();
    QString body = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // A service that reads markup would take "<" or "&" in a name as markup.
    if (bodyMarkup_) body = body.toHtmlEscaped();
    const QString summary = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
    QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    QVariantMap hints;
    // In the desktop notifications specification, urgency 1 is normal.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    // The arguments go in Notify's order: app name, replaces id 0 (a new notice), icon, summary,
    // body, actions as key and label pairs, hints, then the expiry in milliseconds.
    notify << QString(kAppName) << uint(0) << IconForKind(kind) << summary << body
           << QStringList{QString(kDefaultAction), summary} << hints << int(displayMs);
    QDBusPendingCall call = bus_.asyncCall(notify, kNotifyTimeoutMs);
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [this, serial](QDBusPendingCallWatcher* done) {
                       OnNotifyReply(serial, *done);
                       done->deleteLater();
                     });
    // The watchdog is armed before any reply, so a service that never answers or never reports a
    // close still frees the queue. Example: 10000 ms shown, watchdog at 15000 ms.
    watchdog_.start(displayMs + kWatchdogGraceMs);
    return true;
  }

  void Post(std::function<void()> fn) override {
    // Queues fn on this object's event loop, so AddBalloon can reach the icon's thread from a
    // worker.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
  }

  void SetSink(std::function<void(int32_t)> sink) override { sink_ = std::move(sink); }

 public slots:
  void OnClosed(uint id, uint reason) {
    // Reason 1: expired; 2: dismissed; 3: closed by a call; 4: other.
    Deliver(id, reason == 1 ? GNotifyIcon::kBalloonTimedOut : GNotifyIcon::kBalloonHidden);
  }

  void OnAction(uint id, const QString& key) {
    if (key != QLatin1String(kDefaultAction)) return;
    if (id != 0 && id == currentId_) {
      // Some services keep a clicked notice; it has done its work.
      Close(id);
    }
    Deliver(id, GNotifyIcon::kBalloonClicked);
  }

 private:
  void ReadCapabilities() {
    capabilitiesRead_ = true;
    QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
    QDBusMessage answer = bus_.call(ask, QDBus::Block, kQueryTimeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return;
    // When the flag is set, Show escapes the body.
    bodyMarkup_ = answer.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
  }

  void OnNotifyReply(uint32_t serial, QDBusPendingCallWatcher& done) {
    QDBusPendingReply<uint> reply = done;
    if (serial != serial_) {
      // Given up on already (watchdog): take the late notice away again.
      if (!reply.isError() && reply.value() != 0) Close(reply.value());
      return;
    }
    // An id of 0 counts as a refusal. The serial is bumped so that later signals match nothing,
    // and the sink's failure event makes the icon write the head to the terminal.
    if (reply.isError() || reply.value() == 0) {
      GWinApp::Log(GString("Notices: the notification service refused a notice: ") +
                   reply.error().message().toUtf8().constData());
      watchdog_.stop();
      ++serial_;
      if (sink_) sink_(GNotifyIcon::kBalloonFailed);
      return;
    }
    currentId_ = reply.value();
    int32_t event = 0;
    // If several early events carry this id, the last one recorded is replayed.
    for (const auto& [id, early] : early_) {
      if (id == currentId_) event = early;
    }
    early_.clear();
    if (event != 0) Deliver(currentId_, event);
  }

  void Deliver(uint32_t id, int32_t event) {
    if (id == 0) return;
    // Events without a known id are kept only while a Show is pending (watchdog running), and at
    // most kEarlyEventsMax of them.
    if (currentId_ == 0) {
      // The reply to Notify may still be on its way with this id.
      if (watchdog_.isActive() && early_.size() < kEarlyEventsMax) early_.emplace_back(id, event);
      return;
    }
    if (id != currentId_) return;  // another program's notice, or an old one
    // The id and serial are reset before the sink, because the sink can start the next Show at
    // once.
    currentId_ = 0;
    ++serial_;
    watchdog_.stop();
    if (sink_) sink_(event);
  }

  void OnWatchdog() {
    // The stalled notice is closed, and the head is released as if it had timed out.
    if (currentId_ != 0) Close(currentId_);
    currentId_ = 0;
    ++serial_;
    early_.clear();
    GWinApp::Log("Notices: a notice was not reported closed in time; showing the next one");
    if (sink_) sink_(GNotifyIcon::kBalloonTimedOut);
  }

  void Close(uint32_t id) {
    QDBusMessage close = QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
    close << uint(id);
    // The reply is not awaited; a failed close is not reported.
    bus_.asyncCall(close, kNotifyTimeoutMs);
  }

  QDBusConnection bus_;
  QString privateName_;
  QTimer watchdog_;
  std::function<void(int32_t)> sink_;
  uint32_t serial_ = 0;
  uint32_t currentId_ = 0;
  std::vector<std::pair<uint32_t, int32_t>> early_;
  bool capabilitiesRead_ = false;
  bool bodyMarkup_ = false;
};

std::unique_ptr<GNotifyIcon::Backend> GNotifyIcon::MakeDesktopBackend(const char* busAddress) {
  if (busAddress == nullptr || *busAddress == 0) {
    return std::make_unique<DesktopNotices>(QDBusConnection::sessionBus(), QString());
  }
  // Every private connection needs its own name, so a process-wide counter numbers them, for
  // example "orbel-notices-1" and then "orbel-notices-2".
  static std::atomic<int> counter{0};
  const QString name = QStringLiteral("orbel-notices-%1").arg(++counter);
  return std::make_unique<DesktopNotices>(QDBusConnection::connectToBus(QString::fromUtf8(busAddress), name),
                                          name);
}

GNotifyIcon::GNotifyIcon(std::unique_ptr<Backend> backend)
    : backend_(std::move(backend)), thread_(platform::CurrentThreadId()) {
  // The sink captures this icon, which is why the destructor drops both backends before the icon's
  // own members.
  if (backend_) backend_->SetSink([this](int32_t event) { OnIconMessage(event); });
}

GNotifyIcon::~GNotifyIcon() {
  // The backend's posted work refers to this icon: it goes first.
  tray_.reset();
  backend_.reset();
}

void GNotifyIcon::SetTrayBackend(std::unique_ptr<Backend> tray) {
  tray_ = std::move(tray);
  if (tray_) tray_->SetSink([this](int32_t event) { OnIconMessage(event); });
}

// The desktop backend is preferred. Each call asks Available again, which for DesktopNotices is a
// blocking D-Bus query.
GNotifyIcon::Backend* GNotifyIcon::Showing() {
  if (backend_ && backend_->Available()) return backend_.get();
  if (tray_ && tray_->Available()) return tray_.get();
  return nullptr;
}

void GNotifyIcon::Create(void* ownerWindow, int32_t iconId, int32_t callbackMessage) {
  owner_ = ownerWindow;
  iconId_ = iconId;
  callbackMessage_ = callbackMessage;
}

void GNotifyIcon::SetIcon(const char* iconName) {
  iconName_ = iconName != nullptr ? iconName : "";
  inArea_ = true;
}

void GNotifyIcon::Remove() { inArea_ = false; }

bool GNotifyIcon::OnIconThread() const { return platform::CurrentThreadId() == thread_; }

int32_t GNotifyIcon::QueuedCount() const { return queue_.Count(); }

// Ownership passes to the queue only after Add succeeds; a full queue (kQueueMax) drops the new
// balloon. Only the call that makes the queue one long starts the showing; the others wait for
// OnIconMessage.
bool GNotifyIcon::AddBalloon(const char* title, const char* text, const int32_t values[4], int32_t kind,
                             const char* folder, const char* mailbox) {
  auto balloon = std::make_unique<Balloon>();
  balloon->title = title != nullptr ? title : "";
  balloon->text = text != nullptr ? text : "";
  if (values != nullptr) {
    for (int i = 0; i < 4; ++i) balloon->values[i] = values[i];
  }
  balloon->kind = kind;
  balloon->folder = folder != nullptr ? folder : "";
  balloon->mailbox = mailbox != nullptr ? mailbox : "";
  bool first = false;
  {
    GLockGuard hold(queue_);
    if (queue_.Count() >= kQueueMax) {
      GWinApp::Log("Notices: too many notices waiting; one was dropped");
      return false;
    }
    if (queue_.Add(balloon.get()) < 0) return false;
    balloon.release();
    first = queue_.Count() == 1;
  }
  if (!first) return true;
  // Without a desktop backend there is nothing to post through, so ShowHead runs on the calling
  // thread.
  if (OnIconThread() || !backend_) {
    ShowHead();
  } else {
    backend_->Post([this] { ShowHead(); });
  }
  return true;
}

// The head's fields are copied and headShown_ is set under the lock, and the head is shown outside
// it. A concurrent call then returns early. A head written to the terminal is removed at once, and
// the loop moves on to the next.
void GNotifyIcon::ShowHead() {
  for (;;) {
    Balloon head;
    {
      GLockGuard hold(queue_);
      if (headShown_ || queue_.IsEmpty()) return;
      const Balloon* first = queue_[0];
      head.title = first->title;
      head.text = first->text;
      head.kind = first->kind;
      headShown_ = true;
    }
    if (ShowBalloon(head.title, head.text, head.kind)) return;
    // Written to the terminal instead: that balloon is done.
    GLockGuard hold(queue_);
    if (!queue_.IsEmpty()) queue_.DeleteAt(0);
    headShown_ = false;
  }
}

bool GNotifyIcon::ShowBalloon(const char* title, const char* text, int32_t kind) {
  // Unknown kinds are shown as information.
  if (kind != kWarning && kind != kError) kind = kInformation;
  Backend* showing = BalloonsAvailable() ? Showing() : nullptr;
  if (showing != nullptr) {
    // Converted, stripped of controls and cut to whole UTF-8 characters within kTitleMax and
    // kTextMax bytes.
    const std::string shownTitle = CutUtf8(ToDisplayUtf8(title), kTitleMax);
    const std::string shownText = CutUtf8(ToDisplayUtf8(text), kTextMax);
    // Seconds become milliseconds: 8 gives 8000.
    if (showing->Show(shownTitle, shownText, kind, displaySeconds_ * 1000)) {
      ++shownCount_;
      return true;
    }
  }
  Balloon balloon;
  // The terminal gets the unconverted text.
  balloon.title = title != nullptr ? title : "";
  balloon.text = text != nullptr ? text : "";
  WriteToTerminal(balloon);
  return false;
}

void GNotifyIcon::OnIconMessage(int32_t event) {
  // Other events are ignored. An event that arrives with no head shown is dropped, so a queued
  // balloon that was never shown cannot be removed.
  if (event != kBalloonHidden && event != kBalloonTimedOut && event != kBalloonClicked && event != kBalloonFailed) {
    return;
  }
  std::unique_ptr<Balloon> done;
  {
    GLockGuard hold(queue_);
    if (!headShown_ || queue_.IsEmpty()) return;
    // done owns the removed head until the method returns, so onClick_ can still read its folder
    // and mailbox.
    done.reset(queue_[0]);
    queue_.RemoveAt(0);
    headShown_ = false;
  }
  if (event == kBalloonFailed) WriteToTerminal(*done);
  if (event == kBalloonClicked && onClick_) onClick_(*done);
  ShowHead();
}

bool GNotifyIcon::BalloonsAvailable() {
  const bool available = Showing() != nullptr;
  // The outage is logged once, and the flag resets when notices work again, so a later outage is
  // logged too.
  if (!available && !offLogged_) {
    offLogged_ = true;
    GWinApp::Log("Notices: no desktop notification service; notices are written to the terminal");
  }
  if (available) offLogged_ = false;
  return available;
}

void GNotifyIcon::WriteToTerminal(const Balloon& balloon) {
  std::string line = SanitizeLine(balloon.title);
  // An empty title leaves no ": " prefix. Without a terminal_ hook the line goes to stderr as
  // "Orbel: title: text".
  if (!line.empty()) line += ": ";
  line += SanitizeLine(balloon.text);
  if (terminal_) {
    terminal_(line);
  } else {
    std::fprintf(stderr, "%s: %s\n", kAppName, line.c_str());
  }
}

void GNotifyIcon::WriteNotice(const char* title, const char* text) {
  Balloon balloon;
  balloon.title = title != nullptr ? title : "";
  balloon.text = text != nullptr ? text : "";
  WriteToTerminal(balloon);
}

void GNotifyIcon::NotifyNewMessages(int32_t count, const char* folderName, const char* mailbox) {
  const bool hasFolder = folderName != nullptr && *folderName != 0;
  const bool balloons = BalloonsAvailable();
  // Without balloons the notice goes to the terminal, where nobody can
  // answer a question: the count line alone.
  const GString text = balloons ? NewMessagesText(texts_, count, folderName, true)
                                : NewMessagesLine(texts_, count, folderName);
  // The title falls back from mailbox to folder to the program name, and values[0] carries the
  // count.
  GString title = mailbox != nullptr ? mailbox : "";
  if (title.IsEmpty() && hasFolder) title = folderName;
  if (title.IsEmpty()) title = kAppName;
  const int32_t values[4] = {count, 0, 0, 0};
  AddBalloon(title, text, values, kInformation, hasFolder ? folderName : "", mailbox);
}

GString GNotifyIcon::NewMessagesLine(const GBabele* texts, int32_t count, const char* folderName) {
  const bool hasFolder = folderName != nullptr && *folderName != 0;
  // Only a count of exactly 1 uses the one-message text; 0 uses the plural form.
  if (hasFolder) {
    if (count == 1) return GString::Format(Translated(texts, "#11380#1 nuovo messaggio in {1}."), GFormatArg::Quoted(folderName));
    return GString::Format(Translated(texts, "#11390#{1} nuovi messaggi in {2}."), count, GFormatArg::Quoted(folderName));
  }
  if (count == 1) return Translated(texts, "#11375#1 nuovo messaggio.");
  return GString::Format(Translated(texts, "#11385#{1} nuovi messaggi."), count);
}

GString GNotifyIcon::NewMessagesText(const GBabele* texts, int32_t count, const char* folderName, bool balloons) {
  const bool hasFolder = folderName != nullptr && *folderName != 0;
  GString text = NewMessagesLine(texts, count, folderName);
  // With balloons a click hint is added on the same line; otherwise a question follows on a new
  // line.
  if (balloons) {
    text += " ";
    text += Translated(texts, hasFolder ? "#11395#Fare clic qui per aprire la cartella."
                                        : "#11400#Fare clic qui per aprire la casella.");
  } else {
    text += "\n";
    text += Translated(texts, hasFolder ? "#11415#Aprire la cartella?" : "#11410#Aprire la casella?");
  }
  return text;
}

std::string GNotifyIcon::CutUtf8(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  // Step back over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string GNotifyIcon::ToDisplayUtf8(const char* text) {
  if (text == nullptr) return std::string();
  std::string utf8;
  const size_t length = std::char_traits<char>::length(text);
  // If the conversion fails, the raw bytes are used; either way, control characters are then
  // replaced.
  if (!platform::ConvertCodePage(0, platform::kCodePageUtf8, text, length, utf8)) utf8.assign(text, length);
  return SanitizeLine(utf8.c_str());
}

#include "GNotifyIcon.moc"
