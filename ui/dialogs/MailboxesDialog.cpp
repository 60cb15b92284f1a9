/*
 * Edits the configured mailboxes one at a time: a list on the left holds every mailbox, and four
 * form pages on the right show the selected record or a new one being added. Selecting a row runs
 * LoadCurrent, which fills the widgets through LoadRecord; Save copies the live record, lets
 * Collect write the form into the copy, then applies it through SettingsStore::Commit with an undo
 * callback. RemoveSelected follows the same commit pattern. The loading_ flag is set while widgets
 * are filled in code, so the signal handlers do not reload or leave add mode. Only remote-mail
 * kinds are editable; other kinds are shown read-only.
 */
#include "ui/dialogs/MailboxesDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>

#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "config/ConfigRecordChecks.h"
#include "config/ConfigTab.h"
#include "ui/dialogs/ImapFolderChooser.h"
#include "ui/dialogs/RecordDialogTexts.h"
#include "ui/dialogs/SettingsPages.h"
#include "ui/dialogs/SettingsStore.h"

using recorddlg::G;
using recorddlg::Q;
namespace rt = recordtext;

namespace {

// Pairs a stored kind id with the text key shown for it.
struct KindText {
  const char* kind;
  const char* text;
};
constexpr KindText kKinds[] = {
    {ConfigMailbox::kPop3, rt::kKindPop3},   {ConfigMailbox::kImap4, rt::kKindImap},
    {ConfigMailbox::kNntp, rt::kKindNntp},   {ConfigMailbox::kRss, rt::kKindRss},
    {ConfigMailbox::kFolder, rt::kKindFolder}, {ConfigMailbox::kDbx, rt::kKindDbx},
    {ConfigMailbox::kMbox, rt::kKindMbox},   {ConfigMailbox::kView, rt::kKindView},
};

// Linear search over kKinds; a kind not in the table is shown with the POP3 text.
const char* KindTextOf(const GString& kind) {
  for (const KindText& k : kKinds) {
    if (kind == k.kind) return k.text;
  }
  return rt::kKindPop3;
}

// The kinds this window edits: those the checker can check today.
bool EditableKind(const ConfigMailbox& m) { return m.IsRemoteMail(); }
// The only kinds offered for a new mailbox, in the order they appear in the new-kind combo.
constexpr const char* kAddableKinds[] = {ConfigMailbox::kPop3, ConfigMailbox::kImap4};

// kFilterBits, kFilterFields and filterTexts in the constructor are indexed together: entry i ties
// one checkbox to one option bit and one object name.
constexpr int32_t kFilterBits[4] = {ConfigMailbox::kFilterApply, ConfigMailbox::kFilterDownloadUnfiltered,
                                    ConfigMailbox::kFilterMarkFilteredRead, ConfigMailbox::kFilterMarkUnfilteredRead};
constexpr const char* kFilterFields[4] = {"apply-filters", "download-unfiltered", "mark-filtered-read",
                                          "mark-unfiltered-read"};

// The page widget is parented to the tab widget; the caller adds its rows to the returned form.
QFormLayout* Page(QTabWidget* pages, const QString& title) {
  auto* page = new QWidget(pages);
  auto* form = new QFormLayout(page);
  pages->addTab(page, title);
  return form;
}

// The names of the local folders, for the folder choices.
QStringList FolderNames(const ConfigProfile& profile) {
  // Names come in profile order; only records for which IsFolder() is true count.
  QStringList names;
  for (const ConfigMailbox* m : profile.mailboxes) {
    if (m->IsFolder()) names << Q(m->name);
  }
  return names;
}

// Fills combo with "(none)" and names, selecting value (added when missing).
void LoadNames(QComboBox* combo, const QString& none, const QStringList& names, const GString& value) {
  // Index 0 is the "(none)" entry with empty data, so choosing it yields an empty name. A saved
  // value that is not among names is appended, so it still shows; for example, with two folders
  // and value "Old", "Old" is added at index 3 and selected. Qt::MatchFixedString makes the lookup
  // case-insensitive.
  combo->clear();
  combo->addItem(none, QString());
  for (const QString& n : names) combo->addItem(n, n);
  int index = 0;
  if (!value.IsEmpty()) {
    index = combo->findData(Q(value), Qt::UserRole, Qt::MatchFixedString);
    if (index < 0) {
      combo->addItem(Q(value), Q(value));
      index = combo->count() - 1;
    }
  }
  recorddlg::LoadIndex(combo, index);
}

// Writes only when recorddlg::Changed reports the combo as changed, so an untouched value, even
// one LoadNames appended, is kept as stored.
void TakeName(const QComboBox* combo, GString& value) {
  if (recorddlg::Changed(combo)) value = G(combo->currentData().toString());
}

}  // namespace

