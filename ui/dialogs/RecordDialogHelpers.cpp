/*
 * Implements the helpers the record dialogs share: GString and QString conversion through UTF-8,
 * translated texts with {1} and {2} filled in, and a "loaded" marker kept as a dynamic Qt property
 * on each edit or combo. Take, TakeInt and Changed compare a control against that marker, so Load,
 * LoadInt or LoadIndex must run first; without it an edit reads as loaded empty and a combo as
 * loaded at index 0. Error reporting finds a control by its object name, works out its visible
 * label, writes the message into the error line and brings the control's tab to the front.
 */
#include "ui/dialogs/RecordDialogHelpers.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>

#include "config/ConfigRecordChecks.h"
#include "ui/dialogs/RecordDialogTexts.h"
#include "ui/dialogs/SettingsStore.h"

namespace recorddlg {

namespace {
// Name of the dynamic property holding the value a control was loaded with; SendersDialog uses the
// same name for its signature box.
constexpr const char* kLoaded = "orbelLoaded";
}

bool AskWithMessageBox(QWidget* parent, const QString& text) {
  // No is the default button, so pressing Enter declines; with no parent the box has an empty
  // title.
  return QMessageBox::question(parent, parent != nullptr ? parent->windowTitle() : QString(), text,
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

QString Q(const GString& text) { return QString::fromUtf8(text.Buffer()); }
GString G(const QString& text) { return GString(text.toUtf8().constData()); }

QString Tr(const SettingsStore& store, const char* text) { return Q(store.Tr(text)); }

QString Tr(const SettingsStore& store, const char* text, const GString& one, const GString& two) {
  GString t = store.Tr(text);
  // Placeholders are filled in order with one and two; a text without "{2}" is left as it is by
  // the second Replace.
  t.Replace("{1}", one.Buffer());
  t.Replace("{2}", two.Buffer());
  return Q(t);
}

void Load(QLineEdit* edit, const GString& text) {
  edit->setText(Q(text));
  // Stores the text as the edit reports it after setText, so Changed compares like with like.
  edit->setProperty(kLoaded, edit->text());
}

bool Changed(const QLineEdit* edit) { return edit->text() != edit->property(kLoaded).toString(); }

void Take(const QLineEdit* edit, GString& value) {
  if (Changed(edit)) value = G(edit->text());
}

void LoadInt(QLineEdit* edit, int32_t value, int32_t unit) {
  // Example: 3600 with unit 60 shows "60", while 90 with unit 60 shows "1" because integer
  // division drops the remainder; TakeInt keeps 90 as long as the text is not edited.
  edit->setText(QString::number(unit > 1 ? value / unit : value));
  edit->setProperty(kLoaded, edit->text());
}

bool TakeInt(const QLineEdit* edit, int64_t low, int64_t high, int32_t unit, int32_t& value) {
  // An untouched edit keeps the caller's value, even one outside low..high.
  if (!Changed(edit)) return true;
  int32_t parsed = 0;
  const QByteArray text = edit->text().trimmed().toUtf8();
  // The range is checked on the number as typed, in units, before it is scaled.
  if (!configcheck::ParseInt(text.constData(), low, high, parsed)) return false;
  // Multiplied in 64 bits so the product cannot overflow before the check; for example 3000000
  // with unit 1000 gives 3000000000, which is above INT32_MAX and is refused.
  const int64_t scaled = static_cast<int64_t>(parsed) * unit;
  if (scaled < INT32_MIN || scaled > INT32_MAX) return false;
  value = static_cast<int32_t>(scaled);
  return true;
}

QString FieldLabel(QWidget* dialog, const QString& field) {
  // findChild searches every descendant by object name, so a field is the objectName a dialog gave
  // its control, such as "alias".
  QWidget* control = dialog->findChild<QWidget*>(field);
  if (control == nullptr) return field;
  QString text;
  if (auto* button = qobject_cast<QAbstractButton*>(control)) text = button->text();
  if (auto* group = qobject_cast<QGroupBox*>(control)) text = group->title();
  // Walks up the parents until a text is found; each ancestor with a form layout is asked for the
  // label of the control, then for the label of the control's direct parent.
  for (QWidget* w = control->parentWidget(); text.isEmpty() && w != nullptr; w = w->parentWidget()) {
    if (auto* form = qobject_cast<QFormLayout*>(w->layout())) {
      if (auto* label = qobject_cast<QLabel*>(form->labelForField(control))) text = label->text();
      if (text.isEmpty() && control->parentWidget() != nullptr) {
        // A control inside a row's own widget (a line with a button).
        if (auto* label = qobject_cast<QLabel*>(form->labelForField(control->parentWidget()))) text = label->text();
      }
    }
    // Stops at the dialog, so layouts outside it are never read.
    if (w == dialog) break;
  }
  if (text.isEmpty()) return field;
  // Example: "&Name:" becomes "Name".
  text.remove(QLatin1Char('&'));
  text = text.trimmed();
  if (text.endsWith(QLatin1Char(':'))) text.chop(1);
  return text;
}

void ShowError(QLabel* line, const QString& text) {
  // Red text marks an error, and ShowInfo clears the style again; an empty text hides the line,
  // which is how the dialogs' ErrorText tells that no message is shown.
  line->setStyleSheet(QStringLiteral("color: #b00020;"));
  line->setText(text);
  line->setVisible(!text.isEmpty());
}

void ShowInfo(QLabel* line, const QString& text) {
  line->setStyleSheet(QString());
  line->setText(text);
  line->setVisible(!text.isEmpty());
}

void ShowFieldError(QWidget* dialog, QLabel* line, const SettingsStore& store, const ConfigFieldError& error) {
  const QString field = Q(error.field);
  const QString label = field.isEmpty() ? QString() : FieldLabel(dialog, field);
  GString text = store.Tr(recordtext::kFieldError);
  // Example: label "Alias" and message "the alias is missing" give "Alias: the alias is missing"
  // through "{1} {2}"; with no label, "{1}" becomes empty and trimmed removes the leading space.
  text.Replace("{1}", label.isEmpty() ? "" : (G(label) + ":").Buffer());
  text.Replace("{2}", error.message.Buffer());
  ShowError(line, Q(text).trimmed());
  if (QWidget* control = dialog->findChild<QWidget*>(field)) {
    // Show the page the control is on.
    for (QWidget* w = control; w != nullptr && w != dialog; w = w->parentWidget()) {
      // A QTabWidget keeps each page inside an internal stacked widget, so a page's grandparent is
      // the tab widget; checking every ancestor this way brings forward each enclosing tab, nested
      // tabs included, and indexOf gives -1 for widgets that are not pages.
      if (auto* tabs = qobject_cast<QTabWidget*>(w->parentWidget() != nullptr ? w->parentWidget()->parentWidget()
                                                                               : nullptr)) {
        const int index = tabs->indexOf(w);
        if (index >= 0) tabs->setCurrentIndex(index);
      }
    }
    control->setFocus();
  }
}

void LoadIndex(QComboBox* combo, int index) {
  combo->setCurrentIndex(index);
  // Records the index the combo actually took, so Changed compares against that.
  combo->setProperty(kLoaded, combo->currentIndex());
}

// Without a prior LoadIndex the property reads as 0, so index 0 counts as unchanged.
bool Changed(const QComboBox* combo) { return combo->currentIndex() != combo->property(kLoaded).toInt(); }

int SelectData(QComboBox* combo, int value) {
  // Only the first item whose data matches is selected, and the selection stays as it was when
  // none matches.
  const int index = combo->findData(value);
  if (index >= 0) combo->setCurrentIndex(index);
  return index;
}

}  // namespace recorddlg
