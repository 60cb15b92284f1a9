/*
 * Helpers shared by the record-dialog tests. A Folder writes Orbel.cfg into a temporary folder,
 * either from given bytes or from the golden fixture's hex rows, then loads it into a
 * ConfigProfile with a SettingsStore over it. RunOrbel runs the orbel program against that same
 * folder. The remaining functions find a dialog's control by object name and drive it as a user
 * would, returning false when the control is absent, disabled or ends up in another state.
 */
#include "tests/ui/RecordDialogTestHelpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>
#include <QWidget>
#include <cstdlib>

#include "tests/app/OrbelRunHelpers.h"
#include "tests/config/ConfigFixtures.h"

namespace dlgtest {

namespace {

// Reads two hex digits per byte, in either case, and skips every other character, so spaced rows
// parse. For example, "4f 6B" gives 0x4F (4 << 4 | 15 = 79) then 0x6B. A trailing unpaired digit
// is dropped.
std::string FromHex(const char* hex) {
  std::string bytes;
  int high = -1;
  for (const char* p = hex; *p != 0; ++p) {
    int d = -1;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
    if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      bytes += static_cast<char>(high << 4 | d);
      high = -1;
    }
  }
  return bytes;
}

}  // namespace

// Concatenates the decoded rows of kConfig50Rows in table order.
std::string GoldenBytes() {
  std::string bytes;
  for (const ConfigFixtureRow& row : kConfig50Rows) bytes += FromHex(row.hex);
  return bytes;
}

Folder::Folder(const std::string& bytes) {
  // The file is written before the profile exists, because Load reads it. Empty bytes select the
  // golden configuration, so an empty file cannot be requested here.
  orbel::test::WriteAll(CfgPath(), bytes.empty() ? GoldenBytes() : bytes);
  profile_ = std::make_unique<ConfigProfile>(Path().c_str());
  // A failed load is only recorded, and the store is still built, so callers must check Loaded().
  loaded_ = profile_->Load(CfgPath().c_str());
  store_ = std::make_unique<SettingsStore>(nullptr, *profile_, nullptr);
}

std::string Folder::Cfg() const { return orbel::test::ReadAll(CfgPath()); }

int RunOrbel(const std::string& folder, const std::vector<std::string>& args, const std::string& input,
             std::string* err) {
  // "--cfg FOLDER" always comes first, followed by the caller's arguments in their order.
  std::vector<std::string> all = {"--cfg", folder};
  all.insert(all.end(), args.begin(), args.end());
  const apptest::Outcome o = apptest::RunProgram(apptest::OrbelProgram(), all, input);
  // Standard output is discarded; standard error is copied out only when err is non-null.
  if (err != nullptr) *err = o.err;
  return o.status;
}

bool Type(QWidget* dialog, const char* name, const QString& text) {
  auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(name));
  // A disabled edit counts as failure, so tests also catch fields the dialog has greyed out.
  if (edit == nullptr || !edit->isEnabled()) return false;
  edit->clear();
  // Real key events go through the edit's validators and change signals, unlike setText.
  QTest::keyClicks(edit, text);
  // False when the edit did not end up holding exactly text, for example when a validator or
  // length limit dropped characters.
  return edit->text() == text;
}

bool Check(QWidget* dialog, const char* name, bool on) {
  auto* box = dialog->findChild<QCheckBox*>(QString::fromLatin1(name));
  if (box == nullptr || !box->isEnabled()) return false;
  // click() emits clicked as a user's click does, which setChecked does not. The final test
  // catches handlers that revert the state.
  if (box->isChecked() != on) box->click();
  return box->isChecked() == on;
}

bool Choose(QWidget* dialog, const char* name, const QString& textOrData) {
  auto* combo = dialog->findChild<QComboBox*>(QString::fromLatin1(name));
  if (combo == nullptr || !combo->isEnabled()) return false;
  // Lookup order is visible text first, then item data as a string, then item data as an integer
  // when textOrData parses as one. The integer step catches items whose data is stored as a
  // number.
  int index = combo->findText(textOrData);
  if (index < 0) index = combo->findData(textOrData);
  if (index < 0) {
    bool number = false;
    const int value = textOrData.toInt(&number);
    if (number) index = combo->findData(value);
  }
  if (index < 0) return false;
  combo->setCurrentIndex(index);
  return true;
}

bool Click(QWidget* dialog, const char* name) {
  auto* button = dialog->findChild<QAbstractButton*>(QString::fromLatin1(name));
  if (button == nullptr || !button->isEnabled()) return false;
  button->click();
  return true;
}

void Screenshot(QWidget* dialog, const char* name) {
  const char* folder = std::getenv("ORBEL_SCREENSHOTS");
  // Unset or empty ORBEL_SCREENSHOTS makes this a no-op, so ordinary runs write nothing.
  if (folder == nullptr || *folder == 0) return;
  QDir().mkpath(QString::fromLocal8Bit(folder));
  // The widget is shown and pending events processed so it is laid out and painted before grab().
  dialog->show();
  QApplication::processEvents();
  dialog->grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/") + QString::fromLatin1(name) +
                      QStringLiteral(".png"));
}

}  // namespace dlgtest
