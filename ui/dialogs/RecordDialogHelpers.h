// What the record dialogs share: texts, the conversion of values between
// the controls and the records (a control left as it was loaded gives back
// the record's own value, so saving without changes changes no byte), the
// question asked before a risky step (tests answer it), and the error line
// that names the field.
#pragma once

#include <QString>
#include <functional>

#include "foundation/GString.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;
class SettingsStore;
struct ConfigFieldError;

namespace recorddlg {

// A yes/no question; true for yes.
using Ask = std::function<bool(QWidget* parent, const QString& text)>;
bool AskWithMessageBox(QWidget* parent, const QString& text);

QString Tr(const SettingsStore& store, const char* text);
QString Tr(const SettingsStore& store, const char* text, const GString& one, const GString& two = GString());
QString Q(const GString& text);
GString G(const QString& text);

// Loads text into edit and remembers it as loaded.
void Load(QLineEdit* edit, const GString& text);
// The edit's value: value itself when the text is the one loaded.
void Take(const QLineEdit* edit, GString& value);
bool Changed(const QLineEdit* edit);

// An int shown as text (divided by unit); Take gives value back unchanged
// when the text was not edited, else parses it (low..high, in units) and
// multiplies. False when the text is no number in range.
void LoadInt(QLineEdit* edit, int32_t value, int32_t unit = 1);
bool TakeInt(const QLineEdit* edit, int64_t low, int64_t high, int32_t unit, int32_t& value);

// The label of the control named field (its form label, a check box's or
// group's text), without "&" and the ending ":"; field itself when none.
QString FieldLabel(QWidget* dialog, const QString& field);
// Shows the error in the dialog's error line (objectName "ErrorLabel"),
// naming the field by its label, and moves the focus to its control.
void ShowFieldError(QWidget* dialog, QLabel* line, const SettingsStore& store, const ConfigFieldError& error);
void ShowError(QLabel* line, const QString& text);
void ShowInfo(QLabel* line, const QString& text);

// Selects index in combo and remembers it as loaded; Changed tells whether
// the user chose another.
void LoadIndex(QComboBox* combo, int index);
bool Changed(const QComboBox* combo);

// Selects the item whose data is value; -1 when none.
int SelectData(QComboBox* combo, int value);

}  // namespace recorddlg
