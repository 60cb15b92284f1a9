/*
 * Edits the profile's senders: a list on the left, a form on the right for the selected sender or
 * a new one, and Save and Remove that change the profile only through SettingsStore::Commit, each
 * with an apply step and an undo step. current_ names the sender shown and adding_ marks a new,
 * unsaved one. LoadCurrent rebuilds the form from the live record and keeps the revision it
 * started from, which Save and RemoveSelected hand to Commit. loading_ silences the list's row
 * signal while the code refills the list or selects a row. Fields left as loaded keep the record's
 * exact values.
 */
#include "ui/dialogs/SendersDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "config/ConfigRecordChecks.h"
#include "ui/dialogs/RecordDialogTexts.h"
#include "ui/dialogs/SettingsPages.h"
#include "ui/dialogs/SettingsStore.h"

using recorddlg::G;
using recorddlg::Q;
namespace rt = recordtext;

namespace {
// The signature box is a QPlainTextEdit, which recorddlg::Load does not take, so the dialog stores
// its loaded text itself under the same property name.
constexpr const char* kLoaded = "orbelLoaded";
}

SendersDialog::SendersDialog(SettingsStore& store, QWidget* parent) : QDialog(parent), store_(store) {
  setObjectName(QStringLiteral("SendersDialog"));
  setWindowTitle(recorddlg::Tr(store_, rt::kSendersTitle));
  auto tr = [this](const char* text) { return recorddlg::Tr(store_, text); };

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("List"));
  list_->setMinimumWidth(160);
  auto* add = new QPushButton(tr(rt::kAdd), this);
  add->setObjectName(QStringLiteral("AddButton"));
  remove_ = new QPushButton(tr(rt::kRemove), this);
  remove_->setObjectName(QStringLiteral("RemoveButton"));
  auto* left = new QVBoxLayout;
  left->addWidget(list_, 1);
  auto* listButtons = new QHBoxLayout;
  listButtons->addWidget(add);
  listButtons->addWidget(remove_);
  left->addLayout(listButtons);

  form_ = new QGroupBox(tr(rt::kSendersTitle), this);
  auto* form = new QFormLayout(form_);
  alias_ = new QLineEdit(form_);
  // The object names are the field names ShowFieldError and FieldLabel look up; an error on
  // "alias" focuses this edit and is labelled by its form label.
  alias_->setObjectName(QStringLiteral("alias"));
  form->addRow(tr(rt::kAlias), alias_);
  fullName_ = new QLineEdit(form_);
  fullName_->setObjectName(QStringLiteral("name"));
  form->addRow(tr(rt::kFullName), fullName_);
  email_ = new QLineEdit(form_);
  email_->setObjectName(QStringLiteral("email"));
  form->addRow(tr(rt::kEMail), email_);
  provider_ = new QComboBox(form_);
  provider_->setObjectName(QStringLiteral("provider"));
  form->addRow(tr(rt::kProvider), provider_);
  defaultMail_ = new QCheckBox(tr(rt::kDefaultMail), form_);
  defaultMail_->setObjectName(QStringLiteral("default-mail"));
  form->addRow(QString(), defaultMail_);
  defaultNews_ = new QCheckBox(tr(rt::kDefaultNews), form_);
  defaultNews_->setObjectName(QStringLiteral("default-news"));
  form->addRow(QString(), defaultNews_);
  signature_ = new QPlainTextEdit(form_);
  signature_->setObjectName(QStringLiteral("signature"));
  signature_->setTabChangesFocus(true);
  form->addRow(tr(rt::kSignature), signature_);
  autoSignature_ = new QCheckBox(tr(rt::kAutoSignature), form_);
  autoSignature_->setObjectName(QStringLiteral("auto-signature"));
  form->addRow(QString(), autoSignature_);

  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("ErrorLabel"));
  error_->setWordWrap(true);
  error_->setVisible(false);
  auto* right = new QVBoxLayout;
  right->addWidget(form_, 1);
  right->addWidget(error_);
  auto* top = new QHBoxLayout;
  top->addLayout(left);
  top->addLayout(right, 1);

  auto* buttons = new QDialogButtonBox(this);
  save_ = buttons->addButton(tr(rt::kSave), QDialogButtonBox::ApplyRole);
  save_->setObjectName(QStringLiteral("SaveButton"));
  QPushButton* close = buttons->addButton(tr(rt::kClose), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("CloseButton"));
  connect(save_, &QPushButton::clicked, this, [this] { Save(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(add, &QPushButton::clicked, this, &SendersDialog::AddNew);
  connect(remove_, &QPushButton::clicked, this, [this] { RemoveSelected(); });
  // A row chosen by the user ends any adding and loads that sender; changes made from Fill, Select
  // and AddNew set loading_ so this does not run.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int) {
    if (loading_) return;
    QListWidgetItem* item = list_->currentItem();
    current_ = item != nullptr ? G(item->text()) : GString();
    adding_ = false;
    LoadCurrent();
  });
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(top, 1);
  outer->addWidget(buttons);
  resize(700, 480);
  Fill();
  // setCurrentRow(0) shows the first sender through the row handler; an empty list leaves the form
  // and its buttons disabled.
  if (list_->count() > 0) {
    list_->setCurrentRow(0);
  } else {
    form_->setEnabled(false);
    save_->setEnabled(false);
    remove_->setEnabled(false);
  }
}

