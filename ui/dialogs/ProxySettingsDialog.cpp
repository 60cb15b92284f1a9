/*
 * Edits the profile's proxy settings: a list of proxy items, the enable, auto-select and system
 * flags, and the relay account. The constructor copies the live items into items_, builds the form
 * and shows the live current item. Switching, adding or removing items in the combo first runs
 * KeepItem, which checks the shown item and writes the controls back into items_ before ShowItem
 * loads the next one. Save checks the relay fields, then commits items_ and the flags through the
 * SettingsStore together with an undo built from the live values. loading_ stops the combo handler
 * from running while the code itself changes the combo.
 */
#include "ui/dialogs/ProxySettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "config/ConfigProfile.h"
#include "config/ConfigRecordChecks.h"
#include "net/GProxyConfig.h"
#include "ui/dialogs/RecordDialogTexts.h"
#include "ui/dialogs/SettingsStore.h"

using recorddlg::G;
using recorddlg::Q;
namespace rt = recordtext;

namespace {
// Key of the Options record that Revision and Commit use for these settings.
constexpr const char* kRecordName = "proxy";
}

ProxySettingsDialog::ProxySettingsDialog(SettingsStore& store, QWidget* parent) : QDialog(parent), store_(store) {
  setObjectName(QStringLiteral("ProxySettingsDialog"));
  setWindowTitle(recorddlg::Tr(store_, rt::kProxy));
  const GProxyConfig& proxy = store_.Profile().ProxySettings();
  // Stays -1 when no live item is the current one, so the dialog opens with nothing selected.
  int current = -1;
  {
    // GLockGuard needs a non-const object, hence the const_cast; the lock is held only while the
    // items are copied.
    GLockGuard hold(const_cast<GProxyConfig&>(proxy));
    for (int32_t i = 0; i < proxy.items.Count(); ++i) {
      const GProxyConfigItem* p = proxy.items[i];
      // Each item is copied into a plain Item value, with authenticate turned into a bool.
      items_.push_back({p->name, p->kind, p->host, p->port, p->authenticate != 0, p->user, p->password});
      if (p == proxy.current) current = i;
    }
  }

  enabled_ = new QCheckBox(recorddlg::Tr(store_, rt::kProxyEnabled), this);
  enabled_->setObjectName(QStringLiteral("proxy-enabled"));
  enabled_->setChecked(proxy.enabled != 0);

  auto* itemBox = new QGroupBox(recorddlg::Tr(store_, rt::kProxy), this);
  auto* form = new QFormLayout(itemBox);
  auto* row = new QWidget(itemBox);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  item_ = new QComboBox(row);
  item_->setObjectName(QStringLiteral("proxy-item"));
  auto* add = new QPushButton(recorddlg::Tr(store_, rt::kAdd), row);
  add->setObjectName(QStringLiteral("AddProxyItem"));
  auto* remove = new QPushButton(recorddlg::Tr(store_, rt::kRemove), row);
  remove->setObjectName(QStringLiteral("RemoveProxyItem"));
  rowLayout->addWidget(item_, 1);
  rowLayout->addWidget(add);
  rowLayout->addWidget(remove);
  form->addRow(recorddlg::Tr(store_, rt::kProxyItem), row);
  name_ = new QLineEdit(itemBox);
  name_->setObjectName(QStringLiteral("proxy-name"));
  form->addRow(recorddlg::Tr(store_, rt::kName), name_);
  kind_ = new QComboBox(itemBox);
  kind_->setObjectName(QStringLiteral("proxy-kind"));
  // Each entry stores the kind as item data, so SelectData and currentData map between the combo
  // and the kind; only these three kinds are offered.
  for (uint32_t k : {GProxyConfigItem::kWindows, GProxyConfigItem::kHttp, GProxyConfigItem::kSocks}) {
    kind_->addItem(recorddlg::Tr(store_, GProxyConfigItem::KindName(k)), static_cast<int>(k));
  }
  form->addRow(recorddlg::Tr(store_, rt::kProxyKind), kind_);
  host_ = new QLineEdit(itemBox);
  host_->setObjectName(QStringLiteral("proxy-host"));
  form->addRow(recorddlg::Tr(store_, rt::kHost), host_);
  port_ = new QLineEdit(itemBox);
  port_->setObjectName(QStringLiteral("proxy-port"));
  port_->setMaximumWidth(90);
  form->addRow(recorddlg::Tr(store_, rt::kPort), port_);
  auth_ = new QCheckBox(recorddlg::Tr(store_, rt::kProxyAuth), itemBox);
  auth_->setObjectName(QStringLiteral("proxy-auth"));
  form->addRow(QString(), auth_);
  user_ = new QLineEdit(itemBox);
  user_->setObjectName(QStringLiteral("proxy-user"));
  form->addRow(recorddlg::Tr(store_, rt::kUser), user_);
  password_ = new QLineEdit(itemBox);
  password_->setObjectName(QStringLiteral("proxy-password"));
  password_->setEchoMode(QLineEdit::Password);
  form->addRow(recorddlg::Tr(store_, rt::kPassword), password_);

  autoSelect_ = new QCheckBox(recorddlg::Tr(store_, rt::kProxyAutoSelect), this);
  autoSelect_->setObjectName(QStringLiteral("proxy-auto-select"));
  autoSelect_->setChecked(proxy.autoSelectAtStart != 0);
  system_ = new QCheckBox(recorddlg::Tr(store_, rt::kProxySystem), this);
  system_->setObjectName(QStringLiteral("proxy-system"));
  system_->setChecked(proxy.setWindowsProxy != 0);

  auto* relayBox = new QGroupBox(recorddlg::Tr(store_, rt::kRelay), this);
  auto* relayForm = new QFormLayout(relayBox);
  relay_ = new QCheckBox(recorddlg::Tr(store_, rt::kRelayActive), relayBox);
  relay_->setObjectName(QStringLiteral("relay-active"));
  relay_->setChecked(proxy.relayEnabled != 0);
  relayUrl_ = new QLineEdit(relayBox);
  relayUrl_->setObjectName(QStringLiteral("relay-url"));
  // The relay fields are loaded once here and are not tied to any proxy item.
  recorddlg::Load(relayUrl_, proxy.relayUrl);
  relayUser_ = new QLineEdit(relayBox);
  relayUser_->setObjectName(QStringLiteral("relay-user"));
  recorddlg::Load(relayUser_, proxy.relayUser);
  relayPassword_ = new QLineEdit(relayBox);
  relayPassword_->setObjectName(QStringLiteral("relay-password"));
  relayPassword_->setEchoMode(QLineEdit::Password);
  recorddlg::Load(relayPassword_, proxy.relayPassword);
  relayForm->addRow(QString(), relay_);
  relayForm->addRow(recorddlg::Tr(store_, rt::kRelayUrl), relayUrl_);
  relayForm->addRow(recorddlg::Tr(store_, rt::kUser), relayUser_);
  relayForm->addRow(recorddlg::Tr(store_, rt::kPassword), relayPassword_);

  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("ErrorLabel"));
  error_->setWordWrap(true);
  error_->setVisible(false);

  auto* buttons = new QDialogButtonBox(this);
  // ApplyRole only emits clicked, so saving leaves the dialog open; only Close rejects it.
  QPushButton* save = buttons->addButton(recorddlg::Tr(store_, rt::kSave), QDialogButtonBox::ApplyRole);
  save->setObjectName(QStringLiteral("SaveButton"));
  QPushButton* close = buttons->addButton(recorddlg::Tr(store_, rt::kClose), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("CloseButton"));
  connect(save, &QPushButton::clicked, this, [this] { Save(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* outer = new QVBoxLayout(this);
  outer->addWidget(enabled_);
  outer->addWidget(itemBox);
  outer->addWidget(autoSelect_);
  outer->addWidget(system_);
  outer->addWidget(relayBox);
  outer->addWidget(error_);
  outer->addStretch(1);
  outer->addWidget(buttons);

  // The index-change handler is connected after this fill and selection, so these first calls do
  // not run KeepItem.
  FillItems();
  item_->setCurrentIndex(current);
  ShowItem(current);
  connect(item_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (loading_) return;
    // Before the combo moves on, the edits to the item shown so far are checked and stored. If
    // they are refused, the combo is set back to shown_ under loading_ so the handler does not run
    // again, and the error stays on screen.
    if (!KeepItem(shown_)) {
      loading_ = true;
      item_->setCurrentIndex(shown_);
      loading_ = false;
      return;
    }
    ShowItem(index);
  });
  connect(add, &QPushButton::clicked, this, [this] {
    // A new item is named from the "new item" text, uses HTTP on port 8080 and has no host.
    // KeepItem refuses to leave it until a host is entered, because HTTP needs one.
    if (!KeepItem(shown_)) return;
    Item item;
    item.name = G(recorddlg::Tr(store_, rt::kProxyNewItem));
    item.kind = GProxyConfigItem::kHttp;
    item.port = 8080;
    items_.push_back(item);
    FillItems();
    item_->setCurrentIndex(static_cast<int>(items_.size()) - 1);
    // Called directly because setCurrentIndex sends no signal when the index does not change. For
    // example, adding to an empty list fills the combo to index 0, and setCurrentIndex(0) is then
    // no change.
    ShowItem(static_cast<int>(items_.size()) - 1);
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    // The shown item is dropped without keeping its edits. shown_ becomes -1 before the refill, so
    // a handler run makes KeepItem(-1) return true at once instead of writing the stale controls
    // into another item.
    if (shown_ < 0) return;
    items_.erase(items_.begin() + shown_);
    shown_ = -1;
    FillItems();
    const int next = items_.empty() ? -1 : 0;
    item_->setCurrentIndex(next);
    ShowItem(next);
  });
  // Save passes this revision to Commit and refreshes it after each successful commit.
  openedRevision_ = store_.Revision(SettingsStore::Kind::Options, kRecordName);
  resize(520, 560);
}

// Empty while the label is hidden.
QString ProxySettingsDialog::ErrorText() const { return !error_->isHidden() ? error_->text() : QString(); }

void ProxySettingsDialog::FillItems() {
  // Clearing and refilling changes the combo's index, and loading_ keeps those changes away from
  // the handler.
  loading_ = true;
  item_->clear();
  for (const Item& item : items_) item_->addItem(Q(item.name));
  loading_ = false;
}

void ProxySettingsDialog::ShowItem(int index) {
  // shown_ is set first so the next KeepItem writes back into this index. An index of -1 or past
  // the end shows a blank Item with every control disabled.
  shown_ = index;
  const bool has = index >= 0 && index < static_cast<int>(items_.size());
  const Item blank;
  const Item& item = has ? items_[static_cast<size_t>(index)] : blank;
  recorddlg::Load(name_, item.name);
  // A kind that is not in the combo leaves it with nothing selected. KeepItem then keeps the
  // item's stored kind.
  if (recorddlg::SelectData(kind_, static_cast<int>(item.kind)) < 0) kind_->setCurrentIndex(-1);
  recorddlg::Load(host_, item.host);
  recorddlg::LoadInt(port_, static_cast<int32_t>(item.port));
  auth_->setChecked(item.authenticate);
  recorddlg::Load(user_, item.user);
  recorddlg::Load(password_, item.password);
  for (QWidget* w : {static_cast<QWidget*>(name_), static_cast<QWidget*>(kind_), static_cast<QWidget*>(host_),
                     static_cast<QWidget*>(port_), static_cast<QWidget*>(auth_), static_cast<QWidget*>(user_),
                     static_cast<QWidget*>(password_)}) {
    w->setEnabled(has);
  }
}

// The shown item's controls into items_; false (error shown) when refused.
bool ProxySettingsDialog::KeepItem(int index) {
  // With nothing shown there is nothing to keep.
  if (index < 0 || index >= static_cast<int>(items_.size())) return true;
  Item& item = items_[static_cast<size_t>(index)];
  // Works on a copy, so a refused edit leaves items_ unchanged.
  Item edited = item;
  recorddlg::Take(name_, edited.name);
  if (kind_->currentIndex() >= 0) edited.kind = static_cast<uint32_t>(kind_->currentData().toInt());
  recorddlg::Take(host_, edited.host);
  int32_t port = static_cast<int32_t>(edited.port);
  const bool needsPort = edited.kind == GProxyConfigItem::kHttp || edited.kind == GProxyConfigItem::kSocks;
  ConfigFieldError e;
  // The lowest accepted port is 1 for HTTP and SOCKS and 0 for other kinds. Once a check has
  // failed, the later checks are skipped, so only the first fault is reported, in this order:
  // port, name, host, lengths, password.
  if (!recorddlg::TakeInt(port_, needsPort ? 1 : 0, 65535, 1, port)) {
    e.field = "proxy-port";
    e.message = GString("\"") + G(port_->text()) + "\" is not a port number (1-65535)";
  }
  edited.port = static_cast<uint32_t>(port);
  edited.authenticate = auth_->isChecked();
  recorddlg::Take(user_, edited.user);
  recorddlg::Take(password_, edited.password);
  if (!e.Failed() && edited.name.IsEmpty()) {
    e.field = "proxy-name";
    e.message = "the name is missing";
  }
  if (!e.Failed() && needsPort && edited.host.IsEmpty()) {
    e.field = "proxy-host";
    e.message = "the proxy's host name is missing";
  }
  const GString* texts[] = {&edited.name, &edited.host, &edited.user};
  const char* fields[] = {"proxy-name", "proxy-host", "proxy-user"};
  // Stops at the first of name, host and user that is longer than kMaxText.
  for (int i = 0; i < 3 && !e.Failed(); ++i) {
    if (texts[i]->Length() > configcheck::kMaxText) {
      e.field = fields[i];
      e.message = configcheck::kTextTooLong;
    }
  }
  if (!e.Failed() && edited.password.Length() > configcheck::kMaxPassword) {
    e.field = "proxy-password";
    e.message = configcheck::kTextPasswordTooLong;
  }
  if (e.Failed()) {
    recorddlg::ShowFieldError(this, error_, store_, e);
    return false;
  }
  // Only a fully checked copy is stored. The combo entry is renamed under loading_ so a changed
  // name shows in the list.
  item = edited;
  loading_ = true;
  item_->setItemText(index, Q(item.name));
  loading_ = false;
  return true;
}

bool ProxySettingsDialog::Save() {
  // Clears the message line and then keeps the shown item, so its edits are part of what gets
  // saved.
  recorddlg::ShowInfo(error_, QString());
  if (!KeepItem(shown_)) return false;
  GString url;
  GString user;
  GString password;
  const GProxyConfig& live = store_.Profile().ProxySettings();
  // The relay values start from the live ones, and Take then reads the fields over them.
  url = live.relayUrl;
  user = live.relayUser;
  password = live.relayPassword;
  recorddlg::Take(relayUrl_, url);
  recorddlg::Take(relayUser_, user);
  recorddlg::Take(relayPassword_, password);
  // URL and user are limited to kMaxText and the password to kMaxPassword. The first field that is
  // too long is reported and nothing is committed.
  for (const auto& [text, field] : {std::pair<const GString*, const char*>{&url, "relay-url"}, {&user, "relay-user"}}) {
    if (text->Length() > configcheck::kMaxText) {
      recorddlg::ShowFieldError(this, error_, store_, {field, configcheck::kTextTooLong});
      return false;
    }
  }
  if (password.Length() > configcheck::kMaxPassword) {
    recorddlg::ShowFieldError(this, error_, store_, {"relay-password", configcheck::kTextPasswordTooLong});
    return false;
  }
  // The form state is copied into locals here, so the commit lambda applies a snapshot and does
  // not read the widgets.
  const std::vector<Item> items = items_;
  const int current = shown_;
  const bool enabled = enabled_->isChecked();
  const bool autoSelect = autoSelect_->isChecked();
  const bool system = system_->isChecked();
  const bool relay = relay_->isChecked();
  // The previous values, for the undo.
  auto before = std::make_shared<std::vector<Item>>();
  int beforeCurrent = -1;
  const uint8_t beforeFlags[4] = {live.enabled, live.autoSelectAtStart, live.setWindowsProxy, live.relayEnabled};
  const GString beforeRelay[3] = {live.relayUrl, live.relayUser, live.relayPassword};
  for (int32_t i = 0; i < live.items.Count(); ++i) {
    const GProxyConfigItem* p = live.items[i];
    before->push_back({p->name, p->kind, p->host, p->port, p->authenticate != 0, p->user, p->password});
    if (p == live.current) beforeCurrent = i;
  }
  // Replaces the whole item list with new objects built from list. Only an index in range makes
  // its item the current one.
  auto apply = [](GProxyConfig& proxy, const std::vector<Item>& list, int selected) {
    GLockGuard hold(proxy);
    proxy.RemoveAllItems();
    for (size_t i = 0; i < list.size(); ++i) {
      auto* p = new GProxyConfigItem();
      p->name = list[i].name;
      p->kind = list[i].kind;
      p->host = list[i].host;
      p->port = list[i].port;
      p->authenticate = list[i].authenticate ? 1 : 0;
      p->user = list[i].user;
      p->password = list[i].password;
      proxy.items.Add(p);
      if (static_cast<int>(i) == selected) proxy.current = p;
    }
  };
  GString error;
  // Commits the proxy record against openedRevision_. The first lambda writes the new state and
  // the second writes back the values captured before.
  const bool ok = store_.Commit(
      {{SettingsStore::Kind::Options, kRecordName}}, openedRevision_,
      [&](ConfigProfile& p, GString&) {
        GProxyConfig& proxy = p.ProxySettings();
        apply(proxy, items, current);
        // apply releases its lock when it returns, so a new guard covers the writes to the flags
        // and relay fields.
        GLockGuard hold(proxy);
        proxy.enabled = enabled ? 1 : 0;
        proxy.autoSelectAtStart = autoSelect ? 1 : 0;
        proxy.setWindowsProxy = system ? 1 : 0;
        proxy.relayEnabled = relay ? 1 : 0;
        proxy.relayUrl = url;
        proxy.relayUser = user;
        proxy.relayPassword = password;
        return true;
      },
      [&, before](ConfigProfile& p) {
        GProxyConfig& proxy = p.ProxySettings();
        apply(proxy, *before, beforeCurrent);
        GLockGuard hold(proxy);
        proxy.enabled = beforeFlags[0];
        proxy.autoSelectAtStart = beforeFlags[1];
        proxy.setWindowsProxy = beforeFlags[2];
        proxy.relayEnabled = beforeFlags[3];
        proxy.relayUrl = beforeRelay[0];
        proxy.relayUser = beforeRelay[1];
        proxy.relayPassword = beforeRelay[2];
      },
      error);
  // On refusal the error is shown and openedRevision_ is left unchanged.
  if (!ok) {
    recorddlg::ShowError(error_, Q(error));
    return false;
  }
  savedAny_ = true;
  // Refreshed so that the next Save in this dialog is based on the commit just made.
  openedRevision_ = store_.Revision(SettingsStore::Kind::Options, kRecordName);
  recorddlg::ShowInfo(error_, recorddlg::Tr(store_, rt::kSaved));
  return true;
}
