#include "ui/dialogs/ContactEditDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "addressbook/GContactList.h"
#include "ui/UiTexts.h"
#include "ui/dialogs/SettingsStore.h"

namespace {

constexpr const char* kTitleContact = "#152300#Contatto";
constexpr const char* kTitleGroup = "#152305#Gruppo";
constexpr const char* kMembers = "#152310#Membri (alias separati da virgole)";
constexpr const char* kProblem = "#152315#{1}: {2}";

struct FieldRow {
  GContact::Field field;
  const char* name;   // objectName of its edit
  const char* label;
};
constexpr FieldRow kRows[] = {
    {GContact::kAlias, "alias", "#46040#Alias"},
    {GContact::kName, "name", "#46200#Nome e cognome"},
    {GContact::kEMail, "email", "#46205#Posta elettronica"},
    {GContact::kCompany, "company", "#46255#Società"},
    {GContact::kCategory, "category", "#46065#Categoria"},
    {GContact::kPhone, "phone", "#46235#Telefono (ab.)"},
    {GContact::kMobile, "mobile", "#46245#Cellulare"},
    {GContact::kFax, "fax", "#46240#Fax (ab.)"},
    {GContact::kStreet, "street", "#46210#Via (ab.)"},
    {GContact::kPostCode, "postCode", "#46220#CAP (ab.)"},
    {GContact::kCity, "city", "#46215#Città"},
    {GContact::kProvince, "province", "#46225#Provincia (ab.)"},
    {GContact::kCountry, "country", "#46230#Paese (ab.)"},
    {GContact::kWebPage, "webPage", "#46250#Pagina Web personale"},
    {GContact::kSender, "sender", "#46335#Mittente"},
    {GContact::kComputer, "computer", "#46270#Computer"},
    {GContact::kSaveFolder, "saveFolder", "#46385#Cartella salvataggio"},
};

QString FromText(const GString& text) { return uitext::Q(GContactList::TextAsUtf8(text)); }
GString ToText(const QString& text) { return GString(text.toUtf8().constData()); }

GString Value(const GContact& c, GContact::Field f) { return f == GContact::kAlias ? c.Alias() : c.Get(f); }

}  // namespace

ContactEditDialog::ContactEditDialog(SettingsStore& store, const GContactList& list, int32_t index,
                                     const GContact& entry, QWidget* parent)
    : QDialog(parent), store_(store), list_(list), index_(index), entry_(std::make_unique<GContact>()) {
  entry_->CopyFrom(entry);
  setObjectName(QStringLiteral("ContactEditDialog"));
  setWindowTitle(T(entry_->IsGroup() ? kTitleGroup : kTitleContact));
  auto* grid = new QGridLayout();
  int n = 0;
  for (const FieldRow& row : kRows) {
    const bool members = entry_->IsGroup() && row.field == GContact::kEMail;
    auto* edit = new QLineEdit(FromText(Value(*entry_, row.field)));
    edit->setObjectName(QString::fromLatin1(row.name));
    edit->setMinimumWidth(200);
    edits_[row.field] = edit;
    const int r = n < 9 ? n : n - 9;
    const int c = n < 9 ? 0 : 2;
    grid->addWidget(new QLabel(members ? T(kMembers) : T(row.label)), r, c);
    grid->addWidget(edit, r, c + 1);
    ++n;
  }
  notes_ = new QPlainTextEdit(FromText(entry_->Get(GContact::kNotes)));
  notes_->setObjectName(QStringLiteral("notes"));
  notes_->setMaximumHeight(80);
  problem_ = new QLabel();
  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setWordWrap(true);
  problem_->setStyleSheet(QStringLiteral("color: #b00000;"));
  problem_->hide();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(new QLabel(T("#46260#Note")));
  layout->addWidget(notes_);
  layout->addWidget(problem_);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &ContactEditDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ContactEditDialog::reject);
}

ContactEditDialog::~ContactEditDialog() = default;

QString ContactEditDialog::T(const char* text) const { return uitext::Q(store_.Tr(text)); }

QString ContactEditDialog::Check() {
  auto fail = [this](GContact::Field field, const char* label, const GString& why) {
    problem_->setText(T(kProblem).replace(QStringLiteral("{1}"), T(label)).replace(QStringLiteral("{2}"), uitext::Q(why)));
    problem_->show();
    if (edits_[field] != nullptr) edits_[field]->setFocus();
    return problem_->text();
  };
  const GString alias = ToText(edits_[GContact::kAlias]->text().trimmed());
  GString error = list_.CheckAlias(alias, index_);
  if (!error.IsEmpty()) return fail(GContact::kAlias, "#46040#Alias", error);
  auto edited = std::make_unique<GContact>();
  edited->CopyFrom(*entry_);
  // A field the user left alone keeps its bytes (old books may hold windows-1252).
  for (const FieldRow& row : kRows) {
    if (row.field == GContact::kAlias || (edited->IsGroup() && row.field == GContact::kEMail)) continue;
    const QString shown = FromText(Value(*entry_, row.field));
    if (edits_[row.field]->text() != shown) edited->Set(row.field, ToText(edits_[row.field]->text()));
  }
  // The notes box shows line breaks as LF alone; CR LF that was not edited stays.
  QString shownNotes = FromText(entry_->Get(GContact::kNotes));
  shownNotes.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (notes_->toPlainText() != shownNotes) {
    edited->Set(GContact::kNotes, ToText(notes_->toPlainText()));
  }
  if (FromText(entry_->Alias()) != edits_[GContact::kAlias]->text()) edited->SetAlias(alias);
  if (edited->IsGroup()) {
    const QString shown = FromText(entry_->Get(GContact::kEMail));
    if (edits_[GContact::kEMail]->text() != shown) {
      // Members are added one by one with the book's own check.
      while (edited->MemberCount() > 0) edited->RemoveMember(0);
      for (const QString& piece : edits_[GContact::kEMail]->text().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const GString member = ToText(piece.trimmed());
        if (member.IsEmpty()) continue;
        GContact* target = nullptr;
        GContact stand(member);
        if (list_.FindByAlias(member, &target) < 0) target = &stand;
        if (edited->AddMember(list_, *target, error) < 0) return fail(GContact::kEMail, kMembers, error);
      }
    }
  }
  entry_ = std::move(edited);
  problem_->hide();
  return QString();
}

void ContactEditDialog::accept() {
  if (!Check().isEmpty()) return;
  QDialog::accept();
}
