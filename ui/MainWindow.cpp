/*
 * Builds the main window: tabs of mailbox trees on the left, a stack on the right showing a hint
 * or the tabs of open mailboxes, and a status line with a progress bar. Its actions, menus and
 * toolbar drive the checking engine. Tree items are found through items_ and open mailboxes'
 * sources through sources_, both keyed by the lower-cased name, so lookups ignore case. The engine
 * reports through OnMailboxChanged and OnMailboxStatus, which refresh an item, the status line and
 * the unread total, and any settings change rebuilds every tree. Each open mailbox has an
 * EngineMailboxSource and a page holding its MessageListPane; CloseOpenTab deletes the page before
 * the source.
 */
#include "ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "config/ConfigMailbox.h"
#include "config/ConfigProvider.h"
#include "config/ConfigProfile.h"
#include "ui/dialogs/SettingsPages.h"
#include "ui/dialogs/SettingsStore.h"
#include "config/ConfigTab.h"
#include "foundation/GWinApp.h"
#include "ui/EngineMailboxSource.h"
#include "ui/MailboxDrop.h"
#include "ui/dialogs/ImapFolderChooser.h"
#include "ui/MessageListPane.h"
#include "ui/MessageWindow.h"
#include "ui/UiTexts.h"

namespace {

// Holds the mailbox's name on the name column; activation, drops and SelectedMailbox read it back.
constexpr int kNameRole = Qt::UserRole + 1;

// Lower-cases the name, so "Inbox" and "INBOX" map to the same key in items_ and sources_.
std::string Key(const QString& name) { return name.toLower().toStdString(); }

// A small envelope, drawn so the window needs no icon theme.
QIcon Envelope(const QColor& body, const QColor& badge = QColor()) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(3, 8, 26, 17);
  p.setPen(QPen(body.darker(160), 1.6));
  p.setBrush(body);
  p.drawRoundedRect(r, 2, 2);
  QPainterPath flap;
  flap.moveTo(r.topLeft());
  // The flap runs from both top corners to a point 10 px below the top's centre.
  flap.lineTo(r.center().x(), r.top() + 10);
  flap.lineTo(r.topRight());
  p.setBrush(Qt::NoBrush);
  p.drawPath(flap);
  if (badge.isValid()) {
    p.setPen(Qt::NoPen);
    p.setBrush(badge);
    // The badge sits over the top-right corner.
    p.drawEllipse(QRectF(19, 2, 12, 12));
  }
  return QIcon(pixmap);
}

// The order sets priority: a mailbox being checked shows the reload icon even if its last check
// failed, and a failed one shows the warning even with unread mail.
QIcon StateIcon(const CheckingEngine::MailboxState& state, QStyle* style) {
  if (state.checking) return style->standardIcon(QStyle::SP_BrowserReload);
  if (state.failed) return style->standardIcon(QStyle::SP_MessageBoxWarning);
  if (!state.checkable) return Envelope(QColor(0xd8, 0xd8, 0xd8));
  if (state.unread > 0) return Envelope(QColor(0xff, 0xf1, 0xb8), QColor(0xd9, 0x3b, 0x2b));
  return Envelope(QColor(0xf4, 0xf4, 0xf4));
}

QIcon ThemeIcon(const char* name, QStyle* style, QStyle::StandardPixmap fallback) {
  // The desktop theme's icon when it has one, otherwise the style's standard pixmap.
  return QIcon::fromTheme(QString::fromLatin1(name), style->standardIcon(fallback));
}

}  // namespace