MailboxesDialog::MailboxesDialog(SettingsStore& store, QWidget* parent) : QDialog(parent), store_(store) {
  setObjectName(QStringLiteral("MailboxesDialog"));
  setWindowTitle(recorddlg::Tr(store_, rt::kMailboxesTitle));

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("List"));
  list_->setMinimumWidth(180);
  auto* add = new QPushButton(recorddlg::Tr(store_, rt::kAdd), this);
  add->setObjectName(QStringLiteral("AddButton"));
  remove_ = new QPushButton(recorddlg::Tr(store_, rt::kRemove), this);
  remove_->setObjectName(QStringLiteral("RemoveButton"));
  auto* left = new QVBoxLayout;
  left->addWidget(list_, 1);
  auto* listButtons = new QHBoxLayout;
  listButtons->addWidget(add);
  listButtons->addWidget(remove_);
  left->addLayout(listButtons);

  pages_ = new QTabWidget(this);
  pages_->setObjectName(QStringLiteral("Pages"));
  // The object names given here match the field names Collect passes to its error display, such as
  // "interval" and "download-limit".
  auto tr = [this](const char* text) { return recorddlg::Tr(store_, text); };
  auto line = [this](const char* name) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    return e;
  };
  auto box = [this](const char* name, const QString& text) {
    auto* b = new QCheckBox(text, this);
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };
  auto combo = [this](const char* name) {
    auto* c = new QComboBox(this);
    c->setObjectName(QString::fromLatin1(name));
    return c;
  };

  QFormLayout* account = Page(pages_, tr(rt::kAccountTab));
  kind_ = new QLabel(this);
  kind_->setObjectName(QStringLiteral("kind"));
  account->addRow(tr(rt::kKind), kind_);
  newKind_ = combo("new-kind");
  for (const char* kind : kAddableKinds) newKind_->addItem(tr(KindTextOf(kind)), QString::fromLatin1(kind));
  account->addRow(tr(rt::kNewKind), newKind_);
  name_ = line("name");
  account->addRow(tr(rt::kName), name_);
  provider_ = combo("provider");
  account->addRow(tr(rt::kProvider), provider_);
  account_ = line("account");
  account->addRow(tr(rt::kAccount), account_);
  password_ = line("password");
  password_->setEchoMode(QLineEdit::Password);
  account->addRow(tr(rt::kPassword), password_);
  {
    // The line edit and the choose button share one row widget, so ShowRows can hide both with a
    // single call.
    serverMailboxRow_ = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(serverMailboxRow_);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    serverMailbox_ = line("server-mailbox");
    chooseButton_ = new QPushButton(tr(rt::kChooseFolder), serverMailboxRow_);
    chooseButton_->setObjectName(QStringLiteral("ChooseFolderButton"));
    rowLayout->addWidget(serverMailbox_, 1);
    rowLayout->addWidget(chooseButton_);
    account->addRow(tr(rt::kServerMailbox), serverMailboxRow_);
  }
  uri_ = line("url");
  account->addRow(tr(rt::kUrl), uri_);

  QFormLayout* check = Page(pages_, tr(rt::kCheckTab));
  active_ = box("active", tr(rt::kActive));
  check->addRow(QString(), active_);
  manualCheck_ = box("manual-check", tr(rt::kManualCheck));
  check->addRow(QString(), manualCheck_);
  interval_ = line("interval");
  interval_->setMaximumWidth(90);
  check->addRow(tr(rt::kAutomaticCheck), interval_);
  checkMode_ = combo("check-mode");
  // Item data is the mode value (0 first, then the three sync constants), which LoadRecord finds
  // again with findData.
  for (int32_t mode : {0, ConfigMailbox::kSyncList, ConfigMailbox::kSyncPreview, ConfigMailbox::kSyncFull}) {
    checkMode_->addItem(tr(ConfigMailbox::CheckModeText(mode)), mode);
  }
  check->addRow(tr(rt::kCheckMode), checkMode_);
  downloadLimit_ = line("download-limit");
  downloadLimit_->setMaximumWidth(90);
  check->addRow(tr(rt::kDownloadLimit), downloadLimit_);
  deleteFromServer_ = box("delete-from-server", tr(rt::kDeleteFromServer));
  check->addRow(QString(), deleteFromServer_);
  {
    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    downloadToFolder_ = box("download-to-folder", tr(rt::kDownloadTo));
    downloadFolder_ = combo("download-to");
    rowLayout->addWidget(downloadToFolder_);
    rowLayout->addWidget(downloadFolder_, 1);
    check->addRow(QString(), row);
  }
  auto* filters = new QGroupBox(tr(rt::kFilterOptions), this);
  auto* filtersLayout = new QVBoxLayout(filters);
  const char* filterTexts[4] = {rt::kApplyFilters, rt::kDownloadUnfiltered, rt::kMarkFilteredRead,
                                rt::kMarkUnfilteredRead};
  for (int i = 0; i < 4; ++i) {
    filterOptions_[i] = box(kFilterFields[i], tr(filterTexts[i]));
    filtersLayout->addWidget(filterOptions_[i]);
  }
  check->addRow(filters);

  QFormLayout* cache = Page(pages_, tr(rt::kCacheTab));
  cacheDisk_ = combo("cache-disk");
  cache->addRow(tr(rt::kCacheDisk), cacheDisk_);
  cacheMemory_ = combo("cache-memory");
  cache->addRow(tr(rt::kCacheMemory), cacheMemory_);
  cacheCounters_ = combo("cache-counters");
  // Item data 0, 1 and 2 are the values stored in cacheCountersLevel.
  cacheCounters_->addItem(tr(rt::kCountersYes), 0);
  cacheCounters_->addItem(tr(rt::kCountersNo), 1);
  cacheCounters_->addItem(tr(rt::kCountersReset), 2);
  cache->addRow(tr(rt::kCounters), cacheCounters_);
  cacheCapacity_ = line("cache-capacity");
  cacheCapacity_->setMaximumWidth(90);
  cacheCapacity_->setToolTip(tr(rt::kCapacityNote));
  cache->addRow(tr(rt::kCapacity), cacheCapacity_);
  auto* capacityNote = new QLabel(tr(rt::kCapacityNote), this);
  cache->addRow(QString(), capacityNote);

  QFormLayout* writing = Page(pages_, tr(rt::kWritingTab));
  tab_ = combo("tab");
  writing->addRow(tr(rt::kTab), tab_);
  sender_ = combo("sender");
  writing->addRow(tr(rt::kSender), sender_);
  saveCopyIn_ = combo("save-copy-in");
  writing->addRow(tr(rt::kSaveCopyIn), saveCopyIn_);
  noMainNews_ = box("no-main-news-provider", tr(rt::kNoMainNewsProvider));
  writing->addRow(QString(), noMainNews_);
  receivedFolder_ = box("received-folder", tr(rt::kReceivedFolder));
  writing->addRow(QString(), receivedFolder_);

  readOnly_ = new QLabel(tr(rt::kNotCheckedYet), this);
  readOnly_->setObjectName(QStringLiteral("ReadOnlyNote"));
  readOnly_->setWordWrap(true);
  readOnly_->setVisible(false);
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("ErrorLabel"));
  error_->setWordWrap(true);
  error_->setVisible(false);

  auto* right = new QVBoxLayout;
  right->addWidget(readOnly_);
  right->addWidget(pages_, 1);
  right->addWidget(error_);
  auto* top = new QHBoxLayout;
  top->addLayout(left);
  top->addLayout(right, 1);

  // Save has ApplyRole, so clicking it saves without closing; only Close rejects the dialog.
  auto* buttons = new QDialogButtonBox(this);
  save_ = buttons->addButton(tr(rt::kSave), QDialogButtonBox::ApplyRole);
  save_->setObjectName(QStringLiteral("SaveButton"));
  QPushButton* close = buttons->addButton(tr(rt::kClose), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("CloseButton"));
  connect(save_, &QPushButton::clicked, this, [this] { Save(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(add, &QPushButton::clicked, this, &MailboxesDialog::AddNew);
  connect(chooseButton_, &QPushButton::clicked, this, &MailboxesDialog::ChooseServerFolder);
  // Acts only while adding and not while widgets are being filled. LoadRecord clears the name, so
  // the typed name is saved first and put back after the form is rebuilt for the new kind.
  connect(newKind_, &QComboBox::currentIndexChanged, this, [this](int) {
    if (loading_ || !adding_) return;
    // The form shows the rows of the kind chosen; what was typed stays.
    const QString name = name_->text();
    addingKind_ = G(newKind_->currentData().toString());
    LoadCurrent();
    name_->setText(name);
  });
  connect(remove_, &QPushButton::clicked, this, [this] { RemoveSelected(); });
  // The folder combo is usable only when the box is ticked and the record is editable; SetEditable
  // applies the same rule.
  connect(downloadToFolder_, &QCheckBox::toggled, this, [this](bool on) {
    downloadFolder_->setEnabled(on && editable_);
  });
  // Row changes made in code under loading_ are ignored; a row the user picks ends add mode and
  // loads that mailbox by the bare name kept in Qt::UserRole.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int) {
    if (loading_) return;
    QListWidgetItem* item = list_->currentItem();
    current_ = item != nullptr ? G(item->data(Qt::UserRole).toString()) : GString();
    adding_ = false;
    LoadCurrent();
  });

  auto* outer = new QVBoxLayout(this);
  outer->addLayout(top, 1);
  outer->addWidget(buttons);
  resize(800, 560);
  // Selecting row 0 fires currentRowChanged, which loads the first record; with no mailboxes,
  // editing and removal are switched off instead.
  Fill();
  if (list_->count() > 0) {
    list_->setCurrentRow(0);
  } else {
    SetEditable(false);
    save_->setEnabled(false);
    remove_->setEnabled(false);
  }
}

