/*
 * Edits the profile's tabs (add, rename, remove, move) and shows its labels in a table that cannot
 * be edited. Each tab edit goes through Run as a change with its undo, committed through
 * SettingsStore under the one kTabList key. The revision Run commits against is taken by Fill,
 * which reloads the list after each successful edit. savedAny_ records that something was saved,
 * for OpenLabelsAndTabsPage.
 */
#include "ui/dialogs/LabelsAndTabsDialog.h"

#include <QColor>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <memory>

#include "config/ConfigLabel.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "config/ConfigTab.h"
#include "config/ConfigRecordChecks.h"
#include "config/ConfigTabEdits.h"
#include "ui/dialogs/RecordDialogTexts.h"
#include "ui/dialogs/SettingsPages.h"
#include "ui/dialogs/SettingsStore.h"

using recorddlg::G;
using recorddlg::Q;
namespace rt = recordtext;

namespace {

// The tab list as a whole: moving or adding changes every position.
const GString kTabList("");

// 0x00BBGGRR as a colour.
QColor Colour(int32_t value) {
  // The low byte is red, so 0x00336699 gives red 0x99, green 0x66 and blue 0x33; the top byte is
  // ignored.
  return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

}  // namespace

LabelsAndTabsDialog::LabelsAndTabsDialog(SettingsStore& store, QWidget* parent) : QDialog(parent), store_(store) {
  setObjectName(QStringLiteral("LabelsAndTabsDialog"));
  setWindowTitle(recorddlg::Tr(store_, rt::kLabelsTabsTitle));
  auto tr = [this](const char* text) { return recorddlg::Tr(store_, text); };
  auto button = [this](const char* name, const QString& text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };

  auto* tabsBox = new QGroupBox(tr(rt::kTabs), this);
  tabs_ = new QListWidget(tabsBox);
  tabs_->setObjectName(QStringLiteral("TabList"));
  name_ = new QLineEdit(tabsBox);
  name_->setObjectName(QStringLiteral("tab-name"));
  auto* add = button("AddTab", tr(rt::kAdd));
  auto* rename = button("RenameTab", tr(rt::kRename));
  auto* remove = button("RemoveTab", tr(rt::kRemove));
  auto* up = button("MoveUp", tr(rt::kMoveUp));
  auto* down = button("MoveDown", tr(rt::kMoveDown));
  auto* side = new QVBoxLayout;
  for (QPushButton* b : {add, rename, remove, up, down}) side->addWidget(b);
  side->addStretch(1);
  auto* listRow = new QHBoxLayout;
  listRow->addWidget(tabs_, 1);
  listRow->addLayout(side);
  auto* nameForm = new QFormLayout;
  nameForm->addRow(tr(rt::kTabName), name_);
  auto* tabsLayout = new QVBoxLayout(tabsBox);
  tabsLayout->addLayout(listRow, 1);
  tabsLayout->addLayout(nameForm);

  auto* labelsBox = new QGroupBox(tr(rt::kLabels), this);
  labels_ = new QTableWidget(labelsBox);
  labels_->setObjectName(QStringLiteral("LabelTable"));
  labels_->setColumnCount(3);
  labels_->setHorizontalHeaderLabels({tr(rt::kLabels), tr(rt::kLabelPriority), tr(rt::kLabelColours)});
  labels_->verticalHeader()->setVisible(false);
  // No editing and no selection: labels are shown here, not changed.
  labels_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  labels_->setSelectionMode(QAbstractItemView::NoSelection);
  labels_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  labels_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  labels_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  const ConfigProfile& profile = store_.Profile();
  labels_->setRowCount(profile.labels.Count());
  for (int32_t i = 0; i < profile.labels.Count(); ++i) {
    const ConfigLabel* l = profile.labels[i];
    auto* text = new QTableWidgetItem(recorddlg::Tr(store_, l->text));
    // The label's text takes colour1, and a disabled label's row text is shown disabled.
    text->setForeground(Colour(l->colour1));
    if (!l->enabled) text->setFlags(text->flags() & ~Qt::ItemIsEnabled);
    labels_->setItem(i, 0, text);
    auto* priority = new QTableWidgetItem(QString::number(l->priority));
    priority->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labels_->setItem(i, 1, priority);
    auto* colours = new QTableWidgetItem(QStringLiteral("    "));
    // The third column is a blank swatch filled with colour2.
    colours->setBackground(Colour(l->colour2));
    labels_->setItem(i, 2, colours);
  }
  auto* labelsNote = new QLabel(tr(rt::kLabelsNote), labelsBox);
  labelsNote->setWordWrap(true);
  auto* labelsLayout = new QVBoxLayout(labelsBox);
  labelsLayout->addWidget(labels_, 1);
  labelsLayout->addWidget(labelsNote);

  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("ErrorLabel"));
  error_->setWordWrap(true);
  error_->setVisible(false);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* close = buttons->addButton(tr(rt::kClose), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("CloseButton"));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(add, &QPushButton::clicked, this, [this] { AddTab(); });
  connect(rename, &QPushButton::clicked, this, [this] { RenameTab(); });
  connect(remove, &QPushButton::clicked, this, [this] { RemoveTab(); });
  connect(up, &QPushButton::clicked, this, [this] { MoveTab(-1); });
  connect(down, &QPushButton::clicked, this, [this] { MoveTab(1); });
  connect(tabs_, &QListWidget::currentRowChanged, this, [this](int row) {
    // Selecting a row copies its shown text into the name box. Row -1, as during clear(), leaves
    // the box alone.
    if (row >= 0) name_->setText(tabs_->item(row)->text());
  });