// isHidden is used rather than isVisible, so the text is reported even before the dialog is shown.
QString SendersDialog::ErrorText() const { return !error_->isHidden() ? error_->text() : QString(); }

void SendersDialog::Fill() {
  loading_ = true;
  list_->clear();
  for (const ConfigSignature* s : store_.Profile().senders) list_->addItem(Q(s->name));
  loading_ = false;
}

bool SendersDialog::Select(const QString& alias) {
  // MatchFixedString compares without regard to case, so "Work" finds "work".
  const QList<QListWidgetItem*> found = list_->findItems(alias, Qt::MatchFixedString);
  if (found.isEmpty()) return false;
  loading_ = true;
  // With loading_ set the row handler stays quiet, so LoadCurrent runs once, below.
  list_->setCurrentItem(found.first());
  loading_ = false;
  current_ = G(found.first()->text());
  adding_ = false;
  LoadCurrent();
  return true;
}

void SendersDialog::LoadCurrent() {
  recorddlg::ShowInfo(error_, QString());
  const ConfigProfile& profile = store_.Profile();
  // The sender is looked up by name each time instead of being kept as a pointer, so one that has
  // been removed or renamed disables the form.
  const ConfigSignature* live = adding_ ? nullptr : profile.FindSender(current_);
  if (!adding_ && live == nullptr) {
    form_->setEnabled(false);
    save_->setEnabled(false);
    remove_->setEnabled(false);
    return;
  }
  // A default ConfigSignature gives a new sender blank values.
  const ConfigSignature fresh;
  const ConfigSignature& s = live != nullptr ? *live : fresh;
  loading_ = true;
  recorddlg::Load(alias_, s.name);
  recorddlg::Load(fullName_, s.fullName);
  recorddlg::Load(email_, s.email);
  provider_->clear();
  // "(none)" carries empty data, so choosing it stores an empty provider.
  provider_->addItem(recorddlg::Tr(store_, rt::kNone), QString());
  int index = 0;
  for (const ConfigProvider* p : profile.providers) {
    provider_->addItem(Q(p->name), Q(p->name));
    if (!s.provider.IsEmpty() && p->HasName(s.provider)) index = provider_->count() - 1;
  }
  // A provider the sender names but that is no longer configured is added as its own entry, so the
  // combo still shows it and an unchanged save keeps the name.
  if (index == 0 && !s.provider.IsEmpty()) {
    provider_->addItem(Q(s.provider), Q(s.provider));
    index = provider_->count() - 1;
  }
  recorddlg::LoadIndex(provider_, index);
  autoSignature_->setChecked(s.autoSignature);
  signature_->setPlainText(Q(s.signature));
  signature_->setProperty(kLoaded, signature_->toPlainText());
  // Default status is a pointer comparison with the live record, so a new sender always starts
  // unchecked.
  defaultMail_->setChecked(live != nullptr && profile.defaultMailSender == live);
  defaultNews_->setChecked(live != nullptr && profile.defaultNewsSender == live);
  loading_ = false;
  form_->setEnabled(true);
  save_->setEnabled(true);
  remove_->setEnabled(!adding_);
  // Revision of the record at load time, handed to Commit by Save and RemoveSelected; for a new
  // sender Save reads a revision of its own.
  openedRevision_ = store_.Revision(SettingsStore::Kind::Sender, s.name);
}

void SendersDialog::AddNew() {
  adding_ = true;
  current_ = "";
  loading_ = true;
  // Clears the selection with loading_ set, so the row handler does not reset adding_.
  list_->setCurrentRow(-1);
  loading_ = false;
  LoadCurrent();
  alias_->setFocus();
}

