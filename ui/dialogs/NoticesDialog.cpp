/*
 * Edits the notice settings of the three kinds at indexes 1 to 3 of the profile's four-entry
 * notice array, and carries entry 0 through as it was opened. The constructor copies the stored
 * records into opened_ and builds one group of controls per kind in rows_. Read lays the controls'
 * values over that copy, and both TestPlay and Save work from what Read returns. Save checks each
 * kind's file, commits only when some record differs from opened_, and on success makes the saved
 * values the new baseline. accept closes the dialog only when Save returns no problem text.
 */
#include "ui/dialogs/NoticesDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <array>

#include "app/SoundPlayer.h"
#include "config/ConfigFileIO.h"
#include "foundation/GWinApp.h"
#include "ui/UiTexts.h"
#include "ui/dialogs/SettingsStore.h"

namespace {

constexpr const char* kTitle = "#96155#Avvisi e suoni";
constexpr const char* kTestPlay = "#152500#Prova";
constexpr const char* kBrowse = "#152505#Sfoglia...";
constexpr const char* kBalloon = "#152510#Fumetto";
constexpr const char* kFurther = "#152515#Valore aggiuntivo";
constexpr const char* kProblem = "#152520#{1}: {2}";
constexpr const char* kTooLong = "#152525#il testo è troppo lungo.";
constexpr const char* kNoFile = "#152530#manca il file da eseguire.";
// Indexed by kind, so entry 0 is empty to match notice slot 0, which has no group of controls;
// only kinds 1 to 3 get a title.
constexpr const char* kKindTitles[] = {"", "#84045#Caselle:", "#84050#Newsgroup:", "#84085#Canali RSS:"};

QString FromText(const GString& text) { return uitext::Q(text); }
// Converts through UTF-8 bytes into a GString.
GString ToText(const QString& text) { return GString(text.toUtf8().constData()); }

// Compares every field the dialog writes or carries over, so Save can tell that nothing was edited
// and skip the commit.
bool Same(const ConfigNotice& a, const ConfigNotice& b) {
  return a.beeps == b.beeps && a.playFile == b.playFile && a.file == b.file && a.showWindow == b.showWindow &&
         a.balloon == b.balloon && a.further == b.further;
}

}  // namespace