  auto* columns = new QHBoxLayout;
  columns->addWidget(tabsBox, 1);
  columns->addWidget(labelsBox, 1);
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(columns, 1);
  outer->addWidget(error_);
  outer->addWidget(buttons);
  resize(760, 360);
  // Fills the list, selects the first tab and takes the starting revision.
  Fill(0);
}

QString LabelsAndTabsDialog::ErrorText() const { return !error_->isHidden() ? error_->text() : QString(); }

void LabelsAndTabsDialog::Fill(int select) {
  tabs_->clear();
  const ConfigProfile& profile = store_.Profile();
  for (const ConfigTab* t : profile.tabs) {
    auto* item = new QListWidgetItem(recorddlg::Tr(store_, t->name));
    // The item shows the translated name, while UserRole keeps the stored name that FindTab and
    // the edits use.
    item->setData(Qt::UserRole, Q(t->name));
    tabs_->addItem(item);
  }
  // The row is clamped: with 5 tabs, select 5 gives row 4 and -1 gives row 0.
  if (tabs_->count() > 0) tabs_->setCurrentRow(std::min(std::max(select, 0), tabs_->count() - 1));
  // Re-read after every fill, so the next commit is checked against the list now shown.
  openedRevision_ = store_.Revision(SettingsStore::Kind::Tab, kTabList);
}

bool LabelsAndTabsDialog::SelectTab(const QString& name) {
  for (int i = 0; i < tabs_->count(); ++i) {
    // Either the stored or the translated name matches, with case ignored.
    if (tabs_->item(i)->data(Qt::UserRole).toString().compare(name, Qt::CaseInsensitive) == 0 ||
        tabs_->item(i)->text().compare(name, Qt::CaseInsensitive) == 0) {
      tabs_->setCurrentRow(i);
      return true;
    }
  }
  return false;
}

GString LabelsAndTabsDialog::SelectedName() const {
  QListWidgetItem* item = tabs_->currentItem();
  return item != nullptr ? G(item->data(Qt::UserRole).toString()) : GString();
}

bool LabelsAndTabsDialog::Run(const std::function<GString(ConfigProfile&)>& change,
                              const std::function<void(ConfigProfile&)>& undo) {
  // Clears the error line before each attempt, so a success leaves no old message.
  recorddlg::ShowInfo(error_, QString());
  GString error;
  bool fieldError = false;
  const bool ok = store_.Commit(
      {{SettingsStore::Kind::Tab, kTabList}}, openedRevision_,
      [&](ConfigProfile& p, GString& why) {
        why = change(p);
        // Marks a refusal from the change itself, which is shown against the tab-name field. Any
        // other Commit failure is shown as a plain error.
        fieldError = !why.IsEmpty();
        return why.IsEmpty();
      },
      undo, error);
  if (!ok) {
    if (fieldError) {
      recorddlg::ShowFieldError(this, error_, store_, {"tab-name", error});
    } else {
      recorddlg::ShowError(error_, Q(error));
    }
    return false;
  }
  savedAny_ = true;
  return true;
}