// The label also carries info messages such as the saved notice, so any visible text is returned,
// not only errors.
QString MailboxesDialog::ErrorText() const { return !error_->isHidden() ? error_->text() : QString(); }

// Rebuilds the list from the profile. The item text adds the translated kind, while Qt::UserRole
// keeps the bare name used for lookups. loading_ keeps clear() and addItem from running the row
// handler, and current_ is left as it was.
void MailboxesDialog::Fill() {
  loading_ = true;
  list_->clear();
  for (const ConfigMailbox* m : store_.Profile().mailboxes) {
    auto* item = new QListWidgetItem(Q(m->name) + QStringLiteral("  (") + recorddlg::Tr(store_, KindTextOf(m->kind)) +
                                     QStringLiteral(")"));
    item->setData(Qt::UserRole, Q(m->name));
    list_->addItem(item);
  }
  loading_ = false;
}

// Matches case-insensitively, moves the row silently, then loads explicitly, taking current_ from
// the item so it carries the name's stored case.
bool MailboxesDialog::Select(const QString& name) {
  for (int i = 0; i < list_->count(); ++i) {
    if (list_->item(i)->data(Qt::UserRole).toString().compare(name, Qt::CaseInsensitive) == 0) {
      loading_ = true;
      list_->setCurrentRow(i);
      loading_ = false;
      current_ = G(list_->item(i)->data(Qt::UserRole).toString());
      adding_ = false;
      LoadCurrent();
      return true;
    }
  }
  return false;
}

