#include "ui/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>

#include "ui/MainWindow.h"
#include "ui/UiTexts.h"

namespace {

QIcon TrayPicture(bool newMail) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor body = newMail ? QColor(0xff, 0xd5, 0x4f) : QColor(0xe8, 0xe8, 0xe8);
  p.setPen(QPen(body.darker(170), 2));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(2, 7, 28, 19), 2, 2);
  p.drawLine(QPointF(2, 8), QPointF(16, 18));
  p.drawLine(QPointF(30, 8), QPointF(16, 18));
  if (newMail) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd9, 0x3b, 0x2b));
    p.drawEllipse(QRectF(19, 1, 12, 12));
  }
  return QIcon(pixmap);
}

// Balloons as the tray icon's own messages. The tray tells only of a click;
// a balloon not clicked is taken as timed out after its display time.
class TrayBalloons : public QObject, public GNotifyIcon::Backend {
 public:
  explicit TrayBalloons(QSystemTrayIcon* icon) : icon_(icon) {
    timeout_.setSingleShot(true);
    QObject::connect(&timeout_, &QTimer::timeout, this, [this] { End(GNotifyIcon::kBalloonTimedOut); });
    if (icon_ != nullptr) {
      QObject::connect(icon_, &QSystemTrayIcon::messageClicked, this,
                       [this] { End(GNotifyIcon::kBalloonClicked); });
    }
  }
  bool Available() override { return icon_ != nullptr && icon_->isVisible() && QSystemTrayIcon::supportsMessages(); }
  bool Show(const std::string& title, const std::string& text, int32_t kind, int32_t displayMs) override {
    if (!Available()) return false;
    const QSystemTrayIcon::MessageIcon picture = kind == GNotifyIcon::kError     ? QSystemTrayIcon::Critical
                                                 : kind == GNotifyIcon::kWarning ? QSystemTrayIcon::Warning
                                                                                 : QSystemTrayIcon::Information;
    icon_->showMessage(QString::fromStdString(title), QString::fromStdString(text), picture, displayMs);
    shown_ = true;
    timeout_.start(displayMs);
    return true;
  }
  void Post(std::function<void()> fn) override {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
  }
  void SetSink(std::function<void(int32_t)> sink) override { sink_ = std::move(sink); }

 private:
  void End(int32_t event) {
    if (!shown_) return;
    shown_ = false;
    timeout_.stop();
    if (sink_) sink_(event);
  }

  QPointer<QSystemTrayIcon> icon_;
  QTimer timeout_;
  bool shown_ = false;
  std::function<void(int32_t)> sink_;
};

}  // namespace

TrayIcon::TrayIcon(GWinApp* app, MainWindow& window, QObject* parent)
    : QObject(parent), app_(app), window_(window), menu_(std::make_unique<QMenu>()) {
  icon_ = new QSystemTrayIcon(TrayPicture(false), this);
  icon_->setToolTip(QStringLiteral("Orbel"));
  QAction* open = menu_->addAction(uitext::Tr(app_, uitext::kOpen));
  QFont bold = open->font();
  bold.setBold(true);
  open->setFont(bold);
  connect(open, &QAction::triggered, this, [this] { window_.BringToFront(); });
  menu_->addAction(window_.CheckAllAction());
  menu_->addAction(window_.AutomaticAction());
  menu_->addSeparator();
  QAction* quit = menu_->addAction(uitext::Tr(app_, uitext::kQuit));
  connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
  icon_->setContextMenu(menu_.get());
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
    if (window_.isVisible() && window_.isActiveWindow()) {
      window_.hide();
    } else {
      window_.BringToFront();
    }
  });
  connect(&window_, &MainWindow::unreadChanged, this, &TrayIcon::SetUnread);
  SetUnread(window_.UnreadTotal());
}

TrayIcon::~TrayIcon() {
  if (icon_ != nullptr) icon_->hide();
}

bool TrayIcon::Show() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  icon_->show();
  return true;
}

bool TrayIcon::IsShown() const { return icon_->isVisible(); }

void TrayIcon::SetUnread(int total) {
  newMail_ = total > 0;
  icon_->setIcon(TrayPicture(newMail_));
  icon_->setToolTip(newMail_ ? QStringLiteral("Orbel - ") + uitext::Tr(app_, uitext::kNewWaiting, GString(total))
                             : QStringLiteral("Orbel"));
}

std::unique_ptr<GNotifyIcon::Backend> TrayIcon::MakeBalloonBackend() { return std::make_unique<TrayBalloons>(icon_); }
