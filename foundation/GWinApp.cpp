/*
 * Implements the application object. Init fills the folder paths, the profile and log paths and
 * the argument list, from a command line or from argv. Profile lookups read the profile file until
 * CacheProfileSection fills an in-memory copy. Logging goes through one process-wide state that
 * every thread shares. Start runs the main message loop, which RequestStop ends by posting the
 * quit message. The profile, log, language-file and temporary-file methods all use the paths Init
 * derives, so Init comes first.
 */
#include "foundation/GWinApp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/GFile.h"
#include "foundation/GLock.h"
#include "foundation/GLogSink.h"
#include "foundation/GWinThread.h"
#include "platform/File.h"
#include "platform/MessageBox.h"
#include "platform/MessageQueue.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/Time.h"

namespace {

// Process-wide log state: any thread and any object may log.
struct LogState {
  // Guards enabled and path, and is held for a whole Log call, so lines written from different
  // threads never interleave in the file.
  GLock lock;
  bool enabled = false;
  GString path;
};

LogState& TheLog() {
  static LogState* state = new LogState;  // outlives every logging thread
  return *state;
}

void LogSink(const char* text) { GWinApp::Log(text); }

// Returns the folder ending in one slash: "" becomes "./", "tmp" becomes "tmp/", and "tmp/" is
// kept as it is.
GString WithSlash(const char* folder) {
  GString result(folder);
  if (result.IsEmpty()) return GString("./");
  if (!result.EndsWith("/")) result += "/";
  return result;
}

}  // namespace

GWinApp::GWinApp() : texts_(new GBabele) {}

GWinApp::~GWinApp() {
  // Unregisters the texts from the process before deleting them, so no process-wide pointer is
  // left to freed memory.
  GBabele::SetProcessTexts(nullptr);
  delete texts_;
}

// Derives every path from the program path. For "/opt/app/prog.bin" the folder is "/opt/app/", the
// base path "/opt/app/prog", the profile "/opt/app/prog.ini" and the log "/opt/app/prog.log".
// Without an extension, "/opt/app/prog" gives the profile "/opt/app/default.ini" and the log
// "/opt/app/prog.log".
void GWinApp::InitFolders(const char* programPath) {
  char buffer[4096];
  platform::CurrentFolder(buffer, sizeof buffer);
  currentFolder_ = WithSlash(buffer);

  GString program(programPath);
  int32_t slash = program.FindLast("/");
  // The slash is kept so file names can be appended directly; a bare name with no slash gets "./".
  programFolder_ = slash >= 0 ? program.Left(slash + 1) : GString("./");
  // Only a "." in the file name itself starts an extension.
  GString extension = GFile::Extension(program);
  if (extension.IsEmpty()) {
    basePath_ = program;
    profilePath_ = programFolder_ + "default.ini";
  } else {
    basePath_ = GFile::PathWithoutExtension(program);
    profilePath_ = basePath_ + ".ini";
  }
  SetLogPath(basePath_ + ".log");
}

void GWinApp::TakeLogSwitch() {
  for (int32_t i = 0; i < arguments_.Count(); ++i) {
    const GString* arg = arguments_[i];
    if (arg->EqualsNoCase("/log") || arg->EqualsNoCase("-log")) {
      SetLogEnabled(true);
      // Only the first match is removed; a second "/log" stays among the arguments.
      arguments_.DeleteAt(i);
      return;
    }
  }
}

// Resets everything it sets, so it can run again. Logging goes off before the arguments are read,
// and only a log switch turns it back on, by which time InitFolders has pointed the log at the
// base path.
void GWinApp::Init(const char* name, const char* programPath, const char* commandLine) {
  texts_->Clear();
  GBabele::SetProcessTexts(texts_);
  SetLogEnabled(false);
  SetName(name);
  mainThreadId_ = platform::CurrentThreadId();
  commandLine_ = commandLine;
  InitFolders(programPath);
  arguments_.RemoveAll();
  SplitCommandLine(commandLine, arguments_);
  TakeLogSwitch();
  // Any mode but 0 makes MakeTempFile use tempFolder_, here the Temp folder under the program
  // folder.
  tempMode_ = 1;
  tempFolder_ = programFolder_ + "Temp/";
}

// Passes an empty command line, so the first Init leaves no arguments. It then adds argv and
// searches for the log switch again, since the first search ran on an empty list. For argv {"p",
// "a b", ""} the stored line is "a b" in quotes, a space and an empty quoted pair, while the
// arguments hold only "a b".
void GWinApp::Init(const char* name, int argc, const char* const* argv) {
  char program[4096];
  // When the executable's path cannot be read, argv[0] is used instead, or a fixed name when argv
  // is empty.
  if (!platform::ExecutablePath(program, sizeof program)) {
    GString fallback(argc > 0 && argv[0] ? argv[0] : "orbel");
    fallback.CopyTo(program, sizeof program);
  }
  // Kept for display only: each argv element is already one argument.
  GString line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += " ";
    GString arg(argv[i]);
    if (arg.Find(" ") >= 0 || arg.IsEmpty())
      line += GString("\"") + arg + "\"";
    else
      line += arg;
  }
  Init(name, program, "");
  commandLine_ = line;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && argv[i][0] != 0) arguments_.Add(argv[i]);
  }
  TakeLogSwitch();
}