// The name stays read-only unless adding, so an existing mailbox cannot be renamed here; disabling
// whole pages covers every field at once.
void MailboxesDialog::SetEditable(bool on) {
  editable_ = on;
  for (int i = 0; i < pages_->count(); ++i) pages_->widget(i)->setEnabled(on);
  save_->setEnabled(on);
  name_->setReadOnly(!adding_);
  downloadFolder_->setEnabled(on && downloadToFolder_->isChecked());
}

// Hides the form rows that do not apply to m's kind by calling setRowVisible on the form of each
// widget's parent page. It also relabels two rows: the uri row reads URL for RSS and path
// otherwise, and the account row reads newsgroup for NNTP. The kind label shows for an existing
// record; the new-kind combo shows only while adding.
void MailboxesDialog::ShowRows(const ConfigMailbox& m) {
  auto show = [](QWidget* w, bool on) {
    auto* form = qobject_cast<QFormLayout*>(w->parentWidget()->layout());
    if (form != nullptr) form->setRowVisible(w, on);
  };
  show(provider_, m.NeedsProvider());
  show(account_, m.NeedsProvider());
  show(password_, m.IsRemoteMail());
  show(serverMailboxRow_, m.IsImap4());
  show(deleteFromServer_, m.IsRemoteMail());
  show(kind_, !adding_);
  show(newKind_, adding_);
  show(uri_, m.IsRss() || m.IsDbx() || m.IsMbox());
  show(receivedFolder_, m.IsFolder());
  show(noMainNews_, m.IsNewsLike());
  auto* form = qobject_cast<QFormLayout*>(uri_->parentWidget()->layout());
  if (form != nullptr) {
    if (auto* label = qobject_cast<QLabel*>(form->labelForField(uri_))) {
      label->setText(recorddlg::Tr(store_, m.IsRss() ? rt::kUrl : rt::kPath));
    }
    if (auto* label = qobject_cast<QLabel*>(form->labelForField(account_))) {
      label->setText(recorddlg::Tr(store_, m.IsNntp() ? rt::kNewsgroup : rt::kAccount));
    }
  }
  uri_->setObjectName(QString::fromLatin1(m.IsRss() ? "url" : "path"));
}

