/*
 * Test helpers that put the golden configuration on disk, load it into a profile with a settings
 * store over it, run the orbel program against that folder and save pictures of windows.
 * GoldenConfiguration turns the fixture's hex rows into bytes. GoldenSetup's constructor writes
 * those bytes to ConfigPath and then Reload builds the profile and store from the file. Reload
 * must run again after RunOrbel changes the file, so the objects in memory match it. Screenshot
 * does nothing unless ORBEL_SCREENSHOTS names a folder.
 */
#include "tests/ui/UserDialogsTestHelpers.h"

#include <QDir>
#include <QProcess>
#include <QWidget>
#include <fstream>
#include <sstream>

#include "tests/config/ConfigFixtures.h"
#include "ui/dialogs/SettingsStore.h"

namespace userdialogs {

// A missing or unreadable file gives an empty string, which the caller cannot tell apart from an
// empty file.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // True only when the file opened and the write has not failed so far; the flush and close happen
  // on destruction, so a failure there is not reported.
  return static_cast<bool>(out);
}

std::string GoldenConfiguration() {
  std::string bytes;
  for (const ConfigFixtureRow& row : kConfig50Rows) {
    // high is reset for each row, so an odd digit left at a row's end is dropped rather than
    // paired with the next row's first digit.
    int high = -1;
    // Any character that is not a hex digit is skipped, so spaces or separators in a row do not
    // matter; digits pair up high nibble first, e.g. "A1" gives the byte 0xA1.
    for (const char* p = row.hex; *p != 0; ++p) {
      int d;
      if (*p >= '0' && *p <= '9') d = *p - '0';
      else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
      else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
      else continue;
      if (high < 0) {
        high = d;
      } else {
        bytes += static_cast<char>(high << 4 | d);
        high = -1;
      }
    }
  }
  return bytes;
}

// --cfg folder always comes before args. status stays -1 with empty out and err when the program
// did not start within 30 s or did not end within 60 s (it is then killed); a crash also gives -1
// but keeps the output.
ProgramRun RunOrbel(const std::string& folder, const QStringList& args, const std::string& input) {
  QProcess process;
  process.start(QStringLiteral(ORBEL_PROGRAM), QStringList{QStringLiteral("--cfg"), QString::fromStdString(folder)} + args);
  ProgramRun run;
  if (!process.waitForStarted(30000)) return run;
  process.write(input.data(), static_cast<qint64>(input.size()));
  // Closing standard input lets a program that reads to end of input go on; otherwise it would
  // wait until the timeout.
  process.closeWriteChannel();
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished(5000);
    return run;
  }
  run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  return run;
}

GoldenSetup::GoldenSetup() {
  WriteBytes(ConfigPath(), GoldenConfiguration());
  Reload();
}

GoldenSetup::~GoldenSetup() = default;

bool GoldenSetup::Reload() {
  // The store is reset before the profile is replaced, since it was made from the old *profile.
  store.reset();
  profile = std::make_unique<ConfigProfile>(folder.path().c_str());
  // The store is still built when Load fails; the caller decides from the returned flag.
  const bool loaded = profile->Load(ConfigPath().c_str());
  store = std::make_unique<SettingsStore>(nullptr, *profile, nullptr);
  return loaded;
}

bool Screenshot(QWidget& widget, const char* name) {
  const QByteArray folder = qgetenv("ORBEL_SCREENSHOTS");
  // Without the variable there is nothing to write, and that counts as success.
  if (folder.isEmpty()) return true;
  if (!QDir().mkpath(QString::fromLocal8Bit(folder))) return false;
  // Shown and activated before grab, so the picture is of a laid-out window.
  widget.show();
  widget.activateWindow();
  return widget.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromLatin1(name) + ".png"));
}

}  // namespace userdialogs
