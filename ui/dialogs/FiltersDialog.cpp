/*
 * Shows the profile's filters in the order they are tried and edits working copies of them, then
 * commits every change at once through the SettingsStore. Each Entry keeps three views of one
 * filter: the editable copy, the live filter in the profile (null when new) and a snapshot taken
 * when the window opened, so Save can tell what changed. The button methods change only the copies
 * and redraw the list through Fill. Save checks every copy, applies renames and values to the live
 * filters under the list's lock, records what it replaced so the store can undo a failed commit,
 * then reloads the entries from the profile.
 */
#include "ui/dialogs/FiltersDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "config/ConfigFileIO.h"
#include "config/ConfigProfile.h"
#include "config/FilterRecord.h"
#include "ui/UiTexts.h"
#include "ui/dialogs/FilterEditDialog.h"
#include "ui/dialogs/SettingsStore.h"

namespace {

// Strings passed to T, which hands them to the store's Tr before they are shown.
constexpr const char* kTitle = "#152200#Filtri";
constexpr const char* kColumnName = "#152205#Filtro";
constexpr const char* kColumnMatches = "#152210#Corrispondenze";
constexpr const char* kColumnLast = "#152215#Ultima corrispondenza";
constexpr const char* kColumnMailboxes = "#152220#Caselle";
constexpr const char* kAdd = "#152225#Nuovo...";
constexpr const char* kEdit = "#152230#Modifica...";
constexpr const char* kRename = "#152235#Rinomina...";
constexpr const char* kRemove = "#152240#Elimina";
constexpr const char* kUp = "#152245#Su";
constexpr const char* kDown = "#152250#Giù";
constexpr const char* kNewName = "#152255#Nuovo filtro";
constexpr const char* kRenameTitle = "#152260#Nuovo nome del filtro:";
constexpr const char* kUsedBy = "#152265#Il filtro {1} è usato dal filtro {2}: modificare prima quel filtro.";
constexpr const char* kNameProblem = "#152270#Nome: {1}";

// Converts between the profile's GString and Qt text; ToText encodes as UTF-8.
QString FromText(const GString& text) { return uitext::Q(text); }
GString ToText(const QString& text) { return GString(text.toUtf8().constData()); }

// Adds up the match counts of a rule tree, sub-rules included, into count and keeps the latest
// lastMatch in last; the caller starts from zero values.
void Totals(const GPointerVector<ConfigFilter::Rule>& rules, int64_t& count, platform::SystemTime& last) {
  for (const ConfigFilter::Rule* r : rules) {
    count += r->matchCount;
    // Compares times field by field from year to second, ignoring milliseconds, so the tuple order
    // is chronological order.
    auto key = [](const platform::SystemTime& t) {
      return std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second);
    };
    if (key(r->lastMatch) > key(last)) last = r->lastMatch;
    Totals(r->rules, count, last);
  }
}

// Unlike the key in Totals, this includes milliseconds, so any engine update to the time counts as
// a change.
bool SameTime(const platform::SystemTime& a, const platform::SystemTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.milliseconds == b.milliseconds;
}

// A rule is the same rule in two trees when it sits at the same place and
// tests the same thing (its sub-rules aside: they are matched one by one).
bool SameOwnRule(const ConfigFilter::Rule& a, const ConfigFilter::Rule& b) {
  return a.field == b.field && a.kind == b.kind && a.flags == b.flags && a.text == b.text &&
         a.secondText == b.secondText;
}

// Adds to the saved rules what the engine counted in the live rules since
// the window opened, for every rule still the same in all three trees: the
// matches counted meanwhile are added to the window's count (which the user
// may have reset) and a newer last match is taken.
void CarryEngineCounts(GPointerVector<ConfigFilter::Rule>& saved, const GPointerVector<ConfigFilter::Rule>& opened,
                       const GPointerVector<ConfigFilter::Rule>& live) {
  // Rules are paired by position; past the shortest of the three lists no rule has a partner, so
  // nothing is carried there.
  const int32_t n = std::min({saved.Count(), opened.Count(), live.Count()});
  for (int32_t i = 0; i < n; ++i) {
    ConfigFilter::Rule& s = *saved[i];
    const ConfigFilter::Rule& o = *opened[i];
    ConfigFilter::Rule& l = *live[i];
    // A rule edited in the window, or changed in the profile since opening, no longer matches the
    // snapshot and keeps the window's values.
    if (!SameOwnRule(s, o) || !SameOwnRule(l, o)) continue;
    int32_t liveCount = 0;
    platform::SystemTime liveLast;
    {
      // The engine updates the live rule's counters under this lock, so both are read together.
      GLockGuard hold(l);
      liveCount = l.matchCount;
      liveLast = l.lastMatch;
    }
    // Matches the engine counted since opening, added to whatever the window holds: opened 5, live
    // 8 and a window count reset to 0 give 0 + 3 = 3.
    const int64_t moved = static_cast<int64_t>(liveCount) - o.matchCount;
    if (moved != 0) {
      const int64_t sum = static_cast<int64_t>(s.matchCount) + moved;
      // The sum is clamped to 0..kMaxStoredCount before it goes back into the 32-bit field, so a
      // negative or overflowing sum cannot be stored.
      s.matchCount = static_cast<int32_t>(std::clamp<int64_t>(sum, 0, kMaxStoredCount));
    }
    // A changed live time means the engine saw a match after opening, which is newer than anything
    // the window holds.
    if (!SameTime(liveLast, o.lastMatch)) s.lastMatch = liveLast;
    CarryEngineCounts(s.rules, o.rules, l.rules);
  }
}

}  // namespace

