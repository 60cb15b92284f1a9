/*
 * Edits one filter record through a private copy held in filter_, so every edit lands on that copy
 * rather than on the filter passed in. The constructor builds a rules tree, an actions list and a
 * mailbox checklist from the copy. Each rule item stores its rule's address, and each action row
 * stands for the action at the same index. The Show methods fill the form from the current entry;
 * the Store methods write user edits back under the copy's lock and refresh that row's text. Check
 * moves the top fields and the mailbox choices into the copy, then runs the shared checks; accept
 * closes only when Check returns an empty string.
 */
#include "ui/dialogs/FilterEditDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "config/ConfigProfile.h"
#include "config/FilterRecord.h"
#include "ui/UiTexts.h"
#include "ui/dialogs/SettingsStore.h"

namespace {

// None of these texts is shown as written: each goes through T, and so through store_.Tr, before
// it reaches a widget.
constexpr const char* kTitle = "#152000#Filtro";
constexpr const char* kName = "#152005#Nome";
constexpr const char* kEnabled = "#152010#Attivo";
constexpr const char* kContinue = "#152015#Prova anche i filtri seguenti";
constexpr const char* kListFilter = "#152020#Filtro elenco (aggiornato dalle azioni)";
constexpr const char* kDayCount = "#152025#Giorni";
constexpr const char* kRules = "#152030#Regole";
constexpr const char* kActions = "#152035#Azioni";
constexpr const char* kMailboxes = "#152040#Caselle";
constexpr const char* kColumnRule = "#152045#Regola";
constexpr const char* kColumnMatches = "#152050#Corrispondenze";
constexpr const char* kColumnLastMatch = "#152055#Ultima";
constexpr const char* kAddRule = "#152060#Aggiungi";
constexpr const char* kAddInside = "#152065#Aggiungi dentro";
constexpr const char* kRemove = "#152070#Rimuovi";
constexpr const char* kUp = "#152075#Su";
constexpr const char* kDown = "#152080#Giù";
constexpr const char* kKind = "#152085#Tipo";
constexpr const char* kField = "#152090#Campo";
constexpr const char* kText = "#152095#Testo";
constexpr const char* kHeader = "#152100#Nome header";
constexpr const char* kDescription = "#152105#Descrizione";
constexpr const char* kNot = "#152110#NOT (inverti il risultato)";
constexpr const char* kAction = "#152115#Azione";
constexpr const char* kPart = "#152120#Parte da scaricare";
constexpr const char* kActionText = "#152125#Cartella, etichetta, indirizzo o filtro";
constexpr const char* kNotice = "#152130#Avviso";
constexpr const char* kNoticeDefault = "#152135#Come la casella";
constexpr const char* kMaxKB = "#152140#Massimo KB (0 = nessuno)";
// ShowProblem puts the location, such as a rule number plus a field label, in place of {1} and the
// reason in place of {2}.
constexpr const char* kProblem = "#152145#{1}: {2}";
constexpr const char* kCircle = "#152150#Le regole di filtro riportano a questo filtro in un cerchio.";
constexpr const char* kRuleNumber = "#152155#Regola {1}";
constexpr const char* kActionNumber = "#152160#Azione {1}";
constexpr const char* kMailboxNumber = "#152165#Casella {1}";
constexpr const char* kFlags = "#152170#Opzioni";
constexpr const char* kNone = "#152175#(nessuno)";

// Each list sets the order in which its combo box offers values. A stored value missing from its
// list is still shown, because SelectData appends it. In kParts, the 0 entry is shown as the none
// text.
constexpr int32_t kKinds[] = {1, 2, 11, 37, 3, 34, 8, 9, 4, 22, 21, 10, 25, 26, 36, 32, 33, 14, 15, 23};
constexpr int32_t kCodes[] = {5, 6, 7, 12, 29, 30, 27, 35, 28, 31, 24, 13, 16, 17, 18, 19, 20};
constexpr int32_t kParts[] = {0, 1, 4, 11};

// ToText stores the widget text as UTF-8 bytes, and FromText turns stored text back into a QString
// for display and for comparisons.
QString FromText(const GString& text) { return uitext::Q(text); }
GString ToText(const QString& text) { return GString(text.toUtf8().constData()); }

// A year of 0 means no time was recorded, so the cell stays empty. Otherwise every part is
// zero-padded into year-month-day hour:minute form. The result holds only digits and separators,
// so reading it as Latin-1 is enough.
QString TimeText(const platform::SystemTime& t) {
  if (t.year == 0) return QString();
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u", t.year, t.month, t.day, t.hour, t.minute);
  return QString::fromLatin1(buffer);
}

// Selects the entry of box whose data is value, adding one for a value the
// list does not offer (a file written by another version keeps its value).
void SelectData(QComboBox* box, int32_t value) {
  // The appended item shows only the number and stays in the box afterwards, so a later selection
  // of the same value finds it.
  int index = box->findData(value);
  if (index < 0) {
    box->addItem(QString::number(value), value);
    index = box->count() - 1;
  }
  box->setCurrentIndex(index);
}

// "rules[0].rules[2].text" -> the rule indexes {0, 2} and the field "text".
std::vector<int> RulePath(const std::string& path, std::string& field) {
  std::vector<int> indexes;
  size_t at = 0;
  while (path.compare(at, 6, "rules[") == 0) {
    at += 6;
    indexes.push_back(std::atoi(path.c_str() + at));
    at = path.find(']', at);
    if (at == std::string::npos) break;
    at += (path.compare(at, 2, "].") == 0) ? 2 : 1;
  }
  field = at < path.size() ? path.substr(at) : std::string();
  return indexes;
}

}  // namespace

