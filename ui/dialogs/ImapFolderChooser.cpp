/*
 * Shows one provider's IMAP4 folders as a tree and lets the user filter, choose, create or delete
 * them, or add one as an IMAP mailbox. Rebuild turns list_ into tree items whose roles carry the
 * full name and whether it can be chosen. SetFilter then hides items, and UpdateButtons enables
 * the buttons from the current item and busy_. Server work goes through RunWork, which runs one of
 * download_, create_ or delete_ on worker_ and posts WorkDone back to the GUI thread; busy_ keeps
 * a second job from starting. AddAsMailbox builds the mailbox and saves it with a change and an
 * undo through SettingsStore::Commit.
 */
#include "ui/dialogs/ImapFolderChooser.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <map>

#include "agents/ImapFolders.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "config/ConfigRecordChecks.h"
#include "foundation/GFile.h"
#include "ui/dialogs/RecordDialogTexts.h"
#include "ui/dialogs/SettingsStore.h"

using recorddlg::G;
using recorddlg::Q;
namespace rt = recordtext;

namespace {

constexpr int kFolderRole = Qt::UserRole + 1;    // the full name, "" for a level the server did not list
// True only on items made from a listed entry without noSelect; Current, UpdateButtons and the
// greying in Rebuild all read it.
constexpr int kChoosableRole = Qt::UserRole + 2;

// The parts of a folder's name, split by its delimiter.
QStringList Parts(const ImapFolderEntry& entry) {
  const QString name = Q(entry.name);
  // A delimiter of 0 means a flat name, so the whole name is one level. Otherwise SkipEmptyParts
  // turns "INBOX/Sent/" with '/' into INBOX and Sent.
  if (entry.delimiter == 0) return {name};
  QStringList parts = name.split(QChar::fromLatin1(entry.delimiter), Qt::SkipEmptyParts);
  // A name made only of delimiters, such as "/", splits into nothing and is kept as one level so
  // the entry still gets an item.
  if (parts.isEmpty()) parts << name;
  return parts;
}

// A mailbox name made of a folder name: the levels joined by dots, and
// what a file name cannot hold made safe as everywhere else.
GString MailboxNameFor(const QString& folder) {
  QString name = folder;
  for (QChar& c : name) {
    // Both slashes become dots, so "Lists/Dev" gives "Lists.Dev" before SanitizeFileName sees it.
    if (c == QLatin1Char('/') || c == QLatin1Char('\\')) c = QLatin1Char('.');
  }
  return GFile::SanitizeFileName(G(name.trimmed()));
}

}  // namespace