NoticesDialog::NoticesDialog(SettingsStore& store, QWidget* parent) : QDialog(parent), store_(store) {
  setObjectName(QStringLiteral("NoticesDialog"));
  setWindowTitle(T(kTitle));
  // All four records are copied, slot 0 included, so Read and Save can pass that slot through
  // unchanged.
  for (int k = 0; k < 4; ++k) opened_[k] = store_.Profile().options.notices[k];
  auto* layout = new QVBoxLayout(this);
  for (int k = 1; k < 4; ++k) {
    const ConfigNotice& n = opened_[k];
    auto* box = new QGroupBox(T(kKindTitles[k]));
    auto* grid = new QGridLayout(box);
    Row& row = rows_[k];
    // The kind number is appended to each object name (beeps1, play2, file3, ...), which keeps the
    // three groups' controls apart when they are looked up by name.
    const QString suffix = QString::number(k);
    row.beeps = new QSpinBox();
    row.beeps->setObjectName(QStringLiteral("beeps") + suffix);
    // The full non-negative int range, so any stored beep count loads without being clamped.
    row.beeps->setRange(0, 0x7FFFFFFF);
    row.beeps->setValue(n.beeps);
    row.beeps->setMaximumWidth(90);
    row.play = new QCheckBox(T("#84025#Esecuzione file (ad es. un .WAV)"));
    row.play->setObjectName(QStringLiteral("play") + suffix);
    row.play->setChecked(n.playFile);
    row.file = new QLineEdit(FromText(n.file));
    row.file->setObjectName(QStringLiteral("file") + suffix);
    row.window = new QCheckBox(T("#84015#Finestra di avviso"));
    row.window->setObjectName(QStringLiteral("window") + suffix);
    row.window->setChecked(n.showWindow);
    row.further = new QSpinBox();
    row.further->setObjectName(QStringLiteral("further") + suffix);
    // The whole signed 32-bit range, -2147483648 to 2147483647, so any stored value loads as it
    // is.
    row.further->setRange(-0x7FFFFFFF - 1, 0x7FFFFFFF);
    row.further->setValue(n.further);
    row.further->setMaximumWidth(110);
    auto* browse = new QPushButton(T(kBrowse));
    // Pressing Enter in the dialog then goes to OK rather than to these buttons.
    browse->setAutoDefault(false);
    auto* test = new QPushButton(T(kTestPlay));
    test->setObjectName(QStringLiteral("test") + suffix);
    test->setAutoDefault(false);
    grid->addWidget(new QLabel(T("#84020#N. beep")), 0, 0);
    grid->addWidget(row.beeps, 0, 1);
    grid->addWidget(row.window, 0, 2);
    grid->addWidget(new QLabel(T(kFurther)), 0, 3);
    grid->addWidget(row.further, 0, 4);
    grid->addWidget(row.play, 1, 0, 1, 2);
    grid->addWidget(row.file, 1, 2, 1, 2);
    auto* fileButtons = new QHBoxLayout();
    fileButtons->addWidget(browse);
    fileButtons->addWidget(test);
    grid->addLayout(fileButtons, 1, 4);
    grid->setColumnStretch(2, 1);
    // Only the mailbox kind gets a balloon choice; balloon_ is created only here and Read always
    // uses it, so kind 1 must stay in this loop.
    if (k == 1) {
      balloon_ = new QComboBox();
      balloon_->setObjectName(QStringLiteral("balloon"));
      balloon_->addItem(T("#96180#Mai"), 0);
      balloon_->addItem(T("#96185#Se finestra principale non attiva"), 1);
      balloon_->addItem(T("#96190#Sempre"), 2);
      int index = balloon_->findData(n.balloon);
      // A stored value outside 0 to 2, for example 5, gets its own item labelled "5", so it is
      // shown and saved back unchanged instead of becoming one of the three choices.
      if (index < 0) {
        balloon_->addItem(QString::number(n.balloon), n.balloon);
        index = balloon_->count() - 1;
      }
      balloon_->setCurrentIndex(index);
      grid->addWidget(new QLabel(T(kBalloon)), 2, 0);
      grid->addWidget(balloon_, 2, 1, 1, 2);
    }
    layout->addWidget(box);
    // The edit pointer is copied so the lambda refers to this group's field and not to the row
    // reference that the loop reuses.
    QLineEdit* file = row.file;
    connect(browse, &QPushButton::clicked, this, [this, file] {
      const QString path = QFileDialog::getOpenFileName(this, T(kBrowse), file->text());
      if (!path.isEmpty()) file->setText(path);
    });
    // Tests the values now in the controls, not the saved ones; an empty result hides the problem
    // label again.
    connect(test, &QPushButton::clicked, this, [this, k] {
      problem_->setText(TestPlay(k));
      problem_->setVisible(!problem_->text().isEmpty());
    });
  }
  problem_ = new QLabel();
  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setWordWrap(true);
  problem_->setStyleSheet(QStringLiteral("color: #b00000;"));
  problem_->hide();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(problem_);
  layout->addStretch();
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &NoticesDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &NoticesDialog::reject);
  resize(620, sizeHint().height());
}

NoticesDialog::~NoticesDialog() = default;

// Translates a text key through the settings store and converts the result for Qt.
QString NoticesDialog::T(const char* text) const { return uitext::Q(store_.Tr(text)); }