// others_ holds the other filters; Check passes them to CheckFilterRecord and to
// FilterClosesACircle.
FilterEditDialog::FilterEditDialog(SettingsStore& store, const ConfigFilter& filter,
                                   std::vector<const ConfigFilter*> others, QWidget* parent)
    : QDialog(parent), store_(store), filter_(std::make_unique<ConfigFilter>()), others_(std::move(others)) {
  CopyFilterRecord(filter, *filter_);
  setObjectName(QStringLiteral("FilterEditDialog"));
  setWindowTitle(T(kTitle) + QStringLiteral(" - ") + FromText(filter_->name));

  auto* top = new QFormLayout();
  name_ = new QLineEdit(FromText(filter_->name));
  name_->setObjectName(QStringLiteral("name"));
  top->addRow(T(kName), name_);
  auto* flagsRow = new QHBoxLayout();
  enabled_ = new QCheckBox(T(kEnabled));
  enabled_->setObjectName(QStringLiteral("enabled"));
  continue_ = new QCheckBox(T(kContinue));
  continue_->setObjectName(QStringLiteral("continue"));
  listFilter_ = new QCheckBox(T(kListFilter));
  listFilter_->setObjectName(QStringLiteral("listFilter"));
  dayCount_ = new QSpinBox();
  dayCount_->setObjectName(QStringLiteral("dayCount"));
  dayCount_->setRange(0, 100000);
  dayCount_->setValue(filter_->dayCount);
  // Each checkbox mirrors one bit of flags, and Check writes back those same three bits, leaving
  // any other bit untouched.
  enabled_->setChecked((filter_->flags & ConfigFilter::kFlagEnabled) != 0);
  continue_->setChecked((filter_->flags & ConfigFilter::kFlagContinue) != 0);
  listFilter_->setChecked((filter_->flags & ConfigFilter::kFlagListFilter) != 0);
  flagsRow->addWidget(enabled_);
  flagsRow->addWidget(continue_);
  flagsRow->addWidget(listFilter_);
  flagsRow->addStretch();
  flagsRow->addWidget(new QLabel(T(kDayCount)));
  flagsRow->addWidget(dayCount_);
  top->addRow(T(kFlags), flagsRow);

  // Rules: the tree, its buttons and the form of the current rule.
  auto* rulesPage = new QWidget();
  auto* rulesLayout = new QVBoxLayout(rulesPage);
  rules_ = new QTreeWidget();
  rules_->setObjectName(QStringLiteral("rules"));
  rules_->setHeaderLabels({T(kColumnRule), T(kColumnMatches), T(kColumnLastMatch)});
  rules_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  rules_->header()->setStretchLastSection(false);
  rules_->setMinimumHeight(150);
  rulesLayout->addWidget(rules_, 1);
  auto* ruleButtons = new QHBoxLayout();
  // setAutoDefault(false) keeps these tool buttons from becoming the default button when focused,
  // so Enter in a field does not press them.
  auto button = [this](QHBoxLayout* row, const char* text, const char* name) {
    auto* b = new QPushButton(T(text));
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    row->addWidget(b);
    return b;
  };
  QPushButton* addRule = button(ruleButtons, kAddRule, "addRule");
  QPushButton* addInside = button(ruleButtons, kAddInside, "addInside");
  QPushButton* removeRule = button(ruleButtons, kRemove, "removeRule");
  QPushButton* upRule = button(ruleButtons, kUp, "upRule");
  QPushButton* downRule = button(ruleButtons, kDown, "downRule");
  ruleButtons->addStretch();
  rulesLayout->addLayout(ruleButtons);
  auto* ruleForm = new QFormLayout();
  ruleKind_ = new QComboBox();
  ruleKind_->setObjectName(QStringLiteral("ruleKind"));
  // The item data is the kind number that StoreRule writes into the rule; the text comes from
  // CodeText for that number.
  for (int32_t kind : kKinds) ruleKind_->addItem(T(ConfigFilter::CodeText(kind)), kind);
  ruleField_ = new QComboBox();
  ruleField_->setObjectName(QStringLiteral("ruleField"));
  // Field 0 shows the none text, a field with an empty FieldText shows its number, and kFieldDate
  // always shows the fixed label "Date".
  for (int32_t field = 0; field <= ConfigFilter::kFieldDate; ++field) {
    const char* text = ConfigFilter::FieldText(field);
    QString shown = field == 0 ? T(kNone) : *text != '\0' ? T(text) : QString::number(field);
    if (field == ConfigFilter::kFieldDate) shown = QStringLiteral("Date");
    ruleField_->addItem(shown, field);
  }
  ruleText_ = new QLineEdit();
  ruleText_->setObjectName(QStringLiteral("ruleText"));
  ruleHeader_ = new QLineEdit();
  ruleHeader_->setObjectName(QStringLiteral("ruleHeader"));
  ruleDescription_ = new QLineEdit();
  ruleDescription_->setObjectName(QStringLiteral("ruleDescription"));
  ruleNot_ = new QCheckBox(T(kNot));
  ruleNot_->setObjectName(QStringLiteral("ruleNot"));
  ruleForm->addRow(T(kKind), ruleKind_);
  ruleForm->addRow(T(kField), ruleField_);
  ruleForm->addRow(T(kText), ruleText_);
  ruleForm->addRow(T(kHeader), ruleHeader_);
  ruleForm->addRow(T(kDescription), ruleDescription_);
  ruleForm->addRow(QString(), ruleNot_);
  rulesLayout->addLayout(ruleForm);

  // Actions.
  auto* actionsPage = new QWidget();
  auto* actionsLayout = new QVBoxLayout(actionsPage);
  actions_ = new QTreeWidget();
  actions_->setObjectName(QStringLiteral("actions"));
  actions_->setRootIsDecorated(false);
  actions_->setHeaderLabels({T(kAction), T(kPart), T(kActionText), T(kMaxKB)});
  actions_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  actionsLayout->addWidget(actions_, 1);
  auto* actionButtons = new QHBoxLayout();
  // The action add button reuses the rule add text but has its own object name.
  QPushButton* addAction = button(actionButtons, kAddRule, "addAction");
  QPushButton* removeAction = button(actionButtons, kRemove, "removeAction");
  actionButtons->addStretch();
  actionsLayout->addLayout(actionButtons);
  auto* actionForm = new QFormLayout();
  actionCode_ = new QComboBox();
  actionCode_->setObjectName(QStringLiteral("actionCode"));
  for (int32_t code : kCodes) actionCode_->addItem(T(ConfigFilter::CodeText(code)), code);
  actionPart_ = new QComboBox();
  actionPart_->setObjectName(QStringLiteral("actionPart"));
  for (int32_t part : kParts) actionPart_->addItem(part == 0 ? T(kNone) : T(ConfigFilter::FieldText(part)), part);
  actionText_ = new QLineEdit();
  actionText_->setObjectName(QStringLiteral("actionText"));
  actionNotice_ = new QComboBox();
  actionNotice_->setObjectName(QStringLiteral("actionNotice"));
  // The data values 0, 4 and 8 are flag bits. StoreAction clears mask 12 and ORs in the chosen
  // value, and ShowAction maps bit 4 to index 1 and bit 8 to index 2, so this item order must not
  // change.
  actionNotice_->addItem(T(kNoticeDefault), 0);
  actionNotice_->addItem(T("#72640#Avvisa"), 4);
  actionNotice_->addItem(T("#72645#Non avvisare"), 8);
  actionMaxKB_ = new QSpinBox();
  actionMaxKB_->setObjectName(QStringLiteral("actionMaxKB"));
  // A maxKB of 0 is shown as an empty cell in the action row.
  actionMaxKB_->setRange(0, 0x7FFFFFFF);
  actionForm->addRow(T(kAction), actionCode_);
  actionForm->addRow(T(kPart), actionPart_);
  actionForm->addRow(T(kActionText), actionText_);
  actionForm->addRow(T(kNotice), actionNotice_);
  actionForm->addRow(T(kMaxKB), actionMaxKB_);
  actionsLayout->addLayout(actionForm);

  // Mailboxes: every configured one, checked when the filter names it.
  mailboxes_ = new QListWidget();
  mailboxes_->setObjectName(QStringLiteral("mailboxes"));
  {
    ConfigProfile& profile = store_.Profile();
    // The mailbox list is read under its own lock while it is walked.
    GLockGuard hold(profile.mailboxes);
    for (const ConfigMailbox* m : profile.mailboxes) {
      auto* item = new QListWidgetItem(FromText(m->name), mailboxes_);
      // The name is kept in UserRole, and Check reads that value back, not the displayed text.
      item->setData(Qt::UserRole, FromText(m->name));
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(filter_->mailboxes.IndexOf(m->name, false) >= 0 ? Qt::Checked : Qt::Unchecked);
    }
  }
  // Names of mailboxes that no longer exist stay listed, so they are seen.
  for (int32_t i = 0; i < filter_->mailboxes.Count(); ++i) {
    const QString name = FromText(filter_->mailboxes.At(i));
    bool listed = false;
    for (int r = 0; r < mailboxes_->count(); ++r) {
      listed = listed || mailboxes_->item(r)->data(Qt::UserRole).toString().compare(name, Qt::CaseInsensitive) == 0;
    }
    if (listed) continue;
    auto* item = new QListWidgetItem(name, mailboxes_);
    item->setData(Qt::UserRole, name);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
  }

  auto* tabs = new QTabWidget();
  tabs->setObjectName(QStringLiteral("tabs"));
  tabs->addTab(rulesPage, T(kRules));
  tabs->addTab(actionsPage, T(kActions));
  tabs->addTab(mailboxes_, T(kMailboxes));

  problem_ = new QLabel();
  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setWordWrap(true);
  problem_->setStyleSheet(QStringLiteral("color: #b00000;"));
  problem_->hide();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->setObjectName(QStringLiteral("buttons"));

  // problem_ sits between the tabs and the buttons and stays hidden until ShowProblem fills it.
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(tabs, 1);
  layout->addWidget(problem_);
  layout->addWidget(buttons);
  resize(700, 660);

  // The tree and list are filled before any signal is connected, so filling the form here never
  // calls StoreRule or StoreAction.
  BuildRuleTree();
  BuildActionList();
  ShowRule();
  ShowAction();

  connect(buttons, &QDialogButtonBox::accepted, this, &FilterEditDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &FilterEditDialog::reject);
  // A change of current item only loads the form; the form's edits reach the copy through the
  // connections further down.
  connect(rules_, &QTreeWidget::currentItemChanged, this, [this] { ShowRule(); });
  connect(actions_, &QTreeWidget::currentItemChanged, this, [this] { ShowAction(); });
  connect(addRule, &QPushButton::clicked, this, [this] { AddRule(ConfigFilter::kPhrase, false); });
  connect(addInside, &QPushButton::clicked, this, [this] { AddRule(ConfigFilter::kPhrase, true); });
  connect(removeRule, &QPushButton::clicked, this, [this] { RemoveCurrentRule(); });
  connect(upRule, &QPushButton::clicked, this, [this] { MoveCurrentRule(-1); });
  connect(downRule, &QPushButton::clicked, this, [this] { MoveCurrentRule(1); });
  connect(addAction, &QPushButton::clicked, this, [this] { AddAction(ConfigFilter::kMarkRead); });
  connect(removeAction, &QPushButton::clicked, this, [this] { RemoveCurrentAction(); });
  // Every form change is written back at once. textEdited fires only on user typing, not on
  // setText, while combo boxes, the checkbox and the spin box also fire when changed from code, so
  // loading_ is what stops ShowRule and ShowAction from writing back.
  for (QComboBox* box : {ruleKind_, ruleField_}) {
    connect(box, &QComboBox::currentIndexChanged, this, [this] { StoreRule(); });
  }
  for (QLineEdit* edit : {ruleText_, ruleHeader_, ruleDescription_}) {
    connect(edit, &QLineEdit::textEdited, this, [this] { StoreRule(); });
  }
  connect(ruleNot_, &QCheckBox::toggled, this, [this] { StoreRule(); });
  for (QComboBox* box : {actionCode_, actionPart_, actionNotice_}) {
    connect(box, &QComboBox::currentIndexChanged, this, [this] { StoreAction(); });
  }
  connect(actionText_, &QLineEdit::textEdited, this, [this] { StoreAction(); });
  connect(actionMaxKB_, &QSpinBox::valueChanged, this, [this] { StoreAction(); });
}