ImapFolderChooser::ImapFolderChooser(SettingsStore& store, const GString& providerName, QWidget* parent)
    : QDialog(parent), store_(store), provider_(providerName) {
  setObjectName(QStringLiteral("ImapFolderChooser"));
  setWindowTitle(recorddlg::Tr(store_, rt::kFoldersTitle, providerName));

  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("search"));
  search_->setClearButtonEnabled(true);
  auto* searchRow = new QHBoxLayout;
  searchRow->addWidget(new QLabel(Tr(rt::kFoldersSearch), this));
  searchRow->addWidget(search_, 1);

  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("Folders"));
  tree_->setHeaderHidden(true);
  tree_->setUniformRowHeights(true);
  info_ = new QLabel(this);
  info_->setObjectName(QStringLiteral("ListInfo"));
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("ErrorLabel"));
  message_->setWordWrap(true);
  message_->setVisible(false);

  auto button = [this](const char* name, const char* text) {
    auto* b = new QPushButton(Tr(text), this);
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };
  refresh_ = button("RefreshButton", rt::kFoldersRefresh);
  create_button_ = button("CreateButton", rt::kFoldersCreate);
  delete_button_ = button("DeleteButton", rt::kFoldersDelete);
  add_ = button("AddMailboxButton", rt::kFoldersAddMailbox);
  auto* side = new QVBoxLayout;
  side->addWidget(refresh_);
  side->addSpacing(12);
  side->addWidget(create_button_);
  side->addWidget(delete_button_);
  side->addSpacing(12);
  side->addWidget(add_);
  side->addStretch(1);
  auto* middle = new QHBoxLayout;
  middle->addWidget(tree_, 1);
  middle->addLayout(side);

  auto* buttons = new QDialogButtonBox(this);
  choose_ = buttons->addButton(Tr(rt::kFoldersChoose), QDialogButtonBox::AcceptRole);
  choose_->setObjectName(QStringLiteral("ChooseButton"));
  QPushButton* close = buttons->addButton(Tr(rt::kClose), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("CloseButton"));

  auto* outer = new QVBoxLayout(this);
  outer->addLayout(searchRow);
  outer->addLayout(middle, 1);
  outer->addWidget(info_);
  outer->addWidget(message_);
  outer->addWidget(buttons);
  resize(560, 480);

  connect(search_, &QLineEdit::textChanged, this, &ImapFolderChooser::SetFilter);
  // Every change of the current item re-enables the buttons, so Choose and Add follow whether the
  // item can be chosen.
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
  connect(tree_, &QTreeWidget::itemActivated, this, [this] {
    // Double-click or Enter chooses only when the item can be chosen; a greyed level does nothing.
    if (!Current().isEmpty()) choose_->click();
  });
  connect(refresh_, &QPushButton::clicked, this, [this] { Refresh(); });
  connect(add_, &QPushButton::clicked, this, [this] { AddAsMailbox(); });
  connect(delete_button_, &QPushButton::clicked, this, [this] { DeleteCurrent(); });
  connect(create_button_, &QPushButton::clicked, this, [this] {
    // askName_, when set, replaces the input box. A name that is empty after trimming, as from a
    // cancelled box, creates nothing.
    const QString name = askName_ ? askName_(this)
                                  : QInputDialog::getText(this, windowTitle(), Tr(rt::kFoldersNewName));
    if (!name.trimmed().isEmpty()) CreateFolder(name.trimmed());
  });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    chosen_ = Current();
    // chosen_ is set either way, but the dialog accepts only for a folder that can be chosen.
    if (!chosen_.isEmpty()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // The server work of the provider as it is when the work starts.
  auto provider = [this]() -> const ConfigProvider* { return store_.Profile().FindProvider(provider_); };
  download_ = [this, provider](ImapFolderList& list, GString& error) -> uint32_t {
    const ConfigProvider* p = provider();
    // The provider is looked up on each call, so one removed from the profile meanwhile gives code
    // 1 with this text instead of a stale pointer. WorkDone shows it.
    if (p == nullptr) {
      error = "the provider is no longer configured";
      return 1;
    }
    return DownloadImapFolders(store_.App(), store_.Profile(), *p, store_.Profile().ConfigFolder(), list, error);
  };
  create_ = [this, provider](const GString& name, GString& error) -> uint32_t {
    const ConfigProvider* p = provider();
    if (p == nullptr) {
      error = "the provider is no longer configured";
      return 1;
    }
    return CreateImapFolder(store_.App(), store_.Profile(), *p, store_.Profile().ConfigFolder(), name, error);
  };
  delete_ = [this, provider](const GString& name, GString& error) -> uint32_t {
    const ConfigProvider* p = provider();
    if (p == nullptr) {
      error = "the provider is no longer configured";
      return 1;
    }
    return DeleteImapFolder(store_.App(), store_.Profile(), *p, store_.Profile().ConfigFolder(), name, error);
  };

  const GString folder = store_.Profile().ConfigFolder();
  // A saved list is read only when one exists. A failed load leaves hasList_ false and shows the
  // load error.
  if (ImapFolderList::Exists(folder, provider_)) {
    ImapFolderList saved;
    if (saved.Load(folder, provider_)) {
      SetList(saved);
    } else {
      ShowMessage(recorddlg::Tr(store_, rt::kFoldersFailed, saved.LastError()), true);
    }
  }
  // Runs even without a saved list, so the info line shows that there is no list yet.
  Rebuild();
}

ImapFolderChooser::~ImapFolderChooser() {
  // The work holds references to this window's functions; it ends first.
  if (worker_.joinable()) worker_.join();
}

QString ImapFolderChooser::Tr(const char* text) const { return recorddlg::Tr(store_, text); }

// An empty string when the line is hidden, since ShowMessage hides it for empty text.
QString ImapFolderChooser::MessageText() const { return message_->isHidden() ? QString() : message_->text(); }

void ImapFolderChooser::ShowMessage(const QString& text, bool error) {
  message_->setText(text);
  message_->setStyleSheet(error ? QStringLiteral("color: #b02020;") : QString());
  message_->setVisible(!text.isEmpty());
}

void ImapFolderChooser::SetList(const ImapFolderList& list) {
  list_ = list;
  hasList_ = true;
  Rebuild();
}