bool SendersDialog::Save() {
  recorddlg::ShowInfo(error_, QString());
  ConfigProfile& profile = store_.Profile();
  const ConfigSignature* live = adding_ ? nullptr : profile.FindSender(current_);
  if (!adding_ && live == nullptr) return false;
  auto edited = std::make_shared<ConfigSignature>();
  // Starting from a copy of the live record keeps values the form does not show.
  if (live != nullptr) configcheck::CopySenderValues(*edited, *live);
  GString newAlias = edited->name;
  recorddlg::Take(alias_, newAlias);
  // For a new sender the alias is always read from the edit.
  if (adding_) newAlias = G(alias_->text());
  edited->name = newAlias;
  recorddlg::Take(fullName_, edited->fullName);
  recorddlg::Take(email_, edited->email);
  // The provider changes only when another entry was chosen.
  if (recorddlg::Changed(provider_)) edited->provider = G(provider_->currentData().toString());
  edited->autoSignature = autoSignature_->isChecked();
  // Compared with the text stored when the form was loaded.
  if (signature_->toPlainText() != signature_->property(kLoaded).toString()) {
    edited->signature = G(signature_->toPlainText());
  }
  if (newAlias.IsEmpty()) {
    recorddlg::ShowFieldError(this, error_, store_, {"alias", "the alias is missing"});
    return false;
  }
  // CheckSender judges the record against the whole profile; the field it names decides which
  // control gets the focus.
  const ConfigFieldError invalid = configcheck::CheckSender(profile, *edited);
  if (invalid.Failed()) {
    recorddlg::ShowFieldError(this, error_, store_, invalid);
    return false;
  }
  const GString oldAlias = live != nullptr ? live->name : GString();
  auto before = std::make_shared<ConfigSignature>();
  if (live != nullptr) configcheck::CopySenderValues(*before, *live);
  // Default pointers as they were, for the undo step.
  ConfigSignature* beforeMail = profile.defaultMailSender;
  ConfigSignature* beforeNews = profile.defaultNewsSender;
  const bool wantMail = defaultMail_->isChecked();
  const bool wantNews = defaultNews_->isChecked();
  const bool adding = adding_;
  std::vector<SettingsStore::Record> records;
  // The records handed to Commit are the old alias and, unless the new alias differs only in case,
  // the new one: renaming "work" to "Work" lists one record, "work" to "home" lists two.
  if (!oldAlias.IsEmpty()) records.push_back({SettingsStore::Kind::Sender, oldAlias});
  if (!newAlias.EqualsNoCase(oldAlias)) records.push_back({SettingsStore::Kind::Sender, newAlias});
  // A new sender has no loaded revision, so the current revision of its new name is used.
  const uint64_t opened = adding ? store_.Revision(SettingsStore::Kind::Sender, newAlias) : openedRevision_;
  // Shared slot through which the apply step passes its sender to the undo step; it stays null
  // when apply stopped early, and undo then does nothing.
  auto target = std::make_shared<ConfigSignature*>(nullptr);
  GString error;
  const bool ok = store_.Commit(
      records, opened,
      [&, edited, target](ConfigProfile& p, GString& why) {
        ConfigSignature* sender = nullptr;
        // A refused name is shown on the alias field, and why is emptied so the caller does not
        // write over that message.
        auto nameError = [&](const GString& refused) {
          recorddlg::ShowFieldError(this, error_, store_, {"alias", refused});
          why = "";
          return false;
        };
        if (adding) {
          auto created = std::make_unique<ConfigSignature>();
          configcheck::CopySenderValues(*created, *edited);
          // A nonempty result is the reason for refusing; unique_ptr frees the record then, and
          // release hands it over once it is accepted.
          const GString refused = p.AddSender(created.get());
          if (!refused.IsEmpty()) return nameError(refused);
          sender = created.release();
        } else {
          sender = p.FindSender(oldAlias);
          if (sender == nullptr) {
            why = "the sender is no longer configured";
            return false;
          }
          // Exact comparison, so a change of case alone also goes through RenameSender.
          if (newAlias != oldAlias) {
            const GString refused = p.RenameSender(*sender, newAlias);
            if (!refused.IsEmpty()) return nameError(refused);
          }
          // The name set by RenameSender survives the copy of the other values.
          const GString keep = sender->name;
          configcheck::CopySenderValues(*sender, *edited);
          sender->name = keep;
        }
        *target = sender;
        // A checked box makes this sender the default; an unchecked one clears the default only
        // when it was this sender.
        if (wantMail) p.defaultMailSender = sender;
        else if (p.defaultMailSender == sender) p.defaultMailSender = nullptr;
        if (wantNews) p.defaultNewsSender = sender;
        else if (p.defaultNewsSender == sender) p.defaultNewsSender = nullptr;
        return true;
      },
      [&, before, target](ConfigProfile& p) {
        ConfigSignature* sender = *target;
        if (sender == nullptr) return;
        // Defaults are restored before the sender is deleted or renamed back.
        p.defaultMailSender = beforeMail;
        p.defaultNewsSender = beforeNews;
        if (adding) {
          p.DeleteSender(sender);
          return;
        }
        // Renames back first, then restores every value from the copy taken before the edit.
        if (sender->name != before->name) p.RenameSender(*sender, before->name);
        configcheck::CopySenderValues(*sender, *before);
      },
      error);
  if (!ok) {
    // An empty error means the message is already shown, as with a refused name.
    if (!error.IsEmpty()) recorddlg::ShowError(error_, Q(error));
    return false;
  }
  savedAny_ = true;
  adding_ = false;
  current_ = newAlias;
  // Refilling and reselecting by the new alias reloads the form and its revision.
  Fill();
  Select(Q(newAlias));
  recorddlg::ShowInfo(error_, recorddlg::Tr(store_, rt::kSaved));
  return true;
}