FilterEditDialog::~FilterEditDialog() = default;

// Looks the key up through store_.Tr and converts the result with uitext::Q.
QString FilterEditDialog::T(const char* text) const { return uitext::Q(store_.Tr(text)); }

// --- Rules ------------------------------------------------------------------

void FilterEditDialog::BuildRuleTree() {
  // Clearing and refilling the tree changes its current item; loading_ keeps ShowRule from running
  // on each of those changes. Callers then call SelectRule or ShowRule to load the form.
  loading_ = true;
  rules_->clear();
  AddRuleItems(nullptr, filter_->rules);
  rules_->expandAll();
  rules_->resizeColumnToContents(1);
  rules_->resizeColumnToContents(2);
  loading_ = false;
}

// Walks the rules depth first, storing each rule's address in column 0 under UserRole. Those
// addresses stay usable because every structural change rebuilds the tree from filter_.
void FilterEditDialog::AddRuleItems(QTreeWidgetItem* parent, GPointerVector<ConfigFilter::Rule>& rules) {
  for (ConfigFilter::Rule* rule : rules) {
    auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(rules_);
    item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(rule)));
    UpdateRuleItem(item);
    AddRuleItems(item, rule->rules);
  }
}

// An item without a stored address is left as it is.
void FilterEditDialog::UpdateRuleItem(QTreeWidgetItem* item) {
  const auto* rule = reinterpret_cast<const ConfigFilter::Rule*>(item->data(0, Qt::UserRole).value<quintptr>());
  if (rule == nullptr) return;
  item->setText(0, FromText(ConfigFilter::Describe(*rule, &store_.Profile())));
  // A match count of 0 leaves the cell empty.
  item->setText(1, rule->matchCount > 0 ? QString::number(rule->matchCount) : QString());
  item->setText(2, TimeText(rule->lastMatch));
}