// Fills every widget from m with loading_ set. The combos are rebuilt each time because their
// choices come from the current profile. The provider is matched by pointer, leaving index -1 when
// m has none.
void MailboxesDialog::LoadRecord(const ConfigMailbox& m) {
  const ConfigProfile& profile = store_.Profile();
  loading_ = true;
  kind_->setText(recorddlg::Tr(store_, KindTextOf(m.kind)));
  newKind_->setCurrentIndex(newKind_->findData(Q(m.kind)));
  recorddlg::Load(name_, m.name);
  provider_->clear();
  int providerIndex = -1;
  for (int32_t i = 0; i < profile.providers.Count(); ++i) {
    provider_->addItem(Q(profile.providers[i]->name), Q(profile.providers[i]->name));
    if (profile.providers[i] == m.provider) providerIndex = i;
  }
  recorddlg::LoadIndex(provider_, providerIndex);
  recorddlg::Load(account_, m.account);
  recorddlg::Load(password_, m.password);
  recorddlg::Load(serverMailbox_, m.serverMailbox);
  recorddlg::Load(uri_, m.uri);
  active_->setChecked(m.active);
  manualCheck_->setChecked(m.manualCheck);
  // The field is in minutes and the stored value is scaled by 60, as Collect's error text and its
  // 0x7FFFFFFF / 60 bound show; for example, 300 stored shows as 5. The download limit below works
  // the same way in KB with a factor of 1024.
  recorddlg::LoadInt(interval_, m.checkInterval, 60);
  recorddlg::LoadIndex(checkMode_, checkMode_->findData(ConfigMailbox::CheckMode(m.syncOptions)));
  recorddlg::LoadInt(downloadLimit_, m.downloadLimit, 1024);
  deleteFromServer_->setChecked(m.deleteFromServer);
  downloadToFolder_->setChecked(m.downloadToFolder);
  LoadNames(downloadFolder_, recorddlg::Tr(store_, rt::kNone), FolderNames(profile), m.downloadFolder);
  for (int i = 0; i < 4; ++i) filterOptions_[i]->setChecked((m.filterOptions & kFilterBits[i]) != 0);
  cacheDisk_->clear();
  cacheMemory_->clear();
  // For folder mailboxes the disk list keeps only the levels flagged for folders; the memory list
  // depends on the memory flag alone.
  for (const ConfigMailbox::CacheLevel& c : ConfigMailbox::kCacheLevels) {
    if (c.disk && (!m.IsFolder() || c.folders)) cacheDisk_->addItem(recorddlg::Tr(store_, c.text), c.level);
    if (c.memory) cacheMemory_->addItem(recorddlg::Tr(store_, c.text), c.level);
  }
  recorddlg::LoadIndex(cacheDisk_, cacheDisk_->findData(m.cacheDiskLevel));
  recorddlg::LoadIndex(cacheMemory_, cacheMemory_->findData(m.cacheMemoryLevel));
  recorddlg::LoadIndex(cacheCounters_, cacheCounters_->findData(m.cacheCountersLevel));
  recorddlg::LoadInt(cacheCapacity_, m.cacheCapacity);
  tab_->clear();
  const ConfigTab* shownTab = profile.TabOf(m);
  int tabIndex = -1;
  for (int32_t i = 0; i < profile.tabs.Count(); ++i) {
    // Tabs are listed by FindTabByPosition where it finds one, otherwise in storage order; the
    // selected index is the one whose pointer equals TabOf(m).
    const ConfigTab* t = profile.FindTabByPosition(i) != nullptr ? profile.FindTabByPosition(i) : profile.tabs[i];
    tab_->addItem(recorddlg::Tr(store_, t->name), Q(t->name));
    if (t == shownTab) tabIndex = i;
  }
  recorddlg::LoadIndex(tab_, tabIndex);
  QStringList aliases;
  for (const ConfigSignature* s : profile.senders) aliases << Q(s->name);
  LoadNames(sender_, recorddlg::Tr(store_, rt::kNone), aliases, m.sender);
  LoadNames(saveCopyIn_, recorddlg::Tr(store_, rt::kNone), FolderNames(profile), m.saveCopyIn);
  noMainNews_->setChecked((m.flags & ConfigMailbox::kFlagNoMainNewsProvider) != 0);
  receivedFolder_->setChecked(m.receivedFolder);
  ShowRows(m);
  loading_ = false;
}