MainWindow::MainWindow(GWinApp* app, ConfigProfile& profile, CheckingEngine& engine, QWidget* parent)
    : QMainWindow(parent),
      app_(app),
      profile_(profile),
      engine_(engine),
      store_(std::make_unique<SettingsStore>(app, profile, &engine)) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(QStringLiteral("Orbel"));
  setWindowIcon(Envelope(QColor(0xff, 0xf1, 0xb8)));
  BuildActions();

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  tabs_ = new QTabWidget(splitter);
  tabs_->setObjectName(QStringLiteral("MailboxTabs"));
  tabs_->setDocumentMode(true);
  right_ = new QStackedWidget(splitter);
  auto* hint = new QLabel(Tr(uitext::kNothingOpen), right_);
  hint->setAlignment(Qt::AlignCenter);
  hint->setWordWrap(true);
  hint->setEnabled(false);
  // The hint is page 0 of the stack; CloseOpenTab returns to it when the last open mailbox closes.
  right_->addWidget(hint);
  open_ = new QTabWidget(right_);
  open_->setObjectName(QStringLiteral("OpenMailboxes"));
  open_->setTabsClosable(true);
  open_->setDocumentMode(true);
  open_->setMovable(true);
  right_->addWidget(open_);
  connect(open_, &QTabWidget::tabCloseRequested, this, &MainWindow::CloseOpenTab);
  splitter->addWidget(tabs_);
  splitter->addWidget(right_);
  splitter->setStretchFactor(0, 0);
  // Extra width goes to the open mailboxes, not the trees.
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({260, 640});
  setCentralWidget(splitter);

  status_ = new QLabel(Tr(uitext::kReady), this);
  status_->setObjectName(QStringLiteral("StatusLine"));
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setMaximumWidth(160);
  progress_->setMaximumHeight(14);
  progress_->setTextVisible(false);
  // Stays hidden until a status reports progress.
  progress_->hide();
  statusBar()->addWidget(status_, 1);
  statusBar()->addPermanentWidget(progress_);

  BuildTabs();
  // Set after the trees exist, since the listener's calls update their items; the destructor
  // clears it first.
  engine_.SetWindowListener(this);
  // Any settings change rebuilds the trees, whichever records changed.
  store_->SetChangedHandler([this](const std::vector<SettingsStore::Record>&) { RebuildTabs(); });
  resize(960, 600);
}

void MainWindow::RebuildTabs() {
  const int currentTab = tabs_->currentIndex();
  const QString selected = SelectedMailbox();
  // Walks backwards because CloseOpenTab removes tab i and shifts the later ones; it closes the
  // tabs of mailboxes no longer in the profile.
  for (int i = open_->count() - 1; i >= 0; --i) {
    const QString name = open_->widget(i)->property("mailbox").toString();
    if (profile_.FindMailbox(name.toUtf8().constData()) == nullptr) CloseOpenTab(i);
  }
  // Cleared before the trees go, since its pointers are items deleted with them.
  items_.clear();
  while (tabs_->count() > 0) {
    QWidget* page = tabs_->widget(0);
    tabs_->removeTab(0);
    // removeTab does not delete the page, so each tree is deleted here, together with its items
    // and its drop target.
    delete page;
  }
  BuildTabs();
  // The old tab index is kept only if it still exists; a selected mailbox that is still listed
  // then takes over and switches to its own tree.
  if (currentTab >= 0 && currentTab < tabs_->count()) tabs_->setCurrentIndex(currentTab);
  if (QTreeWidgetItem* item = MailboxItem(selected)) {
    if (QTreeWidget* tree = item->treeWidget()) {
      tabs_->setCurrentWidget(tree);
      tree->setCurrentItem(item);
    }
  }
}

MainWindow::~MainWindow() {
  // Cleared first, so no engine call reaches a window being destroyed.
  engine_.SetWindowListener(nullptr);
  // The lists go before their sources, the sources close their sessions.
  while (open_->count() > 0) CloseOpenTab(0);
}

QString MainWindow::Tr(const char* text) const { return uitext::Tr(app_, text); }