void ImapFolderChooser::ShowListInfo() {
  if (!hasList_) {
    info_->setText(Tr(rt::kFoldersNone));
    return;
  }
  GString when;
  // A year of 0 marks a list with no download time, and it keeps `when` empty.
  if (list_.downloadTime.year != 0) {
    char date[64] = {};
    char time[64] = {};
    platform::FormatLocaleDate(list_.downloadTime, date, sizeof date);
    platform::FormatLocaleTime(list_.downloadTime, time, sizeof time);
    when = GString(date) + " " + time;
  }
  const GString count = GString::Format("{1}", static_cast<int32_t>(list_.folders.size()));
  // A list never downloaded here has no time.
  info_->setText(when.IsEmpty() ? recorddlg::Tr(store_, rt::kFoldersCountOnly, count)
                                : recorddlg::Tr(store_, rt::kFoldersCount, count, when));
}

void ImapFolderChooser::Rebuild() {
  // Keeps the current folder's full name across clear(), so the same folder is selected again when
  // it is still shown.
  const QString current = tree_->currentItem() != nullptr ? tree_->currentItem()->data(0, kFolderRole).toString()
                                                          : QString();
  tree_->clear();
  // Levels by their path of parts; a folder listed after its children takes
  // the level they made.
  std::map<QString, QTreeWidgetItem*> levels;
  // The unit separator joins parts into the map key, as "INBOX␟Sent", a character folder parts are
  // unlikely to hold.
  const QString joint = QStringLiteral("\x1f");
  for (const ImapFolderEntry& entry : list_.folders) {
    const QStringList parts = Parts(entry);
    QTreeWidgetItem* parent = nullptr;
    QString path;
    for (int i = 0; i < parts.size(); ++i) {
      path += (i > 0 ? joint : QString()) + parts[i];
      auto it = levels.find(path);
      QTreeWidgetItem* item = it != levels.end() ? it->second : nullptr;
      // A level met for the first time starts as a placeholder with no folder name that cannot be
      // chosen. A later entry may claim it.
      if (item == nullptr) {
        item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
        item->setText(0, parts[i]);
        item->setData(0, kFolderRole, QString());
        item->setData(0, kChoosableRole, false);
        levels[path] = item;
      }
      // Only the last part takes the entry's full name and noSelect. For "INBOX.Sent" listed
      // before "INBOX", INBOX is first a placeholder, and the INBOX entry later finds it through
      // the map and fills it in.
      if (i + 1 == parts.size()) {
        item->setData(0, kFolderRole, Q(entry.name));
        item->setData(0, kChoosableRole, !entry.noSelect);
        item->setToolTip(0, Q(entry.name) + (entry.attributes.IsEmpty() ? QString()
                                                                          : QStringLiteral("  ") + Q(entry.attributes)));
      }
      parent = item;
    }
  }
  // Levels that cannot be chosen stay visible (they hold the others) but
  // greyed and not selectable.
  for (auto& [path, item] : levels) {
    if (!item->data(0, kChoosableRole).toBool()) {
      item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
      item->setForeground(0, QBrush(QColor(0x80, 0x80, 0x80)));
      QFont font = item->font(0);
      font.setItalic(true);
      item->setFont(0, font);
      // Placeholders have no folder name, so only real \Noselect folders get this tooltip.
      if (!item->data(0, kFolderRole).toString().isEmpty()) item->setToolTip(0, Tr(rt::kFoldersNoSelect));
    }
  }
  tree_->expandAll();
  // The search text is applied again to the new items, so a rebuild keeps the filter the user
  // typed.
  SetFilter(search_->text());
  if (!current.isEmpty()) SelectFolder(current);
  ShowListInfo();
  UpdateButtons();
}

void ImapFolderChooser::SetFilter(const QString& text) {
  if (search_->text() != text) {
    search_->setText(text);  // comes back here through the signal
    return;
  }
  const QString wanted = text.trimmed();
  // Shows an item when it or one below it matches.
  std::function<bool(QTreeWidgetItem*)> apply = [&](QTreeWidgetItem* item) {
    bool any = false;
    // apply is on the left of ||, so every child is visited and hidden or shown even after one has
    // matched.
    for (int i = 0; i < item->childCount(); ++i) any = apply(item->child(i)) || any;
    // An empty search shows everything. Otherwise the shown part or the full name may match, so
    // "inbox.s" finds INBOX.Sent.
    const bool match = wanted.isEmpty() || item->text(0).contains(wanted, Qt::CaseInsensitive) ||
                       item->data(0, kFolderRole).toString().contains(wanted, Qt::CaseInsensitive);
    item->setHidden(!(match || any));
    return match || any;
  };
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) apply(tree_->topLevelItem(i));
  // A current item that the filter hid is cleared, so the buttons cannot act on a folder the user
  // no longer sees.
  if (tree_->currentItem() != nullptr && tree_->currentItem()->isHidden()) tree_->setCurrentItem(nullptr);
  UpdateButtons();
}