// Clears any message first. While adding, it shows a fresh record of addingKind_ (POP3 when that
// is empty); a current_ no longer in the profile disables editing and removal. The revision is
// recorded here so Save can pass the revision seen when the record was loaded.
void MailboxesDialog::LoadCurrent() {
  recorddlg::ShowInfo(error_, QString());
  const ConfigMailbox* live = adding_ ? nullptr : store_.Profile().FindMailbox(current_);
  if (!adding_ && live == nullptr) {
    SetEditable(false);
    remove_->setEnabled(false);
    return;
  }
  if (adding_) {
    ConfigMailbox fresh(addingKind_.IsEmpty() ? ConfigMailbox::kPop3 : addingKind_.Buffer(), "");
    // As `orbel mailbox add` makes one.
    fresh.syncOptions = ConfigMailbox::kSyncList;
    LoadRecord(fresh);
  } else {
    LoadRecord(*live);
  }
  // live is only dereferenced when not adding, and then it is known to be non-null.
  const bool editable = adding_ || EditableKind(*live);
  readOnly_->setVisible(!editable);
  SetEditable(editable);
  remove_->setEnabled(!adding_);
  openedRevision_ = store_.Revision(SettingsStore::Kind::Mailbox, adding_ ? GString() : live->name);
}

// The list selection is cleared under loading_, because the row handler would otherwise set
// adding_ back to false.
void MailboxesDialog::AddNew() {
  adding_ = true;
  addingKind_ = ConfigMailbox::kPop3;
  current_ = "";
  loading_ = true;
  list_->setCurrentRow(-1);
  loading_ = false;
  LoadCurrent();
  pages_->setCurrentIndex(0);
  name_->setFocus();
}

// Writes the form into m. Combos are copied only when changed, so values the widgets cannot show
// survive. The first bad number stops with an error on its field; the whole record is then checked
// by configcheck::CheckMailbox, whose error is shown the same way.
bool MailboxesDialog::Collect(ConfigMailbox& m) {
  const ConfigProfile& profile = store_.Profile();
  auto fail = [this](const char* field, const GString& message) {
    recorddlg::ShowFieldError(this, error_, store_, {field, message});
    return false;
  };
  // While adding, a provider shown in the combo is taken even when the user did not touch it.
  if (recorddlg::Changed(provider_) || (adding_ && provider_->currentIndex() >= 0)) {
    m.provider = profile.FindProvider(G(provider_->currentData().toString()));
  }
  recorddlg::Take(account_, m.account);
  recorddlg::Take(password_, m.password);
  recorddlg::Take(serverMailbox_, m.serverMailbox);
  recorddlg::Take(uri_, m.uri);
  m.active = active_->isChecked();
  m.manualCheck = manualCheck_->isChecked();
  // Accepts 0 up to 0x7FFFFFFF / 60 = 35791394 minutes, so the value in seconds still fits in 32
  // bits.
  if (!recorddlg::TakeInt(interval_, 0, 0x7FFFFFFF / 60, 60, m.checkInterval)) {
    return fail("interval", GString("\"") + G(interval_->text()) + "\" is not a number of minutes");
  }
  if (recorddlg::Changed(checkMode_)) {
    m.syncOptions = configcheck::WithCheckMode(m.syncOptions, checkMode_->currentData().toInt());
  }
  if (!recorddlg::TakeInt(downloadLimit_, 0, 0x7FFFFFFF / 1024, 1024, m.downloadLimit)) {
    return fail("download-limit", GString("\"") + G(downloadLimit_->text()) + "\" is not a size in KB");
  }
  m.deleteFromServer = deleteFromServer_->isChecked();
  // Turning the box off also empties the folder name.
  if (downloadToFolder_->isChecked() != m.downloadToFolder || recorddlg::Changed(downloadFolder_)) {
    m.downloadToFolder = downloadToFolder_->isChecked();
    // As `orbel mailbox change --no-download-to` leaves it.
    m.downloadFolder = m.downloadToFolder ? G(downloadFolder_->currentData().toString()) : GString();
  }
  // Each checkbox sets or clears only its own bit; for example, unticking the first box clears
  // kFilterApply and leaves the other bits as they were.
  for (int i = 0; i < 4; ++i) {
    m.filterOptions = filterOptions_[i]->isChecked() ? (m.filterOptions | kFilterBits[i])
                                                     : (m.filterOptions & ~kFilterBits[i]);
  }
  if (recorddlg::Changed(cacheDisk_)) m.cacheDiskLevel = cacheDisk_->currentData().toInt();
  if (recorddlg::Changed(cacheMemory_)) m.cacheMemoryLevel = cacheMemory_->currentData().toInt();
  if (recorddlg::Changed(cacheCounters_)) m.cacheCountersLevel = cacheCounters_->currentData().toInt();
  // -1 is accepted and means all messages, as the error text says; the scale is 1.
  if (!recorddlg::TakeInt(cacheCapacity_, -1, 0x7FFFFFFF, 1, m.cacheCapacity)) {
    return fail("cache-capacity", GString("\"") + G(cacheCapacity_->text()) + "\" is not a number of messages (-1 = all)");
  }
  if (recorddlg::Changed(tab_)) m.tab = profile.FindTab(G(tab_->currentData().toString()));
  TakeName(sender_, m.sender);
  TakeName(saveCopyIn_, m.saveCopyIn);
  m.flags = noMainNews_->isChecked() ? (m.flags | ConfigMailbox::kFlagNoMainNewsProvider)
                                     : (m.flags & ~ConfigMailbox::kFlagNoMainNewsProvider);
  m.receivedFolder = receivedFolder_->isChecked();
  const ConfigFieldError invalid = configcheck::CheckMailbox(profile, m);
  if (invalid.Failed()) {
    recorddlg::ShowFieldError(this, error_, store_, invalid);
    return false;
  }
  return true;
}

