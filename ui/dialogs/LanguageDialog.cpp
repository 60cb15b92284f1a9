/*
 * Lists the languages the program can use: the built-in Italian first, with an empty file name,
 * then each language GBabele::ListLanguages finds in the program folder. The row whose file
 * matches the language now in the options starts selected. Each row keeps its file name in
 * Qt::UserRole, and both Choose and Save read it back from there. Save stores the choice through
 * SettingsStore::Commit, passing a change callback and an undo callback. accept() runs Save and
 * keeps the dialog open, showing the error, when Save returns text.
 */
#include "ui/dialogs/LanguageDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "config/ConfigProfile.h"
#include "foundation/GBabele.h"
#include "foundation/GWinApp.h"
#include "ui/UiTexts.h"
#include "ui/dialogs/SettingsStore.h"

namespace {

constexpr const char* kNextStart = "#152600#La lingua scelta sarà usata al prossimo avvio del programma.";

// Convert between GString and QString; ToText goes through UTF-8.
QString FromText(const GString& text) { return uitext::Q(text); }
GString ToText(const QString& text) { return GString(text.toUtf8().constData()); }

}  // namespace

LanguageDialog::LanguageDialog(SettingsStore& store, QWidget* parent) : QDialog(parent), store_(store) {
  setObjectName(QStringLiteral("LanguageDialog"));
  setWindowTitle(T("#11720#Selezione lingua"));
  list_ = new QTreeWidget();
  list_->setObjectName(QStringLiteral("languages"));
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({T("#11730#Nome inglese"), T("#11740#Nome locale")});
  list_->header()->setSectionResizeMode(QHeaderView::Stretch);
  const ConfigOptions& o = store_.Profile().options;
  // When the first language table is not in use, current is empty, which equals the Italian row's
  // file, so that row is preselected; a configured file that no listed row matches exactly, case
  // included, leaves nothing selected.
  const QString current = o.language1InUse ? FromText(o.language1File) : QString();
  auto add = [this, &current](const QString& english, const QString& local, const QString& file) {
    auto* item = new QTreeWidgetItem(list_, {english, local});
    item->setData(0, Qt::UserRole, file);
    if (file.compare(current, Qt::CaseSensitive) == 0) list_->setCurrentItem(item);
  };
  add(QStringLiteral("Italian"), QStringLiteral("Italiano"), QString());
  // Without an App only the Italian row is listed.
  if (store_.App() != nullptr) {
    GPointerVector<GBabele::LanguageInfo> languages;
    GBabele::ListLanguages(store_.App()->ProgramFolder(), languages);
    for (const GBabele::LanguageInfo* l : languages) {
      add(FromText(l->englishName), FromText(l->localName), FromText(l->fileName));
    }
  }
  auto* note = new QLabel(T(kNextStart));
  note->setWordWrap(true);
  problem_ = new QLabel();
  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setStyleSheet(QStringLiteral("color: #b00000;"));
  problem_->hide();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addWidget(note);
  layout->addWidget(problem_);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &LanguageDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &LanguageDialog::reject);
  resize(420, 300);
}

QString LanguageDialog::T(const char* text) const { return uitext::Q(store_.Tr(text)); }

// Picks the first row whose stored file name equals fileName exactly; returns false and leaves the
// selection alone when no row matches.
bool LanguageDialog::Choose(const QString& fileName) {
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    if (list_->topLevelItem(i)->data(0, Qt::UserRole).toString() == fileName) {
      list_->setCurrentItem(list_->topLevelItem(i));
      return true;
    }
  }
  return false;
}

// Returns an empty string when no row is selected, when the selected file is already the one in
// use, or when the commit succeeds; otherwise it returns the commit's error text.
QString LanguageDialog::Save() {
  QTreeWidgetItem* item = list_->currentItem();
  if (item == nullptr) return QString();
  const QString file = item->data(0, Qt::UserRole).toString();
  const ConfigOptions& o = store_.Profile().options;
  const QString current = o.language1InUse ? FromText(o.language1File) : QString();
  if (file == current) return QString();
  // Another language than English keeps English as the second table, as a
  // configuration read from an older version does.
  const GString english = ConfigProfile::kEnglishLanguageFile;
  struct Values {
    bool in1;
    GString file1;
    bool in2;
    GString file2;
  };
  // Worked cases: an empty file gives in1 false and no second table (Italian); "Deutsch.lng"
  // lowercased has no ".english.", so English becomes the second table; "Tongue.ENGLISH.lng"
  // lowercases to contain ".english.", so in2 stays false.
  Values next{!file.isEmpty(), ToText(file), false, GString()};
  GString lower = next.file1;
  lower.ToLower();
  if (next.in1 && lower.Find(".english.") < 0) {
    next.in2 = true;
    next.file2 = english;
  }
  // Shared so that the undo callback reads the values the change callback captured from the
  // profile at the moment it ran.
  auto before = std::make_shared<Values>();
  GString error;
  // The revision of the "language" option is read just before the commit and passed with the
  // single key it covers.
  const bool ok = store_.Commit(
      {{SettingsStore::Kind::Options, "language"}}, store_.Revision(SettingsStore::Kind::Options, "language"),
      [next, before](ConfigProfile& profile, GString&) {
        ConfigOptions& op = profile.options;
        *before = Values{op.language1InUse, op.language1File, op.language2InUse, op.language2File};
        op.language1InUse = next.in1;
        op.language1File = next.file1;
        op.language2InUse = next.in2;
        op.language2File = next.file2;
        return true;
      },
      [before](ConfigProfile& profile) {
        ConfigOptions& op = profile.options;
        op.language1InUse = before->in1;
        op.language1File = before->file1;
        op.language2InUse = before->in2;
        op.language2File = before->file2;
      },
      error);
  return ok ? QString() : FromText(error);
}

void LanguageDialog::accept() {
  // A non-empty result leaves the dialog open with the red problem label shown; only an empty
  // result closes it.
  const QString problem = Save();
  if (!problem.isEmpty()) {
    problem_->setText(problem);
    problem_->show();
    return;
  }
  QDialog::accept();
}
