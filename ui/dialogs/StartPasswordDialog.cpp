/*
 * Builds a modal form with an ask-at-start checkbox and three password fields whose text stays
 * hidden. OK goes to accept, which runs Save and keeps the window open with a red problem line
 * whenever Save returns text. Save checks the input against the live options, then commits the new
 * flag and password through the store as one Options record named "password". An undo restores the
 * values the change captured if saving fails.
 */
#include "ui/dialogs/StartPasswordDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "config/ConfigProfile.h"
#include "ui/UiTexts.h"
#include "ui/dialogs/SettingsStore.h"

namespace {

constexpr const char* kTitle = "#152700#Password di avvio";
constexpr const char* kCurrent = "#152705#Password attuale";
constexpr const char* kNew = "#152710#Nuova password";
constexpr const char* kRepeat = "#152715#Ripeti la nuova password";
constexpr const char* kHint = "#152720#Lasciare vuota la nuova password per conservare quella attuale.";
constexpr const char* kProblem = "#152725#{1}: {2}";
constexpr const char* kWrong = "#11020#Password errata.";
constexpr const char* kDiffer = "#152730#le due password sono diverse.";
constexpr const char* kTooLong = "#152735#la password è troppo lunga (al massimo 1024 byte).";
constexpr const char* kMissing = "#152740#inserire una password.";

// UTF-8 bytes, so the later length check counts bytes, not characters.
GString ToText(const QString& text) { return GString(text.toUtf8().constData()); }

}  // namespace

StartPasswordDialog::StartPasswordDialog(SettingsStore& store, QWidget* parent) : QDialog(parent), store_(store) {
  setObjectName(QStringLiteral("StartPasswordDialog"));
  setWindowTitle(T(kTitle));
  const ConfigOptions& o = store_.Profile().options;
  ask_ = new QCheckBox(T("#82010#Richiedi password all'avvio"));
  ask_->setObjectName(QStringLiteral("ask"));
  ask_->setChecked(o.askPasswordAtStart);
  auto field = [](const char* name) {
    auto* edit = new QLineEdit();
    edit->setObjectName(QString::fromLatin1(name));
    edit->setEchoMode(QLineEdit::Password);
    edit->setMinimumWidth(240);
    return edit;
  };
  current_ = field("current");
  new_ = field("new");
  repeat_ = field("repeat");
  auto* form = new QFormLayout();
  form->addRow(ask_);
  form->addRow(T(kCurrent), current_);
  form->addRow(T(kNew), new_);
  form->addRow(T(kRepeat), repeat_);
  // Without a stored password there is nothing to confirm.
  current_->setEnabled(!o.startPassword.IsEmpty());
  auto* hint = new QLabel(T(kHint));
  hint->setWordWrap(true);
  problem_ = new QLabel();
  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setWordWrap(true);
  problem_->setStyleSheet(QStringLiteral("color: #b00000;"));
  problem_->hide();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(hint);
  layout->addWidget(problem_);
  layout->addStretch();
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &StartPasswordDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &StartPasswordDialog::reject);
}

QString StartPasswordDialog::T(const char* text) const { return uitext::Q(store_.Tr(text)); }

QString StartPasswordDialog::Save() {
  const ConfigOptions& o = store_.Profile().options;
  // Focuses and selects the field at fault and fills "{1}: {2}" with that field's label and the
  // reason.
  auto fail = [this](QLineEdit* where, const char* label, const char* why) {
    where->setFocus();
    where->selectAll();
    return T(kProblem).replace(QStringLiteral("{1}"), T(label)).replace(QStringLiteral("{2}"), T(why));
  };
  const bool ask = ask_->isChecked();
  const GString typed = ToText(new_->text());
  // A repeat typed alone also counts as changing, so it fails as differing from the empty new
  // field.
  const bool changing = !new_->text().isEmpty() || !repeat_->text().isEmpty();
  // Unchecking the box while a password is stored counts as removing it.
  const bool removing = !ask && !o.startPassword.IsEmpty();
  // Nothing to save, e.g. box left as it was and both new fields empty: an empty text lets the
  // dialog close without a commit.
  if (!changing && ask == o.askPasswordAtStart && !removing) return QString();
  // Any change of a set password needs it first.
  if (!o.startPassword.IsEmpty() && ToText(current_->text()) != o.startPassword) {
    return fail(current_, kCurrent, kWrong);
  }
  if (changing) {
    if (new_->text() != repeat_->text()) return fail(repeat_, kRepeat, kDiffer);
    if (typed.Length() > kMaxBytes) return fail(new_, kNew, kTooLong);
  }
  // Asking at start with no stored password and none typed would leave an empty password, so it is
  // refused.
  if (ask && !changing && o.startPassword.IsEmpty()) return fail(new_, kNew, kMissing);
  const bool nextAsk = ask;
  // An unchecked box clears the password; a checked one keeps the stored password unless a new one
  // was typed.
  const GString nextPassword = ask ? (changing ? typed : o.startPassword) : GString();
  // Shared so the change lambda can store the previous values and the separate undo lambda can
  // read them back.
  auto before = std::make_shared<std::pair<bool, GString>>();
  GString error;
  const bool ok = store_.Commit(
      {{SettingsStore::Kind::Options, "password"}}, store_.Revision(SettingsStore::Kind::Options, "password"),
      [nextAsk, nextPassword, before](ConfigProfile& profile, GString&) {
        *before = {profile.options.askPasswordAtStart, profile.options.startPassword};
        profile.options.askPasswordAtStart = nextAsk;
        profile.options.startPassword = nextPassword;
        return true;
      },
      [before](ConfigProfile& profile) {
        profile.options.askPasswordAtStart = before->first;
        profile.options.startPassword = before->second;
      },
      error);
  // The fields empty whether or not the commit succeeded; the current field is enabled only if a
  // password is now stored.
  current_->clear();
  new_->clear();
  repeat_->clear();
  current_->setEnabled(!store_.Profile().options.startPassword.IsEmpty());
  return ok ? QString() : uitext::Q(error);
}

// On a problem the text is shown and the dialog stays open for a retry.
void StartPasswordDialog::accept() {
  const QString problem = Save();
  if (!problem.isEmpty()) {
    problem_->setText(problem);
    problem_->show();
    return;
  }
  QDialog::accept();
}
