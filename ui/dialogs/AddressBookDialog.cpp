#include "ui/dialogs/AddressBookDialog.h"

#include <sys/stat.h>

#include <QCheckBox>
#include <QCryptographicHash>
#include <QFile>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "config/ConfigProfile.h"
#include "ui/UiTexts.h"
#include "ui/dialogs/ContactEditDialog.h"
#include "ui/dialogs/SettingsStore.h"

namespace {

constexpr const char* kTitle = "#152400#Rubrica";
constexpr const char* kNewContact = "#152405#Nuovo contatto...";
constexpr const char* kNewGroup = "#152410#Nuovo gruppo...";
constexpr const char* kEdit = "#152415#Modifica...";
constexpr const char* kRemove = "#152420#Elimina";
constexpr const char* kImport = "#152425#Importa CSV...";
constexpr const char* kExport = "#152430#Esporta CSV...";
constexpr const char* kComma = "#46190#Separa i campi con la virgola.";
constexpr const char* kImported = "#152435#Voci importate: {1}.";
constexpr const char* kSkipped = "#152440#Righe saltate: {1}";
constexpr const char* kLoadFailed = "#152445#La rubrica non si può leggere; non sarà salvata.";
constexpr const char* kCsvFiles = "#152450#File CSV (*.csv);;Tutti i file (*)";
constexpr const char* kChangedMeanwhile =
    "#152900#La rubrica (Orbel.dir) è stata cambiata da un'altra finestra o dal programma dopo l'apertura "
    "di questa: le modifiche non sono state salvate. Esportarle in CSV o chiudere e riaprire la finestra.";
constexpr const char* kEngineKept = "#152905#La rubrica è salvata, ma il controllo della posta usa ancora la "
                                    "precedente: {1}";
constexpr int kMaxDepth = 16;

// What tells one state of the file from another: whether it is there, its
// size, its modification time and a hash of its bytes.
QByteArray FileStamp(const GString& path) {
  struct stat st {};
  if (::stat(path.Buffer(), &st) != 0) return QByteArrayLiteral("missing");
  QFile file(QString::fromLocal8Bit(path.Buffer()));
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) return QByteArrayLiteral("unreadable");
  return QByteArray::number(static_cast<qint64>(st.st_size)) + ' ' +
         QByteArray::number(static_cast<qint64>(st.st_mtim.tv_sec)) + '.' +
         QByteArray::number(static_cast<qint64>(st.st_mtim.tv_nsec)) + ' ' + hash.result().toHex();
}

QString FromText(const GString& text) { return uitext::Q(GContactList::TextAsUtf8(text)); }
GString ToText(const QString& text) { return GString(text.toUtf8().constData()); }

}  // namespace