// Splits on spaces only, so tabs stay inside words. A quote opens an argument only at its start
// and runs to the next quote or to the end. For x "a b" "" c the result is x, a b and c: the empty
// quoted pair adds nothing because end equals start. A word such as a"b keeps its quote.
void GWinApp::SplitCommandLine(const char* commandLine, GStringVector& arguments) {
  const char* p = commandLine ? commandLine : "";
  while (*p != 0) {
    while (*p == ' ') ++p;
    if (*p == 0) break;
    const char* start;
    const char* end;
    if (*p == '"') {
      start = ++p;
      while (*p != 0 && *p != '"') ++p;
      end = p;
      if (*p == '"') ++p;
    } else {
      start = p;
      while (*p != 0 && *p != ' ') ++p;
      end = p;
    }
    if (end > start) arguments.Add(GString(start, static_cast<int32_t>(end - start)));
  }
}

GString GWinApp::GetProfileString(const char* section, const char* key, const char* fallback) const {
  // Once any value is cached, every lookup reads only the cache, so a section or key that was
  // never cached gives the fallback even when the file has it.
  if (cacheFilled_) {
    ProfileSection* s = sections_.Get(section);
    if (s == nullptr) return GString(fallback);
    ProfileItem* item = s->items.Get(key);
    return item != nullptr ? item->value : GString(fallback);
  }
  char buffer[1024];
  platform::GetPrivateProfileString(section, key, fallback, buffer, sizeof buffer, profilePath_);
  return GString(buffer);
}

// Skips leading spaces and tabs, then reads decimal digits up to the first other character: "
// 42abc" gives 42, while "-5" and an empty value give 0, not the fallback.
uint32_t GWinApp::GetProfileInt(const char* section, const char* key, uint32_t fallback) const {
  GString value = GetProfileString(section, key, GString(fallback));
  const char* p = value.Buffer();
  while (*p == ' ' || *p == '\t') ++p;
  uint32_t result = 0;
  while (*p >= '0' && *p <= '9') result = result * 10 + static_cast<uint32_t>(*p++ - '0');
  return result;
}

bool GWinApp::GetProfileBool(const char* section, const char* key, bool fallback) const {
  // True only when the number read is exactly 1: "1" and "01" are true, "2" and "yes" are false.
  return GetProfileInt(section, key, fallback ? 1 : 0) == 1;
}

// Creates the section and the item the first time each is seen. The owned vectors hold them, and
// the tables are keyed by the names stored inside them. A repeated key overwrites its value.
// Setting cacheFilled_ switches all later lookups to the cache.
void GWinApp::CacheProfileSection(const char* section, const char* key, const char* value) {
  ProfileSection* s = sections_.Get(section);
  if (s == nullptr) {
    s = new ProfileSection;
    s->name = section;
    ownedSections_.Add(s);
    sections_.Put(s->name, s);
  }
  ProfileItem* item = s->items.Get(key);
  if (item == nullptr) {
    item = new ProfileItem;
    item->name = key;
    s->owned.Add(item);
    s->items.Put(item->name, item);
  }
  item->value = value;
  cacheFilled_ = true;
}

void GWinApp::SetLogEnabled(bool enabled) {
  LogState& log = TheLog();
  GLockGuard hold(log.lock);
  log.enabled = enabled;
  // The GLog sink is LogSink only while logging is on, and it is set under the same lock Log
  // takes.
  GLogSetSink(enabled ? &LogSink : nullptr);
}

bool GWinApp::IsLogEnabled() {
  LogState& log = TheLog();
  GLockGuard hold(log.lock);
  return log.enabled;
}

void GWinApp::SetLogPath(const char* path) {
  LogState& log = TheLog();
  GLockGuard hold(log.lock);
  log.path = path;
}

GString GWinApp::LogPath() {
  LogState& log = TheLog();
  GLockGuard hold(log.lock);
  return log.path;
}

GString GWinApp::FormatLogLine(const platform::SystemTime& time, const char* text) {
  char date[128], clock[128], millis[8];
  platform::FormatLocaleDate(time, date, sizeof date);
  platform::FormatLocaleTime(time, clock, sizeof clock);
  // Milliseconds are taken modulo 1000 and padded to three digits, so 7 ms reads ".007"; a null
  // text leaves the part after " - " empty.
  std::snprintf(millis, sizeof millis, "%03u", static_cast<unsigned>(time.milliseconds % 1000));
  return GString(date) + " " + clock + "." + millis + " - " + (text ? text : "");
}