ConfigFilter::Rule* FilterEditDialog::CurrentRule() const {
  QTreeWidgetItem* item = rules_->currentItem();
  if (item == nullptr) return nullptr;
  return reinterpret_cast<ConfigFilter::Rule*>(item->data(0, Qt::UserRole).value<quintptr>());
}

// Returns the vector that holds item's rule, and puts the rule's position in it into index. That
// vector is filter_->rules for a top-level item and the parent rule's rules otherwise. The result
// is null only when item is null.
GPointerVector<ConfigFilter::Rule>* FilterEditDialog::SiblingsOf(QTreeWidgetItem* item, int32_t& index) const {
  if (item == nullptr) return nullptr;
  GPointerVector<ConfigFilter::Rule>* list = &filter_->rules;
  if (QTreeWidgetItem* parent = item->parent()) {
    list = &reinterpret_cast<ConfigFilter::Rule*>(parent->data(0, Qt::UserRole).value<quintptr>())->rules;
  }
  index = list->IndexOf(reinterpret_cast<ConfigFilter::Rule*>(item->data(0, Qt::UserRole).value<quintptr>()));
  return list;
}

// Walks every item depth first and makes the first match current. With no match, the current item
// stays as it was.
void FilterEditDialog::SelectRule(const ConfigFilter::Rule* rule) {
  for (QTreeWidgetItemIterator it(rules_); *it != nullptr; ++it) {
    if (reinterpret_cast<const ConfigFilter::Rule*>((*it)->data(0, Qt::UserRole).value<quintptr>()) == rule) {
      rules_->setCurrentItem(*it);
      return;
    }
  }
}