bool ImapFolderChooser::SelectFolder(const QString& name) {
  for (QTreeWidgetItemIterator it(tree_); *it != nullptr; ++it) {
    // Only a shown item with exactly that full name counts. The result also reports whether the
    // tree really made it current.
    if ((*it)->data(0, kFolderRole).toString() == name && !(*it)->isHidden()) {
      tree_->setCurrentItem(*it);
      return tree_->currentItem() == *it;
    }
  }
  return false;
}

QString ImapFolderChooser::Current() const {
  const QTreeWidgetItem* item = tree_->currentItem();
  if (item == nullptr || item->isHidden() || !item->data(0, kChoosableRole).toBool()) return QString();
  return item->data(0, kFolderRole).toString();
}

void ImapFolderChooser::UpdateButtons() {
  const QTreeWidgetItem* item = tree_->currentItem();
  // `listed` excludes placeholders only, so Delete is offered for \Noselect folders too, while
  // Choose and Add need a folder that can be chosen.
  const bool listed = item != nullptr && !item->isHidden() && !item->data(0, kFolderRole).toString().isEmpty();
  const bool choosable = !Current().isEmpty();
  refresh_->setEnabled(!busy_);
  create_button_->setEnabled(!busy_);
  delete_button_->setEnabled(!busy_ && listed);
  choose_->setEnabled(!busy_ && choosable);
  add_->setEnabled(!busy_ && choosable);
}

void ImapFolderChooser::SetBusy(bool on) {
  busy_ = on;
  // The tree is disabled while work runs, so the current item cannot change under a pending
  // delete.
  tree_->setEnabled(!on);
  if (on) {
    ShowMessage(Tr(rt::kFoldersDownloading), false);
    setCursor(Qt::BusyCursor);
  } else {
    unsetCursor();
  }
  UpdateButtons();
}

bool ImapFolderChooser::RunWork(std::function<uint32_t(ImapFolderList&, GString&)> work, bool refreshAfter) {
  // One job at a time. The caller sees false and nothing starts.
  if (busy_) return false;
  // The previous thread has posted WorkDone and is ending. It must be joined before a new
  // std::thread is assigned, since assigning to a joinable one terminates the program.
  if (worker_.joinable()) worker_.join();
  SetBusy(true);
  worker_ = std::thread([this, work = std::move(work), refreshAfter]() {
    // The list is shared so that the copy captured by the queued call keeps it alive after the
    // worker returns.
    auto list = std::make_shared<ImapFolderList>();
    GString error;
    const uint32_t code = work(*list, error);
    // The destructor joins this thread before the window goes, so the
    // queued call finds it alive or is dropped with it.
    QMetaObject::invokeMethod(
        this, [this, code, error, list, refreshAfter] { WorkDone(code, error, list, refreshAfter); },
        Qt::QueuedConnection);
  });
  return true;
}

void ImapFolderChooser::WorkDone(uint32_t code, const GString& error, std::shared_ptr<ImapFolderList> list,
                                 bool refreshAfter) {
  SetBusy(false);
  if (code != 0) {
    // With no error text, the numeric code is shown instead, as "5".
    ShowMessage(recorddlg::Tr(store_, rt::kFoldersFailed, error.IsEmpty() ? GString::Format("{1}", static_cast<int32_t>(code)) : error),
                true);
    emit workFinished(false);
    return;
  }
  ShowMessage(QString(), false);
  // After a create or delete, a fresh download starts from WorkDone itself. RunWork then joins the
  // thread that posted this call, and workFinished waits for that download.
  if (refreshAfter) {
    // A folder was made or deleted: the list is downloaded again.
    Refresh();
    return;
  }
  SetList(*list);
  emit workFinished(true);
}

bool ImapFolderChooser::Refresh() {
  // The job captures a copy of download_, so a later SetDownload cannot change a download already
  // running.
  Download download = download_;
  return RunWork([download](ImapFolderList& list, GString& error) { return download(list, error); }, false);
}