// Builds edited as a copy of the live record, or as a new record with list sync when adding, and
// lets Collect fill it. A second copy, before, is kept for the undo. A new mailbox passes the
// revision of its name read now; an existing one passes openedRevision_ from LoadCurrent.
bool MailboxesDialog::Save() {
  recorddlg::ShowInfo(error_, QString());
  if (!editable_) return false;
  ConfigProfile& profile = store_.Profile();
  const ConfigMailbox* live = adding_ ? nullptr : profile.FindMailbox(current_);
  if (!adding_ && live == nullptr) return false;
  const GString name = adding_ ? G(name_->text()) : live->name;
  const GString kind = adding_ ? addingKind_ : live->kind;
  auto edited = std::make_shared<ConfigMailbox>(kind.Buffer(), name.Buffer());
  if (live != nullptr) {
    configcheck::CopyMailboxValues(*edited, *live);
  } else {
    edited->syncOptions = ConfigMailbox::kSyncList;
  }
  if (!Collect(*edited)) return false;
  auto before = std::make_shared<ConfigMailbox>(kind.Buffer(), name.Buffer());
  if (live != nullptr) configcheck::CopyMailboxValues(*before, *live);
  const bool adding = adding_;
  const uint64_t opened = adding ? store_.Revision(SettingsStore::Kind::Mailbox, name) : openedRevision_;
  GString error;
  const bool ok = store_.Commit(
      {{SettingsStore::Kind::Mailbox, name}}, opened,
      [&, edited](ConfigProfile& p, GString& why) {
        if (adding) {
          // The record is owned here until AddMailbox accepts it, and is released only then. A
          // refusal is shown on the name field and why is left empty, so the failure branch below
          // adds no second message.
          auto created = std::make_unique<ConfigMailbox>(kind.Buffer(), name.Buffer());
          configcheck::CopyMailboxValues(*created, *edited);
          const GString refused = p.AddMailbox(created.get());
          if (!refused.IsEmpty()) {
            recorddlg::ShowFieldError(this, error_, store_, {"name", refused});
            why = "";
            return false;
          }
          created.release();
          return true;
        }
        ConfigMailbox* target = p.FindMailbox(name);
        if (target == nullptr) {
          why = "the mailbox is no longer configured";
          return false;
        }
        configcheck::CopyMailboxSettings(*target, *edited);
        return true;
      },
      [&, before](ConfigProfile& p) {
        ConfigMailbox* target = p.FindMailbox(name);
        if (target == nullptr) return;
        if (adding) {
          p.DeleteMailbox(target);
        } else {
          configcheck::CopyMailboxSettings(*target, *before);
        }
      },
      error);
  if (!ok) {
    if (!error.IsEmpty()) recorddlg::ShowError(error_, Q(error));
    return false;
  }
  // After success the dialog leaves add mode, rebuilds the list and reselects the saved name,
  // which loads it again with a fresh revision.
  savedAny_ = true;
  adding_ = false;
  current_ = name;
  Fill();
  Select(Q(name));
  recorddlg::ShowInfo(error_, recorddlg::Tr(store_, rt::kSaved));
  return true;
}

// Needs a provider chosen in the combo. The chooseFolder_ hook replaces the real chooser when set.
// After the real chooser closes, the list is rebuilt and the current row is reselected under
// loading_, so the form is not reloaded and unsaved edits stay.
void MailboxesDialog::ChooseServerFolder() {
  recorddlg::ShowInfo(error_, QString());
  const GString provider = G(provider_->currentData().toString());
  if (provider.IsEmpty()) {
    recorddlg::ShowError(error_, recorddlg::Tr(store_, rt::kFoldersNoProvider));
    return;
  }
  QString chosen;
  if (chooseFolder_) {
    chosen = chooseFolder_(this, provider, serverMailbox_->text());
  } else {
    ImapFolderChooser chooser(store_, provider, this);
    chooser.SelectFolder(serverMailbox_->text());
    if (chooser.exec() == QDialog::Accepted) chosen = chooser.Chosen();
    // A mailbox added from the chooser shows in the list.
    const QString shown = Q(current_);
    Fill();
    if (!adding_ && !shown.isEmpty()) {
      for (int i = 0; i < list_->count(); ++i) {
        if (list_->item(i)->data(Qt::UserRole).toString() == shown) {
          loading_ = true;
          list_->setCurrentRow(i);
          loading_ = false;
        }
      }
    }
  }
  if (!chosen.isEmpty()) serverMailbox_->setText(chosen);
}