bool LabelsAndTabsDialog::AddTab() {
  const GString name = G(name_->text().trimmed());
  // The undo removes the added tab by name.
  if (!Run([name](ConfigProfile& p) { return configtabs::Add(p, name); },
           [name](ConfigProfile& p) {
             if (ConfigTab* t = p.FindTab(name)) configtabs::Remove(p, t);
           })) {
    return false;
  }
  // The old count is one past the old last row. Once refilled, that is the new last row, or it is
  // clamped to the last row.
  Fill(tabs_->count());
  return true;
}

bool LabelsAndTabsDialog::RenameTab() {
  const GString oldName = SelectedName();
  const int row = tabs_->currentRow();
  if (oldName.IsEmpty()) return false;
  // The shown text of a built-in tab name is its translation: unchanged,
  // the stored name stays.
  if (name_->text() == tabs_->currentItem()->text()) return true;
  // The typed name is trimmed, but the check above compares untrimmed text.
  const GString newName = G(name_->text().trimmed());
  if (!Run(
          [oldName, newName](ConfigProfile& p) {
            ConfigTab* t = p.FindTab(oldName);
            return t == nullptr ? GString("no tab has that name") : configtabs::Rename(p, *t, newName);
          },
          [oldName, newName](ConfigProfile& p) {
            // The undo renames the tab found under the new name back to the old one.
            if (ConfigTab* t = p.FindTab(newName)) t->name = oldName;
          })) {
    return false;
  }
  Fill(row);
  return true;
}

bool LabelsAndTabsDialog::RemoveTab() {
  const GString name = SelectedName();
  const int row = tabs_->currentRow();
  if (name.IsEmpty()) return false;
  ConfigProfile& profile = store_.Profile();
  ConfigTab* tab = profile.FindTab(name);
  if (tab == nullptr) return false;
  // The last tab cannot be removed.
  if (profile.tabs.Count() <= 1) {
    recorddlg::ShowError(error_, recorddlg::Tr(store_, rt::kLastTab));
    return false;
  }
  // Names of the mailboxes on this tab, shared with the undo so it can point them back at a
  // re-added tab.
  auto users = std::make_shared<std::vector<GString>>();
  for (const ConfigMailbox* m : profile.mailboxes) {
    if (m->tab == tab) users->push_back(m->name);
  }
  // Only a tab used by some mailbox needs the user's confirmation.
  if (!users->empty() && !ask_(this, recorddlg::Tr(store_, rt::kTabInUse, G(tabs_->currentItem()->text())))) {
    return false;
  }
  // The position and flags are kept for the undo, which re-adds the tab, restores its flags and
  // moves it from the end back to `index`.
  const int32_t index = profile.tabs.IndexOf(tab);
  const int32_t flags = tab->flags;
  if (!Run(
          [name](ConfigProfile& p) {
            ConfigTab* t = p.FindTab(name);
            return t == nullptr ? GString("no tab has that name") : configtabs::Remove(p, t);
          },
          [name, index, flags, users](ConfigProfile& p) {
            ConfigTab* t = nullptr;
            if (!configtabs::Add(p, name, &t).IsEmpty() || t == nullptr) return;
            t->flags = flags;
            configtabs::Move(p, p.tabs.Count() - 1, index);
            for (const GString& m : *users) {
              if (ConfigMailbox* mb = p.FindMailbox(m)) mb->tab = t;
            }
          })) {
    return false;
  }
  // When the removed tab was the last row, Fill clamps the selection to the new last row.
  Fill(row);
  return true;
}

bool LabelsAndTabsDialog::MoveTab(int delta) {
  const int from = tabs_->currentRow();
  const int to = from + delta;
  // Moving the first tab up or the last one down does nothing and returns false.
  if (from < 0 || to < 0 || to >= tabs_->count()) return false;
  if (!Run([from, to](ConfigProfile& p) { return configtabs::Move(p, from, to); },
           [from, to](ConfigProfile& p) { configtabs::Move(p, to, from); })) {
    return false;
  }
  Fill(to);
  return true;
}

bool LabelsAndTabsDialog::SaveUnchanged() {
  // Commits a change that does nothing and has no undo. It succeeds or fails as the store's own
  // checks on the tab list decide.
  return Run([](ConfigProfile&) { return GString(); }, nullptr);
}

bool OpenLabelsAndTabsPage(SettingsStore& store, QWidget* parent) {
  LabelsAndTabsDialog dialog(store, parent);
  dialog.exec();
  // True when any edit was saved during the dialog.
  return dialog.SavedAny();
}