// A rule that is not an operator starts with kFieldSubject as its field. With inside set and an
// operator current, the new rule becomes that operator's last child. Otherwise it goes right after
// the current rule among its siblings: a current rule at index 2 gives a new rule at index 3. With
// no current rule, index is Count-1, so the rule is added at the end of the top level.
ConfigFilter::Rule* FilterEditDialog::AddRule(int32_t kind, bool inside) {
  auto* rule = new ConfigFilter::Rule();
  rule->kind = kind;
  if (!IsFilterOperator(kind)) rule->field = ConfigFilter::kFieldSubject;
  GLockGuard hold(*filter_);
  ConfigFilter::Rule* current = CurrentRule();
  if (inside && current != nullptr && IsFilterOperator(current->kind)) {
    current->rules.Add(rule);
  } else {
    int32_t index = -1;
    GPointerVector<ConfigFilter::Rule>* list = SiblingsOf(rules_->currentItem(), index);
    if (list == nullptr) list = &filter_->rules, index = filter_->rules.Count() - 1;
    list->InsertAt(index + 1, rule);
  }
  // Rebuilding drops all items, so the new rule is selected again by its address; the current-item
  // signal then loads it into the form.
  BuildRuleTree();
  SelectRule(rule);
  return rule;
}

void FilterEditDialog::RemoveCurrentRule() {
  int32_t index = -1;
  GPointerVector<ConfigFilter::Rule>* list = SiblingsOf(rules_->currentItem(), index);
  // Nothing happens when no rule is current or its position cannot be found.
  if (list == nullptr || index < 0) return;
  GLockGuard hold(*filter_);
  list->DeleteAt(index);
  // Signals are suppressed while the tree rebuilds, so ShowRule is called explicitly to disable or
  // refill the form.
  BuildRuleTree();
  ShowRule();
}