AddressBookDialog::AddressBookDialog(SettingsStore& store, QWidget* parent)
    : QDialog(parent), store_(store), path_(store.Profile().ConfigFolder() + "Orbel.dir") {
  setObjectName(QStringLiteral("AddressBookDialog"));
  setWindowTitle(T(kTitle));
  // Stamped before reading: a write in between makes the stamp old, which
  // refuses the save rather than writing over that change.
  opened_ = FileStamp(path_);
  loadFailed_ = !book_.Load(path_);

  tree_ = new QTreeWidget();
  tree_->setObjectName(QStringLiteral("contacts"));
  tree_->setHeaderLabels({T("#46040#Alias"), T("#46045#Nome"), T("#46050#e-mail"), T("#46055#Dominio"),
                          T("#46060#Azienda"), T("#46065#Categoria"), T("#46070#Telefono")});
  tree_->header()->setStretchLastSection(true);

  auto* side = new QVBoxLayout();
  auto button = [this, side](const char* text, const char* name) {
    auto* b = new QPushButton(T(text));
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    side->addWidget(b);
    return b;
  };
  QPushButton* newContact = button(kNewContact, "newContact");
  QPushButton* newGroup = button(kNewGroup, "newGroup");
  QPushButton* edit = button(kEdit, "edit");
  QPushButton* remove = button(kRemove, "remove");
  side->addSpacing(12);
  QPushButton* import = button(kImport, "import");
  QPushButton* exportButton = button(kExport, "export");
  auto* comma = new QCheckBox(T(kComma));
  comma->setObjectName(QStringLiteral("comma"));
  side->addWidget(comma);
  side->addStretch();

  problem_ = new QLabel();
  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setWordWrap(true);
  problem_->hide();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  auto* row = new QHBoxLayout();
  row->addWidget(tree_, 1);
  row->addLayout(side);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row, 1);
  layout->addWidget(problem_);
  layout->addWidget(buttons);
  resize(820, 440);
  if (loadFailed_) Show(T(kLoadFailed) + QStringLiteral(" ") + FromText(book_.LastError()));
  Fill();

  connect(buttons, &QDialogButtonBox::accepted, this, &AddressBookDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &AddressBookDialog::reject);
  connect(newContact, &QPushButton::clicked, this, [this] { EditEntry(-1, false); });
  connect(newGroup, &QPushButton::clicked, this, [this] { EditEntry(-1, true); });
  connect(edit, &QPushButton::clicked, this, [this] { EditEntry(CurrentIndex(), false); });
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { EditEntry(CurrentIndex(), false); });
  connect(remove, &QPushButton::clicked, this, [this] { RemoveEntry(CurrentIndex()); });
  connect(import, &QPushButton::clicked, this, [this, comma] {
    const QString path = QFileDialog::getOpenFileName(this, T(kImport), QString(), T(kCsvFiles));
    if (path.isEmpty()) return;
    QStringList problems;
    const int added = ImportFile(path, comma->isChecked(), problems);
    QString text = T(kImported).replace(QStringLiteral("{1}"), QString::number(std::max(added, 0)));
    if (!problems.isEmpty()) text += QStringLiteral("\n") + T(kSkipped).replace(QStringLiteral("{1}"), problems.join(QStringLiteral("; ")));
    Show(text);
  });
  connect(exportButton, &QPushButton::clicked, this, [this, comma] {
    if (QMessageBox::question(this, T(kExport),
                              T("#46185#L'export copia l'elenco dei contatti su un file testo CSV, con i campi "
                                "separati da punto e virgola. Procedere?")) != QMessageBox::Yes) {
      return;
    }
    const QString path = QFileDialog::getSaveFileName(this, T(kExport), QString(), T(kCsvFiles));
    QString error;
    if (!path.isEmpty() && !ExportFile(path, comma->isChecked(), error)) Show(error);
  });
}

AddressBookDialog::~AddressBookDialog() = default;

QString AddressBookDialog::T(const char* text) const { return uitext::Q(store_.Tr(text)); }

void AddressBookDialog::Show(const QString& text) {
  problem_->setText(text);
  problem_->setVisible(!text.isEmpty());
}

void AddressBookDialog::Fill() {
  tree_->clear();
  for (int32_t i = 0; i < book_.Count(); ++i) {
    const GContact& c = *book_.At(i);
    auto* item = new QTreeWidgetItem(tree_);
    item->setData(0, Qt::UserRole, i);
    const GString email = c.Get(GContact::kEMail);
    const int32_t at = email.Find("@");
    const GString phone = c.Get(GContact::kPhone).IsEmpty() ? c.Get(GContact::kMobile) : c.Get(GContact::kPhone);
    const GString values[] = {c.Alias(), c.Get(GContact::kName), email,
                              c.IsGroup() || at < 0 ? GString() : email.Mid(at + 1),
                              c.Get(GContact::kCompany), c.Get(GContact::kCategory), phone};
    for (int col = 0; col < 7; ++col) item->setText(col, FromText(values[col]));
    if (c.IsGroup()) {
      QFont bold = item->font(0);
      bold.setBold(true);
      item->setFont(0, bold);
      AddMembers(item, c, 0);
    }
  }
  for (int col = 0; col < 6; ++col) tree_->resizeColumnToContents(col);
}