bool ImapFolderChooser::CreateFolder(const QString& name) {
  const GString folder = G(name);
  // A name that converts to an empty GString starts no work.
  if (folder.IsEmpty()) return false;
  FolderWork create = create_;
  return RunWork([create, folder](ImapFolderList&, GString& error) { return create(folder, error); }, true);
}

bool ImapFolderChooser::DeleteCurrent() {
  const QTreeWidgetItem* item = tree_->currentItem();
  // Placeholders have no server name and cannot be deleted. busy_ is checked before asking, so no
  // question is shown during work.
  if (busy_ || item == nullptr || item->data(0, kFolderRole).toString().isEmpty()) return false;
  const GString folder = G(item->data(0, kFolderRole).toString());
  if (!ask_(this, recorddlg::Tr(store_, rt::kFoldersDeleteQuestion, folder))) return false;
  FolderWork remove = delete_;
  return RunWork([remove, folder](ImapFolderList&, GString& error) { return remove(folder, error); }, true);
}

bool ImapFolderChooser::AddAsMailbox() {
  // Only a folder that can be chosen and is shown can be added.
  const QString folder = Current();
  if (folder.isEmpty()) return false;
  ConfigProfile& profile = store_.Profile();
  ConfigProvider* provider = profile.FindProvider(provider_);
  if (provider == nullptr) {
    ShowMessage(Q(profile.Localise(ConfigProfile::kTextProviderNotFound)), true);
    return false;
  }
  const GString name = MailboxNameFor(folder);
  auto created = std::make_shared<ConfigMailbox>(ConfigMailbox::kImap4, name.Buffer());
  created->provider = provider;
  // The server side keeps the full folder name with its delimiters; only the local name is
  // rewritten.
  created->serverMailbox = G(folder);
  // As `orbel mailbox add` makes one.
  created->syncOptions = ConfigMailbox::kSyncList;
  // The login the folder list was downloaded with.
  const ConfigProvider::ServiceRecord& service = provider->Get(ConfigProvider::kImap4);
  // The login is the provider's IMAP4 user, else the first IMAP mailbox of the same provider that
  // has an account. With neither, the account stays empty and CheckMailbox decides.
  if (!service.user.IsEmpty()) {
    created->account = service.user;
    created->password = service.password;
  } else {
    for (const ConfigMailbox* m : profile.mailboxes) {
      if (m->IsImap4() && m->provider == provider && !m->account.IsEmpty()) {
        created->account = m->account;
        created->password = m->password;
        break;
      }
    }
  }
  // Checked before the commit, so a field problem shows its own message and the store is not
  // touched.
  if (const ConfigFieldError invalid = configcheck::CheckMailbox(profile, *created); invalid.Failed()) {
    ShowMessage(Q(invalid.message), true);
    return false;
  }
  GString refusedText;
  GString error;
  // Keyed on the new mailbox's name with its current revision. The change adds a fresh copy of
  // `created`, and the undo deletes that mailbox by name.
  const bool ok = store_.Commit(
      {{SettingsStore::Kind::Mailbox, name}}, store_.Revision(SettingsStore::Kind::Mailbox, name),
      [&](ConfigProfile& p, GString& why) {
        auto record = std::make_unique<ConfigMailbox>(ConfigMailbox::kImap4, name.Buffer());
        configcheck::CopyMailboxValues(*record, *created);
        const GString refused = p.AddMailbox(record.get());
        if (!refused.IsEmpty()) {
          why = refused;
          return false;
        }
        // Ownership is released only after AddMailbox accepted the record. On refusal the
        // unique_ptr frees it and `why` carries the reason.
        record.release();
        return true;
      },
      [&](ConfigProfile& p) {
        if (ConfigMailbox* added = p.FindMailbox(name)) p.DeleteMailbox(added);
      },
      error);
  if (!ok) {
    ShowMessage(Q(name) + QStringLiteral(": ") + Q(error), true);
    return false;
  }
  ShowMessage(recorddlg::Tr(store_, rt::kFoldersAdded, name), false);
  return true;
}

bool OpenImapFolderChooser(SettingsStore& store, const GString& providerName, QWidget* parent) {
  ImapFolderChooser chooser(store, providerName, parent);
  chooser.exec();
  // The result is true whatever way the dialog was closed.
  return true;
}