// Moves only within the current rule's sibling list. A move past either end returns at once: index
// 0 with delta -1 and the last index with delta 1 both do nothing. Moving index 1 down in three
// siblings removes it and inserts it at index 2.
void FilterEditDialog::MoveCurrentRule(int delta) {
  int32_t index = -1;
  GPointerVector<ConfigFilter::Rule>* list = SiblingsOf(rules_->currentItem(), index);
  if (list == nullptr || index < 0 || index + delta < 0 || index + delta >= list->Count()) return;
  GLockGuard hold(*filter_);
  ConfigFilter::Rule* rule = (*list)[index];
  list->RemoveAt(index);
  list->InsertAt(index + delta, rule);
  BuildRuleTree();
  SelectRule(rule);
}

void FilterEditDialog::ShowRule() {
  if (loading_) return;
  // While loading_ is set, the signals raised by SelectData, setText and setChecked cannot call
  // StoreRule and write half-filled values.
  loading_ = true;
  const ConfigFilter::Rule* rule = CurrentRule();
  for (QWidget* w : std::initializer_list<QWidget*>{ruleKind_, ruleField_, ruleText_, ruleHeader_, ruleDescription_,
                                                    ruleNot_}) {
    // With no current rule, the whole form is disabled. Only the texts and the checkbox are
    // cleared; the combo boxes keep their last selection.
    w->setEnabled(rule != nullptr);
  }
  if (rule != nullptr) {
    SelectData(ruleKind_, rule->kind);
    SelectData(ruleField_, rule->field);
    ruleText_->setText(FromText(rule->text));
    ruleHeader_->setText(FromText(rule->secondText));
    ruleDescription_->setText(FromText(rule->description));
    ruleNot_->setChecked((rule->flags & ConfigFilter::kRuleNot) != 0);
  } else {
    ruleText_->clear();
    ruleHeader_->clear();
    ruleDescription_->clear();
    ruleNot_->setChecked(false);
  }
  loading_ = false;
}

// Writes kind and field on every call, even when another widget changed.
void FilterEditDialog::StoreRule() {
  if (loading_) return;
  ConfigFilter::Rule* rule = CurrentRule();
  if (rule == nullptr) return;
  {
    GLockGuard hold(*rule);
    rule->kind = ruleKind_->currentData().toInt();
    rule->field = ruleField_->currentData().toInt();
    // Only what the user changed moves; unchanged texts keep their bytes.
    if (FromText(rule->text) != ruleText_->text()) rule->text = ToText(ruleText_->text());
    if (FromText(rule->secondText) != ruleHeader_->text()) rule->secondText = ToText(ruleHeader_->text());
    if (FromText(rule->description) != ruleDescription_->text()) rule->description = ToText(ruleDescription_->text());
    // Checking sets only kRuleNot, but unchecking clears both kRuleNot and kRulePredefinedNot.
    if (ruleNot_->isChecked()) rule->flags |= ConfigFilter::kRuleNot;
    else rule->flags &= ~(ConfigFilter::kRuleNot | ConfigFilter::kRulePredefinedNot);
  }
  // Refreshes the description text of the row, which is built from the updated rule.
  UpdateRuleItem(rules_->currentItem());
}

// --- Actions ----------------------------------------------------------------

QString FilterEditDialog::ActionRowText(const ConfigFilter::Action& a, int column) const {
  // Columns 0 to 3 match the four headers. A code with no CodeText shows its number, and a part of
  // 0 and a maxKB of 0 give empty cells.
  switch (column) {
    case 0: {
      const char* text = ConfigFilter::CodeText(a.code);
      return *text != '\0' ? T(text) : QString::number(a.code);
    }
    case 1: return a.part == 0 ? QString() : T(ConfigFilter::FieldText(a.part));
    case 2: return FromText(a.text);
    default: return a.maxKB != 0 ? QString::number(a.maxKB) : QString();
  }
}

void FilterEditDialog::BuildActionList() {
  loading_ = true;
  // The current row is remembered by position and restored only if it still exists. Removing the
  // last of three rows while at index 2 leaves no current row.
  const int current = actions_->currentItem() != nullptr ? actions_->indexOfTopLevelItem(actions_->currentItem()) : -1;
  actions_->clear();
  for (const ConfigFilter::Action* a : filter_->actions) {
    auto* item = new QTreeWidgetItem(actions_);
    for (int c = 0; c < 4; ++c) item->setText(c, ActionRowText(*a, c));
  }
  loading_ = false;
  // The restore happens after loading_ is cleared, so the signal it raises runs ShowAction.
  if (current >= 0 && current < actions_->topLevelItemCount()) actions_->setCurrentItem(actions_->topLevelItem(current));
}