// Snapshots every profile filter twice (working copy and opened state) under the list's lock and
// keeps the highest revision among them for the commit in Save.
FiltersDialog::FiltersDialog(SettingsStore& store, QWidget* parent) : QDialog(parent), store_(store) {
  setObjectName(QStringLiteral("FiltersDialog"));
  setWindowTitle(T(kTitle));
  ConfigProfile& profile = store_.Profile();
  {
    GLockGuard hold(profile.filters);
    for (ConfigFilter* f : profile.filters) {
      Entry e;
      e.copy = std::make_unique<ConfigFilter>();
      e.opened = std::make_unique<ConfigFilter>();
      CopyFilterRecord(*f, *e.copy);
      CopyFilterRecord(*f, *e.opened);
      e.live = f;
      openedNames_.push_back(f->name);
      // The largest revision of any filter record is what Save passes to Commit as the state the
      // window started from.
      openedRevision_ = std::max(openedRevision_, store_.Revision(SettingsStore::Kind::Filter, f->name));
      entries_.push_back(std::move(e));
    }
  }

  list_ = new QTreeWidget();
  list_->setObjectName(QStringLiteral("filters"));
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({T(kColumnName), T(kColumnMatches), T(kColumnLast), T(kColumnMailboxes)});
  list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  list_->header()->setStretchLastSection(false);

  auto* side = new QVBoxLayout();
  auto button = [this, side](const char* text, const char* name) {
    auto* b = new QPushButton(T(text));
    b->setObjectName(QString::fromLatin1(name));
    // Keeps a focused side button from becoming the default that Enter presses.
    b->setAutoDefault(false);
    side->addWidget(b);
    return b;
  };
  QPushButton* add = button(kAdd, "add");
  QPushButton* edit = button(kEdit, "edit");
  QPushButton* rename = button(kRename, "rename");
  QPushButton* remove = button(kRemove, "remove");
  side->addSpacing(12);
  QPushButton* up = button(kUp, "up");
  QPushButton* down = button(kDown, "down");
  side->addStretch();

  auto* row = new QHBoxLayout();
  row->addWidget(list_, 1);
  row->addLayout(side);
  problem_ = new QLabel();
  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setWordWrap(true);
  problem_->setStyleSheet(QStringLiteral("color: #b00000;"));
  problem_->hide();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->setObjectName(QStringLiteral("buttons"));
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row, 1);
  layout->addWidget(problem_);
  layout->addWidget(buttons);
  resize(680, 400);
  Fill();

  // Row of the selected item, or -1 when nothing is selected.
  auto current = [this] { return list_->currentItem() != nullptr ? list_->indexOfTopLevelItem(list_->currentItem()) : -1; };
  connect(buttons, &QDialogButtonBox::accepted, this, &FiltersDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &FiltersDialog::reject);
  connect(add, &QPushButton::clicked, this, [this] { Edit(-1); });
  connect(edit, &QPushButton::clicked, this, [this, current] { Edit(current()); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this, current] { Edit(current()); });
  connect(rename, &QPushButton::clicked, this, [this, current] {
    const int r = current();
    if (r < 0) return;
    bool ok = false;
    const QString name = QInputDialog::getText(this, T(kRename), T(kRenameTitle), QLineEdit::Normal,
                                               FromText(At(r).name), &ok);
    if (ok) ShowProblem(RenameFilter(r, name));
  });
  connect(remove, &QPushButton::clicked, this, [this, current] {
    if (current() >= 0) ShowProblem(RemoveFilter(current()));
  });
  connect(up, &QPushButton::clicked, this, [this, current] { MoveFilter(current(), -1); });
  connect(down, &QPushButton::clicked, this, [this, current] { MoveFilter(current(), 1); });
  // The check box of a row is the filter's enabled flag.
  connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    const int r = list_->indexOfTopLevelItem(item);
    // Only the check box in the name column maps to a flag; other columns are text only.
    if (column != 0 || r < 0) return;
    ConfigFilter& f = At(r);
    const bool on = item->checkState(0) == Qt::Checked;
    GLockGuard hold(f);
    f.flags = on ? (f.flags | ConfigFilter::kFlagEnabled) : (f.flags & ~ConfigFilter::kFlagEnabled);
  });
}