bool SendersDialog::RemoveSelected() {
  recorddlg::ShowInfo(error_, QString());
  ConfigProfile& profile = store_.Profile();
  ConfigSignature* live = adding_ ? nullptr : profile.FindSender(current_);
  // Nothing to remove while adding, or when the name is no longer found.
  if (live == nullptr) return false;
  const GString alias = live->name;
  if (!ask_(this, recorddlg::Tr(store_, rt::kRemoveSenderQuestion, alias))) return false;
  auto copy = std::make_shared<ConfigSignature>();
  configcheck::CopySenderValues(*copy, *live);
  // The position lets undo put the sender back where it was, or at the end when the list has
  // shrunk.
  const int32_t index = profile.senders.IndexOf(live);
  const bool wasMail = profile.defaultMailSender == live;
  const bool wasNews = profile.defaultNewsSender == live;
  auto users = std::make_shared<std::vector<GString>>();
  // Mailboxes naming this sender, matched without regard to case, join the commit records and get
  // the name back on undo.
  for (const ConfigMailbox* m : profile.mailboxes) {
    if (m->sender.EqualsNoCase(alias)) users->push_back(m->name);
  }
  std::vector<SettingsStore::Record> records = {{SettingsStore::Kind::Sender, alias}};
  for (const GString& m : *users) records.push_back({SettingsStore::Kind::Mailbox, m});
  GString error;
  const bool ok = store_.Commit(
      records, openedRevision_,
      [&](ConfigProfile& p, GString& why) {
        ConfigSignature* sender = p.FindSender(alias);
        if (sender == nullptr) {
          why = "the sender is no longer configured";
          return false;
        }
        p.DeleteSender(sender);
        return true;
      },
      [&, copy, users](ConfigProfile& p) {
        auto* restored = new ConfigSignature();
        configcheck::CopySenderValues(*restored, *copy);
        // If the insert fails, the copy is freed and nothing else is restored.
        if (!p.senders.InsertAt(index >= 0 && index <= p.senders.Count() ? index : p.senders.Count(), restored)) {
          delete restored;
          return;
        }
        if (wasMail) p.defaultMailSender = restored;
        if (wasNews) p.defaultNewsSender = restored;
        for (const GString& m : *users) {
          if (ConfigMailbox* mailbox = p.FindMailbox(m)) mailbox->sender = restored->name;
        }
      },
      error);
  if (!ok) {
    recorddlg::ShowError(error_, Q(error));
    return false;
  }
  savedAny_ = true;
  current_ = "";
  Fill();
  if (list_->count() > 0) {
    list_->setCurrentRow(0);
  } else {
    form_->setEnabled(false);
    save_->setEnabled(false);
    remove_->setEnabled(false);
  }
  return true;
}

// Modal; returns true once any save or removal has been committed during the session.
bool OpenSendersPage(SettingsStore& store, QWidget* parent) {
  SendersDialog dialog(store, parent);
  dialog.exec();
  return dialog.SavedAny();
}