// Holds the lock from the enabled check through the write. Each line opens the file, seeks to its
// end, writes and closes it, so nothing stays open between calls. When the seek fails the line is
// dropped.
void GWinApp::Log(const char* text) {
  LogState& log = TheLog();
  GLockGuard hold(log.lock);
  if (!log.enabled) return;
  GString line = FormatLogLine(platform::CurrentLocalTime(), text) + "\r\n";
  int fd = platform::OpenFile(log.path, 2);
  if (fd == platform::kInvalidFile) return;
  int64_t end = 0;
  uint32_t written = 0;
  if (platform::SeekFile(fd, 0, platform::SeekOrigin::End, end)) {
    platform::WriteFile(fd, line.Buffer(), static_cast<uint32_t>(line.Length()), written);
  }
  platform::CloseFile(fd);
}

void GWinApp::ShowError(const char* text) const {
  GString caption = Name();
  // An empty application name falls back to a fixed caption.
  platform::ShowMessageBox(text, caption.IsEmpty() ? "Orbel" : caption.Buffer(), platform::MessageBoxIcon::Error);
}

// Both names are taken relative to the program folder. Entries that are not in use, null or empty
// are skipped without counting. A file that fails is logged and shown, and the next one is still
// tried. The result counts successes only, from 0 to 2.
int32_t GWinApp::LoadLanguageFiles(bool primaryInUse, const char* primaryFile, bool secondaryInUse,
                                   const char* secondaryFile) {
  texts_->Clear();
  int32_t loaded = 0;
  const struct {
    bool inUse;
    const char* file;
  } files[] = {{primaryInUse, primaryFile}, {secondaryInUse, secondaryFile}};
  for (const auto& f : files) {
    if (!f.inUse || f.file == nullptr || *f.file == 0) continue;
    const GString error = texts_->LoadLanguageFile(programFolder_ + f.file, false);
    if (error.IsEmpty()) {
      ++loaded;
      continue;
    }
    // Open errors name the path; format errors only the line.
    const GString text = GString("Language file ") + f.file + " not loaded: " + error;
    Log(text);
    ShowError(text);
  }
  return loaded;
}

GString GWinApp::MakeTempFile(const char* exampleName) {
  GString extension;
  if (exampleName != nullptr && *exampleName != 0) {
    GString example(exampleName);
    // The extension runs from the last "." and is cut before any "?": "page.html?x=1" gives
    // ".html". For "a.b/c" the candidate ".b/c" holds a slash and is dropped.
    int32_t dot = example.FindLast(".");
    if (dot >= 0) {
      extension = example.Mid(dot);
      int32_t question = extension.Find("?");
      if (question >= 0) extension = extension.Left(question);
    }
    // The extension names a file: nothing in it may lead elsewhere.
    if (extension.Find("/") >= 0) extension = GString();
  }
  GString folder;
  if (tempMode_ == 0) {
    folder = "/tmp/";
  } else {
    folder = WithSlash(tempFolder_);
    if (!platform::IsDirectory(folder) && !platform::CreateDirectory(folder)) {
      char error[256];
      platform::ErrorText(platform::LastError(), error, sizeof error);
      ShowError(GString::Format("Error creating TEMP folder.\n\nPath: {1}\n\nError: {2}", folder, error));
      return GString();
    }
  }
  GStringVector leftovers;
  GString result;
  // Makes up to ten tries. mkstemp makes a unique empty file, which is closed at once; with an
  // extension it is renamed to name plus extension. A file whose rename fails goes into leftovers
  // and is deleted after the loop, while the next try starts afresh. All ten failing gives "".
  for (int attempt = 0; attempt < 10 && result.IsEmpty(); ++attempt) {
    GString pattern = folder + "zezXXXXXX";
    char name[4096];
    pattern.CopyTo(name, sizeof name);
    int fd = ::mkstemp(name);
    if (fd < 0) continue;
    platform::CloseFile(fd);
    if (extension.IsEmpty()) {
      result = name;
    } else if (platform::MoveFile(name, GString(name) + extension, false)) {
      result = GString(name) + extension;
    } else {
      leftovers.Add(name);
    }
  }
  for (int32_t i = 0; i < leftovers.Count(); ++i) platform::DeleteFile(leftovers.At(i));
  return result;
}

bool GWinApp::OpenTextFile(const char* path) {
  uint32_t error = 0;
  if (platform::OpenWithDesktop(path, error)) return true;
  char text[256];
  ShowError(platform::ErrorText(error, text, sizeof text));
  return false;
}

// Records the calling thread as the main thread, so RequestStop posts to the thread that actually
// runs the loop. The queue is created before looping so posts land. The loop's exit code goes to
// Finished and is returned.
int32_t GWinApp::Start() {
  GTask::Start();
  mainThreadId_ = platform::CurrentThreadId();
  platform::CreateThreadQueue();
  int32_t code = RunMessageLoop();
  Finished(code);
  return code;
}

// Retrying stops at the first accepted post; GTask::RequestStop runs whether or not any post
// succeeded.
int32_t GWinApp::RequestStop() {
  for (int32_t attempt = 0; attempt < GWinThread::kPostAttempts; ++attempt) {
    if (attempt > 0) platform::SleepMs(GWinThread::kPostRetryMs);
    if (platform::PostThreadMessage(mainThreadId_, platform::kQuitMessage, 0, 0)) break;
  }
  return GTask::RequestStop();
}