void MainWindow::BuildActions() {
  QStyle* s = style();
  check_ = new QAction(ThemeIcon("mail-receive", s, QStyle::SP_BrowserReload), Tr(uitext::kCheck), this);
  check_->setShortcut(QKeySequence(Qt::Key_F5));
  checkAll_ = new QAction(ThemeIcon("mail-send-receive", s, QStyle::SP_DialogApplyButton), Tr(uitext::kCheckAll), this);
  checkAll_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F5));
  automatic_ = new QAction(ThemeIcon("chronometer", s, QStyle::SP_MediaPlay), Tr(uitext::kAutomatic), this);
  automatic_->setCheckable(true);
  automatic_->setChecked(engine_.IsAutomatic());
  stop_ = new QAction(ThemeIcon("process-stop", s, QStyle::SP_BrowserStop), Tr(uitext::kStop), this);
  stop_->setShortcut(QKeySequence(Qt::Key_Escape));
  settings_ = new QAction(ThemeIcon("preferences-system", s, QStyle::SP_FileDialogDetailedView), Tr(uitext::kSettings),
                          this);
  settingsMenu_ = new QMenu(this);
  settingsMenu_->setObjectName(QStringLiteral("SettingsMenu"));
  const std::pair<const char*, SettingsPage> pages[] = {
      {uitext::kPageProviders, SettingsPage::Providers},     {uitext::kPageMailboxes, SettingsPage::Mailboxes},
      {uitext::kPageSenders, SettingsPage::Senders},         {uitext::kPageLabelsAndTabs, SettingsPage::LabelsAndTabs},
      {uitext::kPageNotices, SettingsPage::Notices},         {uitext::kPageFilters, SettingsPage::Filters},
      {uitext::kPageAddressBook, SettingsPage::AddressBook}, {uitext::kPageLanguage, SettingsPage::Language},
      {uitext::kPageStartPassword, SettingsPage::StartPassword}, {uitext::kPagePasswords, SettingsPage::Passwords},
      {uitext::kPageFirstRun, SettingsPage::FirstRun},
  };
  for (const auto& [text, page] : pages) {
    // Copied so the lambda captures the page by value.
    const SettingsPage which = page;
    settingsMenu_->addAction(Tr(text), this, [this, which] { OpenSettingsPage(which, *store_, this); });
  }
  settings_->setMenu(settingsMenu_);
  // The action itself opens the Providers page; its menu offers every page.
  connect(settings_, &QAction::triggered, this, [this] { OpenSettingsPage(SettingsPage::Providers, *store_, this); });
  openAction_ = new QAction(ThemeIcon("folder-open", s, QStyle::SP_DirOpenIcon), Tr(uitext::kOpenMailbox), this);
  openAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  closeMailbox_ = new QAction(Tr(uitext::kCloseMailbox), this);
  closeMailbox_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
  quit_ = new QAction(Tr(uitext::kQuit), this);
  quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  connect(check_, &QAction::triggered, this, &MainWindow::CheckSelected);
  connect(checkAll_, &QAction::triggered, this, [this] { engine_.CheckNow({}, nullptr); });
  connect(automatic_, &QAction::toggled, this, [this](bool on) {
    engine_.SetAutomatic(on);
    // Emits the engine's state after the change, which is not necessarily on.
    emit automaticChanged(engine_.IsAutomatic());
  });
  connect(stop_, &QAction::triggered, this, [this] { engine_.Interrupt(GString()); });
  connect(openAction_, &QAction::triggered, this, [this] {
    const QString name = SelectedMailbox();
    if (!name.isEmpty()) OpenMailbox(name);
  });
  connect(closeMailbox_, &QAction::triggered, this, [this] {
    if (open_->currentIndex() >= 0) CloseOpenTab(open_->currentIndex());
  });
  // Quits the application even while the window is hidden in the tray.
  connect(quit_, &QAction::triggered, qApp, &QCoreApplication::quit);

  QMenu* file = menuBar()->addMenu(Tr(uitext::kMenuFile));
  file->addAction(openAction_);
  file->addAction(closeMailbox_);
  file->addSeparator();
  file->addAction(quit_);
  QMenu* mailboxes = menuBar()->addMenu(Tr(uitext::kMenuMailboxes));
  mailboxes->addAction(check_);
  mailboxes->addAction(checkAll_);
  mailboxes->addAction(stop_);
  mailboxes->addSeparator();
  mailboxes->addAction(automatic_);
  copyTo_ = new QAction(Tr(uitext::kCopyTo), this);
  copyTo_->setObjectName(QStringLiteral("CopyTo"));
  moveTo_ = new QAction(Tr(uitext::kMoveTo), this);
  moveTo_->setObjectName(QStringLiteral("MoveTo"));
  for (QAction* action : {copyTo_, moveTo_}) {
    const bool move = action == moveTo_;
    connect(action, &QAction::triggered, this, [this, move] {
      // Acts on the open mailbox shown on the right, not on the tree's selection; nothing happens
      // when no mailbox is open.
      if (MessageListPane* pane = OpenPane(CurrentOpenMailbox())) pane->TransferSelected(move);
    });
  }
  QMenu* message = menuBar()->addMenu(Tr(uitext::kMenuMessage));
  message->addAction(copyTo_);
  message->addAction(moveTo_);
  QMenu* tools = menuBar()->addMenu(Tr(uitext::kMenuTools));
  tools->addActions(settingsMenu_->actions());
  tools->addSeparator();
  imapFolders_ = tools->addMenu(Tr(uitext::kImapFolders));
  imapFolders_->setObjectName(QStringLiteral("ImapFoldersMenu"));
  // The providers as they are when the menu opens.
  connect(imapFolders_, &QMenu::aboutToShow, this, &MainWindow::FillImapFoldersMenu);
  // Filled once now as well, so the menu has entries before it is first shown.
  FillImapFoldersMenu();
  QMenu* help = menuBar()->addMenu(Tr(uitext::kMenuHelp));
  help->addAction(Tr(uitext::kAbout), this, [this] {
    QMessageBox::about(this, QStringLiteral("Orbel"),
                       QStringLiteral("<b>Orbel</b> %1<br>Mail, newsgroups and RSS, checked on the desktop.")
                           .arg(QStringLiteral(ORBEL_VERSION)));
  });

  QToolBar* bar = addToolBar(QStringLiteral("Main"));
  bar->setObjectName(QStringLiteral("MainToolBar"));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bar->addAction(check_);
  bar->addAction(checkAll_);
  bar->addAction(stop_);
  bar->addSeparator();
  bar->addAction(automatic_);
  bar->addSeparator();
  bar->addAction(openAction_);
  bar->addAction(settings_);
}

