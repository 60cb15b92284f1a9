// FilterEditDialog: one filter's name and flags, its rule tree (operators
// with their sub-rules, each match rule's field, kind and texts), its
// actions with their parameters and the mailboxes it applies to. It edits a
// copy; the filters window takes the copy when the dialog is accepted, after
// the same checks as the orbel filter command.
#pragma once

#include <QDialog>
#include <memory>
#include <vector>

#include "config/ConfigFilter.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;
class SettingsStore;

class FilterEditDialog : public QDialog {
  Q_OBJECT

 public:
  // others: the other filters of the list the filter belongs to (names in
  // use, targets of filter rules and list actions).
  FilterEditDialog(SettingsStore& store, const ConfigFilter& filter, std::vector<const ConfigFilter*> others,
                   QWidget* parent = nullptr);
  ~FilterEditDialog() override;

  // The filter as edited.
  const ConfigFilter& Filter() const { return *filter_; }
  std::unique_ptr<ConfigFilter> TakeFilter() { return std::move(filter_); }

  // What the buttons do, for the window and for tests.
  // Adds a rule of kind after the current one (inside: as the last sub-rule
  // of the current operator) and selects it.
  ConfigFilter::Rule* AddRule(int32_t kind, bool inside);
  void RemoveCurrentRule();
  void MoveCurrentRule(int delta);
  ConfigFilter::Action* AddAction(int32_t code);
  void RemoveCurrentAction();
  // Checks the edited filter; "" when it may be kept, else the text shown,
  // which names the field.
  QString Check();

  void accept() override;

 private:
  void BuildRuleTree();
  void AddRuleItems(QTreeWidgetItem* parent, GPointerVector<ConfigFilter::Rule>& rules);
  void ShowRule();
  void StoreRule();
  void UpdateRuleItem(QTreeWidgetItem* item);
  void BuildActionList();
  void ShowAction();
  void StoreAction();
  QString ActionRowText(const ConfigFilter::Action& action, int column) const;
  ConfigFilter::Rule* CurrentRule() const;
  GPointerVector<ConfigFilter::Rule>* SiblingsOf(QTreeWidgetItem* item, int32_t& index) const;
  void SelectRule(const ConfigFilter::Rule* rule);
  void ShowProblem(const std::string& path, const QString& text);
  QString T(const char* text) const;

  SettingsStore& store_;
  std::unique_ptr<ConfigFilter> filter_;
  std::vector<const ConfigFilter*> others_;
  bool loading_ = false;

  QLineEdit* name_;
  QCheckBox* enabled_;
  QCheckBox* continue_;
  QCheckBox* listFilter_;
  QSpinBox* dayCount_;
  QTreeWidget* rules_;
  QComboBox* ruleKind_;
  QComboBox* ruleField_;
  QLineEdit* ruleText_;
  QLineEdit* ruleHeader_;
  QLineEdit* ruleDescription_;
  QCheckBox* ruleNot_;
  QTreeWidget* actions_;
  QComboBox* actionCode_;
  QComboBox* actionPart_;
  QLineEdit* actionText_;
  QComboBox* actionNotice_;
  QSpinBox* actionMaxKB_;
  QListWidget* mailboxes_;
  QLabel* problem_;
};