FiltersDialog::~FiltersDialog() = default;

QString FiltersDialog::T(const char* text) const { return uitext::Q(store_.Tr(text)); }

void FiltersDialog::Fill() {
  const int current = list_->currentItem() != nullptr ? list_->indexOfTopLevelItem(list_->currentItem()) : -1;
  // Blocks itemChanged while rows are rebuilt, so setting check states here does not write the
  // enabled flag back.
  QSignalBlocker block(list_);
  list_->clear();
  for (const Entry& e : entries_) {
    const ConfigFilter& f = *e.copy;
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, FromText(f.name));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, (f.flags & ConfigFilter::kFlagEnabled) != 0 ? Qt::Checked : Qt::Unchecked);
    int64_t count = 0;
    // Starts at year 0, so a filter whose rules never matched leaves the date column empty.
    platform::SystemTime last{};
    Totals(f.rules, count, last);
    item->setText(1, QString::number(count));
    if (last.year != 0) {
      char buffer[40];
      // Zero-padded year-month-day hour:minute; seconds are not shown.
      std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u", last.year, last.month, last.day, last.hour,
                    last.minute);
      item->setText(2, QString::fromLatin1(buffer));
    }
    QStringList names;
    for (int32_t i = 0; i < f.mailboxes.Count(); ++i) names << FromText(f.mailboxes.At(i));
    item->setText(3, names.join(QStringLiteral(", ")));
  }
  // The name column stretches; the other three are sized to their new contents.
  for (int c = 1; c < 4; ++c) list_->resizeColumnToContents(c);
  // Restores the selection by row number, as long as that row still exists.
  if (current >= 0 && current < list_->topLevelItemCount()) list_->setCurrentItem(list_->topLevelItem(current));
}

void FiltersDialog::ShowProblem(const QString& text) {
  problem_->setText(text);
  // An empty text hides the label; the list is redrawn either way because the action before it may
  // have changed the copies.
  problem_->setVisible(!text.isEmpty());
  Fill();
}

std::vector<const ConfigFilter*> FiltersDialog::Others(int row) const {
  std::vector<const ConfigFilter*> others;
  for (size_t i = 0; i < entries_.size(); ++i) {
    // With row -1 no index matches, so every copy is returned.
    if (static_cast<int>(i) != row) others.push_back(entries_[i].copy.get());
  }
  return others;
}

QString FiltersDialog::AddFilter(std::unique_ptr<ConfigFilter> filter) {
  std::string path;
  // A new filter is checked against every existing copy; its entry has neither live nor opened,
  // which makes Save count it as a change.
  const GString problem = CheckFilterRecord(store_.Profile(), *filter, Others(-1), path);
  if (!problem.IsEmpty()) return FromText(problem);
  Entry e;
  e.copy = std::move(filter);
  entries_.push_back(std::move(e));
  Fill();
  list_->setCurrentItem(list_->topLevelItem(list_->topLevelItemCount() - 1));
  return QString();
}

QString FiltersDialog::ReplaceFilter(int row, std::unique_ptr<ConfigFilter> filter) {
  // A new name goes through RenameFilter first; if the rename is refused, the edited filter is
  // dropped and the refusal is returned.
  if (row < 0 || row >= Count()) return QString();
  // A new name goes through the rename, which follows the references.
  if (filter->name != At(row).name) {
    const QString problem = RenameFilter(row, FromText(filter->name));
    if (!problem.isEmpty()) return problem;
  }
  // The edited filter replaces the copy, which already carries the new name after the rename.
  entries_[static_cast<size_t>(row)].copy = std::move(filter);
  Fill();
  return QString();
}