void MainWindow::BuildTabs() {
  // One tree per tab, in the tabs' order; a mailbox naming no tab that
  // exists goes into the first.
  std::vector<QTreeWidget*> trees;
  // With no tabs configured, one tab is still made for every mailbox.
  const int32_t tabCount = profile_.tabs.Count() > 0 ? profile_.tabs.Count() : 1;
  for (int32_t i = 0; i < tabCount; ++i) {
    // Tab i is looked up by position; when no tab has that position, the i-th tab in stored order
    // is used.
    const ConfigTab* tab = profile_.tabs.Count() > 0 ? profile_.FindTabByPosition(i) : nullptr;
    if (tab == nullptr && profile_.tabs.Count() > 0) tab = profile_.tabs[i];
    auto* tree = new QTreeWidget(tabs_);
    tree->setObjectName(QStringLiteral("MailboxTree%1").arg(i));
    tree->setColumnCount(3);
    tree->setHeaderLabels({Tr(uitext::kColumnMailbox), Tr(uitext::kColumnNew), Tr(uitext::kColumnTotal)});
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setAlternatingRowColors(true);
    tree->setIconSize(QSize(20, 20));
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(kColumnName, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(kColumnNew, QHeaderView::ResizeToContents);
    tree->header()->setSectionResizeMode(kColumnTotal, QHeaderView::ResizeToContents);
    connect(tree, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { OpenMailbox(item->data(kColumnName, kNameRole).toString()); });
    // Parented to the tree, so RebuildTabs deletes it along with the tree.
    new MailboxDropTarget(
        tree,
        [tree](const QPoint& point) {
          QTreeWidgetItem* item = tree->itemAt(point);
          return item != nullptr ? item->data(kColumnName, kNameRole).toString() : QString();
        },
        [this](const QString& from, const QString& to) {
          // The same test that TransferMessages repeats, so the pointer feedback matches what a
          // drop will do.
          return TransferTargets(from).contains(to, Qt::CaseInsensitive);
        },
        [this](const QString& from, const std::vector<GString>& ids, const QString& to, bool move) {
          TransferMessages(from, ids, to, move);
        });
    // The tab's translated name, or the built-in text when no tab is configured.
    tabs_->addTab(tree, tab != nullptr ? uitext::Q(app_ != nullptr ? app_->Translate(tab->name) : tab->name)
                                       : Tr("#42160#Principale"));
    trees.push_back(tree);
  }
  for (int32_t i = 0; i < profile_.mailboxes.Count(); ++i) {
    const ConfigMailbox& mailbox = *profile_.mailboxes[i];
    const ConfigTab* tab = profile_.TabOf(mailbox);
    size_t position = 0;
    if (tab != nullptr) {
      for (size_t t = 0; t < trees.size(); ++t) {
        // Matched by the shown tab title. If two tabs share a title the later one wins, and a
        // mailbox whose tab matches none lands in the first tree.
        if (tabs_->tabText(static_cast<int>(t)) == uitext::Q(app_ != nullptr ? app_->Translate(tab->name) : tab->name)) {
          position = t;
        }
      }
    }
    const QString name = uitext::Q(mailbox.name);
    auto* item = new QTreeWidgetItem(trees[position]);
    item->setText(kColumnName, name);
    item->setData(kColumnName, kNameRole, name);
    item->setTextAlignment(kColumnNew, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(kColumnTotal, Qt::AlignRight | Qt::AlignVCenter);
    items_[Key(name)] = item;
    CheckingEngine::MailboxState state;
    // The engine's state when it knows the mailbox, otherwise the counts stored in the profile,
    // with the other fields left at their defaults.
    if (!engine_.MailboxStateOf(mailbox.name, state)) {
      state.name = mailbox.name;
      state.total = mailbox.numTotalMessages;
      state.unread = mailbox.numNewMessages;
    }
    UpdateItem(item, state);
  }
  for (QTreeWidget* tree : trees) {
    // Each tree starts with its first mailbox current, so Check and Open have a target.
    if (tree->topLevelItemCount() > 0) tree->setCurrentItem(tree->topLevelItem(0));
  }
}

void MainWindow::UpdateItem(QTreeWidgetItem* item, const CheckingEngine::MailboxState& state) {
  item->setIcon(kColumnName, StateIcon(state, style()));
  // Zero unread leaves the New column blank rather than showing 0.
  item->setText(kColumnNew, state.unread > 0 ? QString::number(state.unread) : QString());
  item->setText(kColumnTotal, QString::number(state.total));
  QFont font = item->font(kColumnName);
  font.setBold(state.unread > 0);
  // The bold font applies to all three columns, so a row with unread mail stands out whole.
  for (int c = 0; c < 3; ++c) item->setFont(c, font);
  QString tip;
  if (state.checking) {
    tip = Tr(uitext::kChecking);
  } else if (state.failed) {
    tip = uitext::Q(state.errorText);
  } else if (!state.checkable) {
    tip = Tr(uitext::kNotCheckable);
  }
  // Set on every column, and cleared when no case applies, so an old tip never lingers.
  for (int c = 0; c < 3; ++c) item->setToolTip(c, tip);
  // The name turns red while the mailbox has failed and goes back to the default brush otherwise.
  item->setForeground(kColumnName, state.failed ? QBrush(QColor(0xb0, 0x20, 0x20)) : QBrush());
}

void MainWindow::OnMailboxChanged(const GString& name) {
  CheckingEngine::MailboxState state;
  // A mailbox unknown to the engine is ignored.
  if (!engine_.MailboxStateOf(name, state)) return;
  auto it = items_.find(Key(uitext::Q(name)));
  if (it != items_.end()) UpdateItem(it->second, state);
  // A failure reaches the status line only once its check is over.
  if (state.failed && !state.checking) {
    ShowStatus(uitext::Q(name) + QStringLiteral(": ") + uitext::Q(state.errorText), 0);
  }
  const int32_t unread = UnreadTotal();
  // unreadChanged is emitted only when the total changes, not on every mailbox update.
  if (unread != lastUnread_) {
    lastUnread_ = unread;
    emit unreadChanged(unread);
  }
}

void MainWindow::OnMailboxStatus(const GString& name, const GString& text, int32_t progress) {
  const QString line = uitext::Q(text);
  auto source = sources_.find(Key(uitext::Q(name)));
  // Passed to the open mailbox's source even when the line is empty.
  if (source != sources_.end()) source->second->ShowStatus(line, progress);
  if (line.isEmpty()) return;
  // A failure's text stays until something else is said.
  ShowStatus(uitext::Q(name) + QStringLiteral(": ") + line, progress);
}

void MainWindow::ShowStatus(const QString& text, int32_t progress) {
  status_->setText(text);
  // Static, so the pattern is compiled once. E.g. "Receiving 45%" with progress 1 sets the bar to
  // 45; "Connecting" with progress 1 shows a busy bar.
  static const QRegularExpression percent(QStringLiteral("(\\d{1,3})%"));
  const QRegularExpressionMatch match = percent.match(text);
  if (progress == 1 && match.hasMatch()) {
    // qBound clamps a figure such as 250 to 100.
    progress_->setValue(qBound(0, match.captured(1).toInt(), 100));
    progress_->show();
  } else if (progress == 1) {
    // Busy without a figure.
    progress_->setRange(0, 0);
    progress_->show();
    // Returns so that the busy 0..0 range stays; every other path restores 0..100.
    return;
  } else {
    progress_->hide();
  }
  progress_->setRange(0, 100);
}

QString MainWindow::StatusLine() const { return status_->text(); }

int32_t MainWindow::UnreadTotal() const {
  int32_t total = 0;
  // Negative unread counts add nothing.
  for (const CheckingEngine::MailboxState& state : engine_.MailboxStates()) total += state.unread > 0 ? state.unread : 0;
  return total;
}

QTreeWidgetItem* MainWindow::MailboxItem(const QString& name) const {
  auto it = items_.find(Key(name));
  return it == items_.end() ? nullptr : it->second;
}

EngineMailboxSource* MainWindow::OpenSource(const QString& name) const {
  auto it = sources_.find(Key(name));
  return it == sources_.end() ? nullptr : it->second;
}

QString MainWindow::CurrentOpenMailbox() const {
  QWidget* page = open_->currentWidget();
  return page != nullptr ? page->property("mailbox").toString() : QString();
}

QString MainWindow::SelectedMailbox() const {
  // The mailbox selected in the tree, else the open one shown.
  if (auto* tree = qobject_cast<QTreeWidget*>(tabs_->currentWidget())) {
    if (QTreeWidgetItem* item = tree->currentItem()) return item->data(kColumnName, kNameRole).toString();
  }
  return CurrentOpenMailbox();
}

void MainWindow::CheckSelected() {
  const QString name = SelectedMailbox();
  if (name.isEmpty()) return;
  // Checks only the selected mailbox; nothing happens when none is selected.
  engine_.CheckNow({GString(name.toUtf8().constData())}, nullptr);
}

bool MainWindow::OpenMailbox(const QString& name) {
  auto it = sources_.find(Key(name));
  // An open mailbox is not opened twice; its tab is brought forward instead.
  if (it != sources_.end()) {
    for (int i = 0; i < open_->count(); ++i) {
      if (Key(open_->widget(i)->property("mailbox").toString()) == Key(name)) open_->setCurrentIndex(i);
    }
    right_->setCurrentWidget(open_);
    return true;
  }
  QTreeWidgetItem* item = MailboxItem(name);
  // Uses the tree's spelling when the mailbox is listed, so the tab title and source name follow
  // the profile whatever case name was given in.
  const QString shown = item != nullptr ? item->data(kColumnName, kNameRole).toString() : name;
  auto* page = new QWidget;
  page->setProperty("mailbox", shown);
  // Not a child of the page: the list on the page goes before its source.
  auto* source = new EngineMailboxSource(engine_, GString(shown.toUtf8().constData()));
  GString error;
  // On failure nothing is kept, and the reason goes to the status line.
  if (!source->Open(error)) {
    delete source;
    delete page;
    ShowStatus(shown + QStringLiteral(": ") + uitext::Q(error), 0);
    return false;
  }
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* pane = new MessageListPane(*source, page);
  layout->addWidget(pane);
  connect(pane, &MessageListPane::openMessage, this, [this](const QString& path) {
    // Each message opens in its own window, which is deleted when closed.
    auto* reader = new MessageWindow(path, this);
    reader->setAttribute(Qt::WA_DeleteOnClose);
    reader->show();
  });
  // Asked each time, so the targets follow the profile as it is then.
  pane->SetTransferTargets([this, shown] { return TransferTargets(shown); });
  ConnectTransfers(source);
  // Registered only after Open succeeded and the pane exists.
  sources_[Key(shown)] = source;
  const int index = open_->addTab(page, item != nullptr ? item->icon(kColumnName) : QIcon(), shown);
  open_->setCurrentIndex(index);
  right_->setCurrentWidget(open_);
  return true;
}

MessageListPane* MainWindow::OpenPane(const QString& name) const {
  for (int i = 0; i < open_->count(); ++i) {
    QWidget* page = open_->widget(i);
    // Finds the first MessageListPane below the page whose mailbox matches without case.
    if (Key(page->property("mailbox").toString()) == Key(name)) return page->findChild<MessageListPane*>();
  }
  return nullptr;
}

QStringList MainWindow::TransferTargets(const QString& from) const {
  QStringList names;
  for (const ConfigMailbox* m : profile_.mailboxes) {
    const QString name = uitext::Q(m->name);
    // Only IMAP4 and folder mailboxes take transfers, and never the source mailbox itself
    // (compared without case).
    if ((m->IsImap4() || m->IsFolder()) && Key(name) != Key(from)) names << name;
  }
  return names;
}

bool MainWindow::TransferMessages(const QString& from, const std::vector<GString>& ids, const QString& to,
                                  bool move) {
  if (ids.empty()) return false;
  // Checked again here, because a menu or drop request may name a mailbox that no longer takes
  // messages.
  if (!TransferTargets(from).contains(to, Qt::CaseInsensitive)) return false;
  EngineMailboxSource* source = OpenSource(from);
  // Transfers run through the source's session, so the source mailbox must be open.
  if (source == nullptr) {
    ShowStatus(uitext::Tr(app_, uitext::kOpenToTransfer, GString(from.toUtf8().constData())), 0);
    return false;
  }
  source->Transfer(ids, GString(to.toUtf8().constData()), move);
  return true;
}

void MainWindow::ConnectTransfers(EngineMailboxSource* source) {
  auto fill = [this](const char* text, int count, const QString& target) {
    // E.g. a text holding {1} and {2}, with count 3 and target "Archive", gets "3" and "Archive"
    // put in their places.
    return Tr(text).replace(QStringLiteral("{1}"), QString::number(count)).replace(QStringLiteral("{2}"), target);
  };
  connect(source, &MailboxSource::transferStarted, this, [this, fill](const QString& target, bool move, int count) {
    ShowStatus(fill(move ? uitext::kMoving : uitext::kCopying, count, target), 1);
  });
  // The name is taken now, so the handler does not need the source.
  const QString from = source->Name();
  connect(source, &MailboxSource::transferDone, this,
          [this, fill, from](const QString& target, bool move, int count, const QString& error) {
            if (!error.isEmpty()) {
              ShowStatus(Tr(move ? uitext::kMoveFailed : uitext::kTransferFailed).replace(QStringLiteral("{1}"), target).replace(
                             QStringLiteral("{2}"), error),
                         0);
            } else {
              ShowStatus(fill(move ? uitext::kMoved : uitext::kCopied, count, target), 0);
            }
            // Both lists and both counts show what the transfer did.
            if (EngineMailboxSource* open = OpenSource(target)) open->Refresh();
            // The counts of both mailboxes are refreshed from the engine.
            OnMailboxChanged(GString(from.toUtf8().constData()));
            OnMailboxChanged(GString(target.toUtf8().constData()));
          });
}

void MainWindow::FillImapFoldersMenu() {
  imapFolders_->clear();
  for (const ConfigProvider* p : profile_.providers) {
    // Providers without IMAP4 enabled get no entry.
    if (!p->Get(ConfigProvider::kImap4).enabled) continue;
    // Copied, so the entry keeps the name after the profile's provider changes.
    const GString name = p->name;
    imapFolders_->addAction(uitext::Q(name) + QStringLiteral("..."), this,
                            [this, name] { OpenImapFolderChooser(*store_, name, this); });
  }
  // A disabled entry explains an empty menu.
  if (imapFolders_->isEmpty()) imapFolders_->addAction(Tr(uitext::kNoImapProvider))->setEnabled(false);
}

void MainWindow::CloseOpenTab(int index) {
  QWidget* page = open_->widget(index);
  if (page == nullptr) return;
  const std::string key = Key(page->property("mailbox").toString());
  // Looked up before the entry is erased from sources_.
  EngineMailboxSource* source = OpenSource(page->property("mailbox").toString());
  sources_.erase(key);
  open_->removeTab(index);
  // The pane goes first (it refers to its source), then the source.
  delete page;
  delete source;
  // With no mailbox left open, the stack shows the hint again.
  if (open_->count() == 0) right_->setCurrentIndex(0);
}

void MainWindow::BringToFront() {
  // A minimized window is restored before it is raised.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Hides only while the front end's test says so; with no test set, closing quits the
  // application.
  if (hidesOnClose_ && hidesOnClose_()) {
    hide();
    event->ignore();
    return;
  }
  event->accept();
  // Quits explicitly, because the loop does not quit when its last window closes.
  QCoreApplication::quit();
}