void NoticesDialog::Read(ConfigNotice notices[4]) const {
  for (int k = 0; k < 4; ++k) notices[k] = opened_[k];
  for (int k = 1; k < 4; ++k) {
    const Row& row = rows_[k];
    ConfigNotice& n = notices[k];
    n.beeps = row.beeps->value();
    n.playFile = row.play->isChecked();
    // The file is replaced only when the shown text differs from the stored one after conversion,
    // so an unedited stored name keeps its exact bytes.
    if (FromText(n.file) != row.file->text()) n.file = ToText(row.file->text());
    n.showWindow = row.window->isChecked();
    n.further = row.further->value();
  }
  // The balloon choice exists only on the mailbox record; the other kinds keep their opened
  // balloon value.
  notices[1].balloon = balloon_->currentData().toInt();
}

QString NoticesDialog::TestPlay(int kind) {
  // Kind 0 and any value outside 1 to 3 play nothing and report no problem.
  if (kind < 1 || kind > 3) return QString();
  ConfigNotice notices[4];
  Read(notices);
  const ConfigNotice& n = notices[kind];
  // The player is made on the first test and kept for later ones; it gets the application's texts
  // only when an application is set.
  if (!player_) player_ = std::make_unique<SoundPlayer>(store_.App() != nullptr ? &store_.App()->Texts() : nullptr);
  // A file to play takes precedence over beeps; with play ticked but no file name, the kind's
  // beeps sound instead.
  if (n.playFile && !n.file.IsEmpty()) {
    GString error;
    if (!player_->PlayFile(n.file, error)) return FromText(error);
    return QString();
  }
  player_->Beep(n.beeps);
  return QString();
}

QString NoticesDialog::Save() {
  ConfigNotice notices[4];
  Read(notices);
  for (int k = 1; k < 4; ++k) {
    // Puts focus on the kind's file field and builds the message: {1} becomes the kind title
    // without its colon, then " - " and the file label; {2} becomes the translated reason.
    auto fail = [&](const char* why) {
      rows_[k].file->setFocus();
      return T(kProblem).replace(QStringLiteral("{1}"), T(kKindTitles[k]).remove(QLatin1Char(':')) +
                                                           QStringLiteral(" - ") + T("#84025#Esecuzione file (ad es. un .WAV)"))
          .replace(QStringLiteral("{2}"), T(why));
    };
    // Kinds are checked in order 1 to 3, and the first one that fails ends the save with its
    // message.
    if (notices[k].file.Length() > 65535) return fail(kTooLong);
    if (notices[k].playFile && notices[k].file.IsEmpty()) return fail(kNoFile);
  }
  bool changed = false;
  // Slot 0 is compared too, though Read copies it from opened_, so only kinds 1 to 3 can make a
  // difference.
  for (int k = 0; k < 4; ++k) changed = changed || !Same(notices[k], opened_[k]);
  if (!changed) return QString();
  // Shared, so that the undo lambda, held by Commit after this apply lambda has returned, can
  // still reach the records the apply replaced.
  auto saved = std::make_shared<std::array<ConfigNotice, 4>>();
  GString error;
  // The expected revision is read at this moment, not when the dialog opened.
  const bool ok = store_.Commit(
      {{SettingsStore::Kind::Options, "notices"}}, store_.Revision(SettingsStore::Kind::Options, "notices"),
      [&notices, saved](ConfigProfile& profile, GString&) {
        for (int k = 0; k < 4; ++k) {
          (*saved)[static_cast<size_t>(k)] = profile.options.notices[k];
          profile.options.notices[k] = notices[k];
        }
        return true;
      },
      [saved](ConfigProfile& profile) {
        for (int k = 0; k < 4; ++k) profile.options.notices[k] = (*saved)[static_cast<size_t>(k)];
      },
      error);
  if (!ok) return FromText(error);
  // The saved values become the baseline, so a second Save with no new edit commits nothing.
  for (int k = 0; k < 4; ++k) opened_[k] = notices[k];
  return QString();
}

// On a problem the dialog stays open with the text shown below the groups.
void NoticesDialog::accept() {
  const QString problem = Save();
  if (!problem.isEmpty()) {
    problem_->setText(problem);
    problem_->show();
    return;
  }
  QDialog::accept();
}