void FilterEditDialog::ShowAction() {
  if (loading_) return;
  loading_ = true;
  const int index = actions_->currentItem() != nullptr ? actions_->indexOfTopLevelItem(actions_->currentItem()) : -1;
  // Rows map to filter_->actions by position, so an index outside the list gives no action.
  const ConfigFilter::Action* a = index >= 0 && index < filter_->actions.Count() ? filter_->actions[index] : nullptr;
  for (QWidget* w : std::initializer_list<QWidget*>{actionCode_, actionPart_, actionText_, actionNotice_, actionMaxKB_}) {
    w->setEnabled(a != nullptr);
  }
  if (a != nullptr) {
    SelectData(actionCode_, a->code);
    SelectData(actionPart_, a->part);
    actionText_->setText(FromText(a->text));
    // When both bits 4 and 8 are set, bit 4 wins and index 1 is shown.
    actionNotice_->setCurrentIndex((a->flags & 4) != 0 ? 1 : (a->flags & 8) != 0 ? 2 : 0);
    actionMaxKB_->setValue(a->maxKB);
  } else {
    // Only the text is cleared when no action is current; the disabled combo boxes and spin box
    // keep their last values.
    actionText_->clear();
  }
  loading_ = false;
}

void FilterEditDialog::StoreAction() {
  if (loading_) return;
  const int index = actions_->currentItem() != nullptr ? actions_->indexOfTopLevelItem(actions_->currentItem()) : -1;
  if (index < 0 || index >= filter_->actions.Count()) return;
  {
    GLockGuard hold(*filter_);
    ConfigFilter::Action& a = *filter_->actions[index];
    a.code = actionCode_->currentData().toInt();
    a.part = actionPart_->currentData().toInt();
    if (FromText(a.text) != actionText_->text()) a.text = ToText(actionText_->text());
    // Every flag bit other than 4 and 8 is kept. With flags 5 and the third notice entry (data 8),
    // the result is (5 & ~12) | 8 = 9.
    a.flags = (a.flags & ~12) | actionNotice_->currentData().toInt();
    a.maxKB = actionMaxKB_->value();
  }
  QTreeWidgetItem* item = actions_->currentItem();
  // Only the edited row is refreshed, and no rebuild is needed because no row moves.
  for (int c = 0; c < 4; ++c) item->setText(c, ActionRowText(*filter_->actions[index], c));
}

// The new action is appended at the end and its row made current, which loads it into the form.
ConfigFilter::Action* FilterEditDialog::AddAction(int32_t code) {
  auto* action = new ConfigFilter::Action();
  action->code = code;
  {
    GLockGuard hold(*filter_);
    filter_->actions.Add(action);
  }
  BuildActionList();
  actions_->setCurrentItem(actions_->topLevelItem(actions_->topLevelItemCount() - 1));
  return action;
}

void FilterEditDialog::RemoveCurrentAction() {
  const int index = actions_->currentItem() != nullptr ? actions_->indexOfTopLevelItem(actions_->currentItem()) : -1;
  if (index < 0) return;
  {
    GLockGuard hold(*filter_);
    filter_->actions.DeleteAt(index);
  }
  BuildActionList();
  // The row that replaces the removed one may or may not become current, so the form is reloaded
  // explicitly.
  ShowAction();
}

// --- Checking and accepting ---------------------------------------------------

void FilterEditDialog::ShowProblem(const std::string& path, const QString& text) {
  std::string field;
  // The path comes from CheckFilterRecord, or is "rules" after the circle test. It chooses which
  // tab row is selected, which widget gets focus and how the location is worded.
  const std::vector<int> rulePath = RulePath(path, field);
  QString where;
  QWidget* focus = nullptr;
  if (!rulePath.empty()) {
    // Select the rule that is refused.
    const GPointerVector<ConfigFilter::Rule>* list = &filter_->rules;
    const ConfigFilter::Rule* rule = nullptr;
    for (int i : rulePath) {
      // The walk stops at the first index that is out of range, so the deepest valid rule is
      // selected. If even the first index is invalid, rule stays null and SelectRule matches no
      // item.
      if (list == nullptr || i < 0 || i >= list->Count()) break;
      rule = (*list)[i];
      list = &rule->rules;
    }
    SelectRule(rule);
    QStringList numbers;
    for (int i : rulePath) numbers << QString::number(i + 1);
    where = T(kRuleNumber).replace(QStringLiteral("{1}"), numbers.join(QLatin1Char('.')));
    // Any field other than the four named ones focuses the description edit and adds no label.
    focus = field == "text" ? ruleText_ : field == "secondText" ? ruleHeader_ : field == "kind" ? ruleKind_
          : field == "field" ? static_cast<QWidget*>(ruleField_) : ruleDescription_;
    const QString label = field == "text" ? T(kText) : field == "secondText" ? T(kHeader) : field == "kind" ? T(kKind)
                        : field == "field" ? T(kField) : QString();
    if (!label.isEmpty()) where += QStringLiteral(" - ") + label;
  } else if (path.rfind("actions[", 0) == 0) {
    // The index starts right after the eight characters of "actions["; only a path containing
    // ".text" focuses the text edit.
    const int i = std::atoi(path.c_str() + 8);
    if (i >= 0 && i < actions_->topLevelItemCount()) actions_->setCurrentItem(actions_->topLevelItem(i));
    where = T(kActionNumber).replace(QStringLiteral("{1}"), QString::number(i + 1));
    const bool text = path.find(".text") != std::string::npos;
    focus = text ? static_cast<QWidget*>(actionText_) : actionCode_;
    where += QStringLiteral(" - ") + (text ? T(kActionText) : T(kAction));
  } else if (path.rfind("mailboxes[", 0) == 0) {
    where = T(kMailboxNumber).replace(QStringLiteral("{1}"), QString::number(std::atoi(path.c_str() + 10) + 1));
    // The number is read after the ten characters of "mailboxes[" and shown counted from 1.
    focus = mailboxes_;
  } else {
    where = T(kName);
    // Any other path, including "rules" with no bracket, points at the name field.
    focus = name_;
  }
  // The shared check's own words follow the field, after the path it names.
  QString reason = text;
  const int colon = reason.indexOf(QStringLiteral(": "));
  // With a non-empty path, everything up to and including the first ": " is dropped. A reason such
  // as "rules[0].text: empty" therefore shows only "empty" after the location.
  if (!path.empty() && colon >= 0) reason = reason.mid(colon + 2);
  problem_->setText(T(kProblem).replace(QStringLiteral("{1}"), where).replace(QStringLiteral("{2}"), reason));
  problem_->show();
  if (focus != nullptr) focus->setFocus();
}