QString FiltersDialog::RenameFilter(int row, const QString& name) {
  if (row < 0 || row >= Count()) return QString();
  ConfigFilter& f = At(row);
  const GString to = ToText(name);
  if (to == f.name) return QString();
  // The name is checked as a whole filter record would be.
  ConfigFilter probe(to);
  // Checks a filter holding only the new name against the other copies, so name clashes and name
  // rules are refused here.
  std::string path;
  const GString problem = CheckFilterRecord(store_.Profile(), probe, Others(row), path);
  // Keeps the checker's text from its seventh character on and puts it into the name message.
  if (!problem.IsEmpty()) return T(kNameProblem).replace(QStringLiteral("{1}"), FromText(problem.Mid(6)));
  const GString from = f.name;
  {
    GLockGuard hold(f);
    f.name = to;
  }
  std::vector<ConfigFilter*> all;
  for (Entry& e : entries_) all.push_back(e.copy.get());
  // Rewrites the old name to the new one in every copy, so rules and actions that point at this
  // filter follow it.
  RenameFilterReferences(all, from, to);
  Fill();
  return QString();
}

QString FiltersDialog::RemoveFilter(int row) {
  if (row < 0 || row >= Count()) return QString();
  std::vector<const ConfigFilter*> all;
  for (const Entry& e : entries_) all.push_back(e.copy.get());
  // Gives the name of a filter that still refers to this one; removal is refused while it is not
  // empty.
  const GString user = FilterUsedBy(all, At(row));
  if (!user.IsEmpty()) {
    return T(kUsedBy).replace(QStringLiteral("{1}"), FromText(At(row).name)).replace(QStringLiteral("{2}"), FromText(user));
  }
  entries_.erase(entries_.begin() + row);
  Fill();
  return QString();
}

void FiltersDialog::MoveFilter(int row, int delta) {
  // Does nothing when the row or its target falls outside the list, so Up on the first row and
  // Down on the last are ignored.
  if (row < 0 || row >= Count() || row + delta < 0 || row + delta >= Count()) return;
  std::swap(entries_[static_cast<size_t>(row)], entries_[static_cast<size_t>(row + delta)]);
  Fill();
  list_->setCurrentItem(list_->topLevelItem(row + delta));
}

void FiltersDialog::Edit(int row) {
  std::unique_ptr<ConfigFilter> fresh;
  if (row < 0) {
    // A new filter gets the translated default name; the editor works on its own copy, so fresh
    // only has to live until exec returns.
    fresh = std::make_unique<ConfigFilter>(ToText(T(kNewName)));
  }
  const ConfigFilter& shown = row < 0 ? *fresh : At(row);
  FilterEditDialog editor(store_, shown, Others(row), this);
  if (editor.exec() != QDialog::Accepted) return;
  // The editor's result goes through the same checks as the buttons, and any refusal appears under
  // the list.
  ShowProblem(row < 0 ? AddFilter(editor.TakeFilter()) : ReplaceFilter(row, editor.TakeFilter()));
}