// Removes the selected mailbox after the user confirms. Before deleting, it keeps a copy of the
// values, the list position and each folder role that pointed at the record. After success it
// selects the first remaining mailbox, or disables editing when none is left, and then offers to
// delete the mailbox's files.
bool MailboxesDialog::RemoveSelected() {
  recorddlg::ShowInfo(error_, QString());
  ConfigProfile& profile = store_.Profile();
  ConfigMailbox* live = adding_ ? nullptr : profile.FindMailbox(current_);
  if (live == nullptr) return false;
  const GString name = live->name;
  const GString kind = live->kind;
  if (!ask_(this, recorddlg::Tr(store_, rt::kRemoveMailboxQuestion, name))) return false;
  // The undo puts the record back where it was, with what pointed at it.
  auto copy = std::make_shared<ConfigMailbox>(kind.Buffer(), name.Buffer());
  configcheck::CopyMailboxValues(*copy, *live);
  const int32_t index = profile.mailboxes.IndexOf(live);
  ConfigMailbox** roles[] = {&profile.archiveFolder, &profile.sentFolder, &profile.outboxFolder,
                             &profile.trashFolder, &profile.draftsFolder};
  auto held = std::make_shared<std::vector<ConfigMailbox**>>();
  for (ConfigMailbox** role : roles) {
    if (*role == live) held->push_back(role);
  }
  // The checker lets go of it before the record goes.
  store_.ReleaseMailbox(name);
  GString error;
  const bool ok = store_.Commit(
      {{SettingsStore::Kind::Mailbox, name}}, openedRevision_,
      [&](ConfigProfile& p, GString& why) {
        ConfigMailbox* target = p.FindMailbox(name);
        if (target == nullptr) {
          why = "the mailbox is no longer configured";
          return false;
        }
        p.DeleteMailbox(target);
        return true;
      },
      [&, copy, held](ConfigProfile& p) {
        auto* restored = new ConfigMailbox(kind.Buffer(), name.Buffer());
        configcheck::CopyMailboxValues(*restored, *copy);
        // An index outside the list is replaced by the end position; for example, index 3 with
        // only 2 mailboxes left inserts at 2. If insertion fails, the copy is freed and no role is
        // restored.
        if (!p.mailboxes.InsertAt(index >= 0 && index <= p.mailboxes.Count() ? index : p.mailboxes.Count(),
                                  restored)) {
          delete restored;
          return;
        }
        for (ConfigMailbox** role : *held) *role = restored;
      },
      error);
  // On failure the list is rebuilt and the same name reselected, so the form matches the profile
  // again.
  if (!ok) {
    recorddlg::ShowError(error_, Q(error));
    Fill();
    Select(Q(name));
    return false;
  }
  savedAny_ = true;
  current_ = "";
  Fill();
  if (list_->count() > 0) {
    list_->setCurrentRow(0);
  } else {
    SetEditable(false);
    remove_->setEnabled(false);
  }
  // The cache stays until the user says otherwise.
  const GString folder = store_.MailboxFilesFolder(kind, name);
  std::error_code ec;
  // The error_code overload of exists does not throw; an error counts as the folder not existing,
  // and nothing is asked.
  if (!folder.IsEmpty() && std::filesystem::exists(std::filesystem::path(folder.Buffer()), ec)) {
    if (ask_(this, recorddlg::Tr(store_, rt::kDeleteCacheQuestion, name, folder))) {
      GString why;
      if (!store_.DeleteMailboxFiles(kind, name, why)) recorddlg::ShowError(error_, Q(why));
    } else {
      recorddlg::ShowInfo(error_, recorddlg::Tr(store_, rt::kCacheKept, name, folder));
    }
  }
  return true;
}

// Runs the dialog modally and reports whether any save or removal succeeded.
bool OpenMailboxesPage(SettingsStore& store, QWidget* parent) {
  MailboxesDialog dialog(store, parent);
  dialog.exec();
  return dialog.SavedAny();
}