// All top fields and mailbox choices are written into the copy before the check, so the checked
// record is the one Entry-style callers would take.
QString FilterEditDialog::Check() {
  // The top fields move into the copy only when they changed.
  {
    GLockGuard hold(*filter_);
    if (FromText(filter_->name) != name_->text()) filter_->name = ToText(name_->text());
    auto flag = [this](bool on, int32_t bit) {
      filter_->flags = on ? (filter_->flags | bit) : (filter_->flags & ~bit);
    };
    flag(enabled_->isChecked(), ConfigFilter::kFlagEnabled);
    flag(continue_->isChecked(), ConfigFilter::kFlagContinue);
    flag(listFilter_->isChecked(), ConfigFilter::kFlagListFilter);
    filter_->dayCount = dayCount_->value();
    GStringVector chosen;
    // Checked names are gathered in list order. A name equal to a stored one reuses the stored
    // bytes rather than a fresh UTF-8 conversion.
    for (int r = 0; r < mailboxes_->count(); ++r) {
      QListWidgetItem* item = mailboxes_->item(r);
      if (item->checkState() != Qt::Checked) continue;
      const QString name = item->data(Qt::UserRole).toString();
      // A name kept as it was keeps its bytes and its place.
      int32_t kept = -1;
      for (int32_t i = 0; i < filter_->mailboxes.Count() && kept < 0; ++i) {
        if (FromText(filter_->mailboxes.At(i)) == name) kept = i;
      }
      chosen.Add(kept >= 0 ? GString(filter_->mailboxes.At(kept)) : ToText(name));
    }
    // The stored order is kept for the names that stay.
    GStringVector ordered;
    // Names that stay keep their stored order, and new ones follow in list order. With [B, A]
    // stored and A, B, C checked, the result is [B, A, C]; unchecking B instead gives [A, C].
    for (int32_t i = 0; i < filter_->mailboxes.Count(); ++i) {
      if (chosen.IndexOf(filter_->mailboxes.At(i), true) >= 0) ordered.Add(filter_->mailboxes.At(i));
    }
    for (int32_t i = 0; i < chosen.Count(); ++i) {
      if (ordered.IndexOf(chosen.At(i), true) < 0) ordered.Add(chosen.At(i));
    }
    filter_->mailboxes.RemoveAll();
    for (int32_t i = 0; i < ordered.Count(); ++i) filter_->mailboxes.Add(ordered.At(i));
  }
  std::string path;
  // The first problem found is shown and its text returned; the circle test runs only when
  // CheckFilterRecord finds nothing.
  const GString problem = CheckFilterRecord(store_.Profile(), *filter_, others_, path);
  if (!problem.IsEmpty()) {
    ShowProblem(path, FromText(problem));
    return problem_->text();
  }
  // The circle test sees the other filters plus this edited copy.
  std::vector<const ConfigFilter*> all = others_;
  all.push_back(filter_.get());
  if (FilterClosesACircle(all, *filter_)) {
    ShowProblem("rules", T(kCircle));
    return problem_->text();
  }
  // An empty return means the copy may be kept, and any earlier problem text is hidden.
  problem_->hide();
  return QString();
}

void FilterEditDialog::accept() {
  // When Check fails, the dialog stays open with the problem shown and its field focused.
  if (!Check().isEmpty()) return;
  QDialog::accept();
}