void AddressBookDialog::AddMembers(QTreeWidgetItem* parent, const GContact& group, int depth) {
  if (depth >= kMaxDepth) return;
  for (int32_t m = 0; m < group.MemberCount(); ++m) {
    const GString alias = group.MemberAlias(m);
    GContact* member = nullptr;
    const int32_t index = book_.FindByAlias(alias, &member);
    auto* item = new QTreeWidgetItem(parent);
    item->setData(0, Qt::UserRole, index);
    item->setText(0, FromText(alias));
    if (member != nullptr) {
      item->setText(1, FromText(member->Get(GContact::kName)));
      item->setText(2, FromText(member->Get(GContact::kEMail)));
      if (member->IsGroup()) AddMembers(item, *member, depth + 1);
    }
  }
}

int32_t AddressBookDialog::CurrentIndex() const {
  QTreeWidgetItem* item = tree_->currentItem();
  return item != nullptr ? item->data(0, Qt::UserRole).toInt() : -1;
}

int AddressBookDialog::ImportFile(const QString& path, bool comma, QStringList& problems) {
  GStringVector notes;
  GString error;
  const int32_t added = book_.ImportCsvFile(ToText(path), comma ? ',' : ';', notes, error);
  for (int32_t i = 0; i < notes.Count(); ++i) problems << uitext::Q(notes.At(i));
  if (added < 0) problems << uitext::Q(error);
  if (added > 0) modified_ = true;
  Fill();
  return added;
}

bool AddressBookDialog::ExportFile(const QString& path, bool comma, QString& error) {
  GString why;
  if (book_.ExportCsv(ToText(path), comma ? ',' : ';', why)) return true;
  error = uitext::Q(why);
  return false;
}

QString AddressBookDialog::StoreEntry(int32_t index, const GContact& entry) {
  GString error;
  if (index < 0) {
    auto fresh = std::make_unique<GContact>();
    fresh->CopyFrom(entry);
    if (book_.Add(std::move(fresh), error) < 0) return uitext::Q(error);
  } else {
    GContact* current = book_.At(index);
    if (current == nullptr) return QString();
    bool same = current->Kind() == entry.Kind();
    for (int32_t f = 0; f < GContact::kFieldCount && same; ++f) {
      same = current->Get(static_cast<GContact::Field>(f)) == entry.Get(static_cast<GContact::Field>(f));
    }
    if (same) return QString();
    if (current->Alias() != entry.Alias() && !book_.Rename(index, entry.Alias(), error)) return uitext::Q(error);
    current->CopyFrom(entry);
  }
  modified_ = true;
  Fill();
  return QString();
}

void AddressBookDialog::RemoveEntry(int32_t index) {
  if (index < 0 || index >= book_.Count()) return;
  book_.Remove(index);
  modified_ = true;
  Fill();
}

void AddressBookDialog::EditEntry(int32_t index, bool group) {
  GContact fresh("", group ? GContact::kKindGroup : GContact::kKindContact);
  const GContact* shown = index >= 0 ? book_.At(index) : &fresh;
  if (shown == nullptr) return;
  ContactEditDialog editor(store_, book_, index, *shown, this);
  if (editor.exec() != QDialog::Accepted) return;
  Show(StoreEntry(index, editor.Entry()));
}

QString AddressBookDialog::Save() {
  if (!modified_) return QString();
  // A book that could not be read whole is never written over.
  if (loadFailed_) return T(kLoadFailed);
  if (FileStamp(path_) != opened_) return T(kChangedMeanwhile);
  if (!book_.Save(path_)) return FromText(book_.LastError());
  modified_ = false;
  opened_ = FileStamp(path_);
  GString error;
  if (!store_.AddressBookSaved(error)) return T(kEngineKept).replace(QStringLiteral("{1}"), FromText(error));
  return QString();
}

void AddressBookDialog::accept() {
  const QString problem = Save();
  if (!problem.isEmpty()) {
    Show(problem);
    return;
  }
  QDialog::accept();
}
