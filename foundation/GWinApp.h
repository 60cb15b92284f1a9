// GWinApp: the application object. It knows the program folder, the profile
// (Orbel.ini-style private profile), the log file and whether logging is on,
// the command-line arguments, the temporary folder and the localised texts,
// and it runs the main thread's message loop.
#pragma once

#include <atomic>

#include "foundation/GBabele.h"
#include "foundation/GHashtable.h"
#include "foundation/GPointerVector.h"
#include "foundation/GString.h"
#include "foundation/GStringVector.h"
#include "foundation/GTask.h"
#include "foundation/GWinMessageHandler.h"
#include "platform/Thread.h"
#include "platform/Time.h"

// The application as a task: Start runs it, RequestStop ends it.
class GApp : public GTask {};

class GWinApp : public GApp, public GWinMessageHandler {
 public:
  struct ProfileItem {
    GString name;
    GString value;
  };
  struct ProfileSection {
    GString name;
    GHashtable<ProfileItem*> items{false};
    GPointerVector<ProfileItem> owned;
  };

  GWinApp();
  ~GWinApp() override;

  // Sets up the fields from the program's full path and its command line
  // (arguments separated by spaces; a double quote runs to the next one).
  // The first "/log" or "-log" (any case) turns logging on and is removed.
  void Init(const char* name, const char* programPath, const char* commandLine);
  // The same from main()'s arguments: the program path is the running
  // executable's and each argv element is one argument.
  void Init(const char* name, int argc, const char* const* argv);

  static void SplitCommandLine(const char* commandLine, GStringVector& arguments);

  // Profile values; a missing file, section or key gives the default.
  GString GetProfileString(const char* section, const char* key, const char* fallback) const;
  uint32_t GetProfileInt(const char* section, const char* key, uint32_t fallback) const;
  bool GetProfileBool(const char* section, const char* key, bool fallback) const;
  // Fills the profile cache; later lookups read it instead of the file.
  void CacheProfileSection(const char* section, const char* key, const char* value);

  // Logging: one line per call, "date time.mmm - text", appended under a
  // process-wide lock; a line that cannot be written is lost silently.
  static void SetLogEnabled(bool enabled);
  static bool IsLogEnabled();
  static void SetLogPath(const char* path);
  static GString LogPath();
  static void Log(const char* text);
  // The line Log writes for text at the given time, without "\r\n".
  static GString FormatLogLine(const platform::SystemTime& time, const char* text);

  // A message box with the error icon, captioned with the application's name.
  void ShowError(const char* text) const;

  // Empties the text table and loads the language files in use (file names
  // in the program folder), the primary first: the first file loaded wins.
  // A file that cannot be loaded is shown with ShowError and skipped.
  // Returns the number of files loaded.
  int32_t LoadLanguageFiles(bool primaryInUse, const char* primaryFile, bool secondaryInUse,
                            const char* secondaryFile);

  // Creates a new empty file "zez…" in the temporary folder, with the
  // extension of exampleName when given; "" on failure.
  GString MakeTempFile(const char* exampleName);

  // Shows a text file to the user with the desktop's viewer.
  bool OpenTextFile(const char* path);

  // Runs the message loop on the calling thread until the quit message.
  int32_t Start() override;
  // Posts the quit message to the loop's thread, retrying while its queue
  // does not exist yet (as GWinThread::PostMessage does).
  int32_t RequestStop() override;

  const GString& ProgramFolder() const { return programFolder_; }
  const GString& CurrentFolder() const { return currentFolder_; }
  const GString& BasePath() const { return basePath_; }
  const GString& ProfilePath() const { return profilePath_; }
  void SetProfilePath(const char* path) { profilePath_ = path; }
  const GString& CommandLine() const { return commandLine_; }
  GStringVector& Arguments() { return arguments_; }
  const GString& TempFolder() const { return tempFolder_; }
  void SetTempFolder(const char* folder) { tempFolder_ = folder; }
  int32_t TempMode() const { return tempMode_; }
  void SetTempMode(int32_t mode) { tempMode_ = mode; }
  platform::ThreadId MainThreadId() const { return mainThreadId_; }
  GBabele& Texts() { return *texts_; }
  const GBabele& Texts() const { return *texts_; }
  GString Translate(const char* text) const { return texts_->Translate(text); }

 private:
  void InitFolders(const char* programPath);
  void TakeLogSwitch();

  std::atomic<platform::ThreadId> mainThreadId_{0};
  GString commandLine_;
  GString programFolder_;
  GString currentFolder_;
  GString basePath_;
  GString profilePath_;
  GStringVector arguments_;
  GString tempFolder_;
  int32_t tempMode_ = 1;
  GBabele* texts_;
  GHashtable<ProfileSection*> sections_{false};
  GPointerVector<ProfileSection> ownedSections_;
  bool cacheFilled_ = false;
};