QString FiltersDialog::Save() {
  // Nothing changed: nothing is written.
  bool changed = entries_.size() != openedNames_.size();
  // Any changed count, new entry, edited copy, or live name that differs in more than case from
  // the name seen at opening means a commit.
  for (size_t i = 0; i < entries_.size() && !changed; ++i) {
    const Entry& e = entries_[i];
    changed = e.live == nullptr || e.opened == nullptr || !SameFilterRecord(*e.copy, *e.opened) ||
              !e.live->name.EqualsNoCase(openedNames_[i]);
  }
  if (!changed) return QString();

  std::vector<SettingsStore::Record> records;
  // Both the names seen at opening and the current names are handed to Commit, covering removed,
  // renamed and added filters.
  for (const GString& name : openedNames_) records.push_back({SettingsStore::Kind::Filter, name});
  for (const Entry& e : entries_) records.push_back({SettingsStore::Kind::Filter, e.copy->name});

  // What the change did, so a failed save can put it back.
  struct Before {
    std::vector<ConfigFilter*> order;
    std::vector<std::pair<ConfigFilter*, std::unique_ptr<ConfigFilter>>> values;
    std::vector<std::unique_ptr<ConfigFilter>> removed;
    std::vector<ConfigFilter*> added;
  };
  // Shared, so change and undo see the same snapshot after Save returns to the store.
  auto before = std::make_shared<Before>();

  auto change = [this, before](ConfigProfile& profile, GString& error) {
    GLockGuard hold(profile.filters);
    std::vector<const ConfigFilter*> all;
    for (const Entry& e : entries_) all.push_back(e.copy.get());
    // Each copy is checked against all the others, plus a check that its filter rules cannot lead
    // back to itself; the first refusal stops the commit before the profile is touched.
    for (size_t i = 0; i < entries_.size(); ++i) {
      std::vector<const ConfigFilter*> others = all;
      others.erase(others.begin() + static_cast<long>(i));
      std::string path;
      error = CheckFilterRecord(profile, *entries_[i].copy, others, path);
      if (!error.IsEmpty()) return false;
      if (FilterClosesACircle(all, *entries_[i].copy)) {
        error = "rules: its filter rules would lead back to it in a circle";
        return false;
      }
    }
    // Snapshots the current order and a value copy of each live filter, which undo restores.
    for (ConfigFilter* f : profile.filters) {
      before->order.push_back(f);
      auto copy = std::make_unique<ConfigFilter>();
      CopyFilterRecord(*f, *copy);
      before->values.emplace_back(f, std::move(copy));
    }
    // Renames first, with the program's rename (it follows the references
    // in every filter); then the edited values. A rename it refuses (names
    // swapped between two filters) is still right after the copies below,
    // which carry the window's names and references.
    for (Entry& e : entries_) {
      if (e.live != nullptr && profile.filters.IndexOf(e.live) >= 0 && e.live->name != e.copy->name) {
        profile.RenameFilter(*e.live, e.copy->name);
      }
    }
    std::vector<ConfigFilter*> order;
    for (Entry& e : entries_) {
      // A live filter that has left the profile since opening is replaced by a new one built from
      // the copy.
      ConfigFilter* live = e.live != nullptr && profile.filters.IndexOf(e.live) >= 0 ? e.live : nullptr;
      if (live == nullptr) {
        live = new ConfigFilter();
        CopyFilterRecord(*e.copy, *live);
        before->added.push_back(live);
      } else if (e.opened == nullptr || !SameFilterRecord(*e.copy, *e.opened)) {
        // The engine may have counted matches since the window opened: they
        // are kept (on a copy, so a refused save adds nothing twice).
        ConfigFilter merged;
        CopyFilterRecord(*e.copy, merged);
        if (e.opened != nullptr) CarryEngineCounts(merged.rules, e.opened->rules, live->rules);
        CopyFilterRecord(merged, *live);
      }
      order.push_back(live);
    }
    // Filters no longer listed leave the profile; they are deleted only once saved.
    for (ConfigFilter* f : before->order) {
      // Live filters missing from the new order are owned by removed from here on; they are
      // deleted only when the commit succeeds.
      if (std::find(order.begin(), order.end(), f) == order.end()) before->removed.emplace_back(f);
    }
    // Empties the list without deleting its filters, then turns ownership back on for the new
    // order.
    profile.filters.SetOwnsItems(false);
    profile.filters.RemoveAll();
    profile.filters.SetOwnsItems(true);
    for (ConfigFilter* f : order) profile.filters.Add(f);
    return true;
  };
  // Puts back the exact objects in their old order, deletes the ones change created, hands the
  // removed ones back to the list, and restores each old value.
  auto undo = [before](ConfigProfile& profile) {
    GLockGuard hold(profile.filters);
    profile.filters.SetOwnsItems(false);
    profile.filters.RemoveAll();
    profile.filters.SetOwnsItems(true);
    for (ConfigFilter* f : before->added) delete f;
    // release drops ownership without deleting, since these filters go back into the list below.
    for (auto& r : before->removed) r.release();
    for (auto& [f, value] : before->values) CopyFilterRecord(*value, *f);
    for (ConfigFilter* f : before->order) profile.filters.Add(f);
  };
  GString error;
  if (!store_.Commit(records, openedRevision_, change, undo, error)) return FromText(error);
  // Saved: the window now holds what the profile holds.
  before->removed.clear();
  openedNames_.clear();
  {
    ConfigProfile& profile = store_.Profile();
    GLockGuard hold(profile.filters);
    // Reloads the entries from the profile, so a second Save compares against what was just
    // written.
    entries_.clear();
    for (ConfigFilter* f : profile.filters) {
      Entry e;
      e.copy = std::make_unique<ConfigFilter>();
      e.opened = std::make_unique<ConfigFilter>();
      CopyFilterRecord(*f, *e.copy);
      CopyFilterRecord(*f, *e.opened);
      e.live = f;
      openedNames_.push_back(f->name);
      openedRevision_ = std::max(openedRevision_, store_.Revision(SettingsStore::Kind::Filter, f->name));
      entries_.push_back(std::move(e));
    }
  }
  return QString();
}

void FiltersDialog::accept() {
  // A refused save keeps the dialog open with the reason shown.
  const QString problem = Save();
  if (!problem.isEmpty()) {
    ShowProblem(problem);
    return;
  }
  QDialog::accept();
}
