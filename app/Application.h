// The application run of `orbel` without a subcommand: one instance per
// configuration folder, the configuration and the address book loaded, the
// checking engine and the new-mail notices running on the main thread's event
// loop (with the main window and the tray icon unless noWindow) until the
// user quits or SIGTERM or SIGINT comes, then everything stopped and the
// configuration saved. A second start on the same folder hands its arguments over to the
// running instance and ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/GString.h"
#include "foundation/GStringVector.h"
#include "foundation/GWinApp.h"

class CheckingEngine;
class ConfigProfile;
class NewMailNotifier;
class QCoreApplication;

// The windows of a run, made by the windowed front end once the engine runs
// and destroyed before it stops.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  virtual void BringToFront() = 0;
  // A click on a new-mail notice.
  virtual void OpenMailbox(const GString& name) = 0;
  // Whether the main window is the active one.
  virtual bool IsActive() const = 0;
};

// The longest start-up password in bytes, asked at start and set in the
// start-up password window alike.
constexpr int32_t kMaxPasswordBytes = 1024;

enum class SecretRead { kRead, kNone, kRefused };

struct ApplicationSettings {
  GString programFolder;  // ends with "/"
  GString configFolder;   // ends with "/"; empty: the default one
  bool configGiven = false;
  bool logRequested = false;
  bool noWindow = false;  // the background checker only
  // The windowed front end: its event loop (a QApplication) and its windows.
  // Without them (or with noWindow) the run has no window.
  std::function<std::unique_ptr<QCoreApplication>(int& argc, char** argv)> makeWindowedLoop;
  std::function<std::unique_ptr<FrontEnd>(GWinApp& app, ConfigProfile& profile, CheckingEngine& engine,
                                          NewMailNotifier& notifier)>
      makeWindows;
  // What is left of the command line: URLs and files to open.
  GStringVector arguments;
  // Reads a secret without echo; the text never comes from the command line.
  std::function<SecretRead(const char* prompt, GString& secret)> readSecret;
  // Told on standard error once this start runs the application itself
  // (not when it hands its arguments to a running instance).
  GString runNote;
  FILE* out = stdout;
};

// Runs the application; returns the process's exit status (0 after a clean
// stop, 1 when the run could not start or ended on a failure).
int RunApplication(GWinApp& app, ApplicationSettings& settings);

// Whether this process can open windows (an X or Wayland display is named).
bool DisplayAvailable();

// Start-up texts, shown before any language file is loaded.
constexpr const char* kTextAlreadyStarting = "The program is already starting.";
constexpr const char* kTextHandOverFailed = "Error sending command to the other running instance of the program.";
constexpr const char* kTextPasswordTitle = "#11015#Password";
constexpr const char* kTextWrongPassword = "#11020#Password errata.";

// A "mailto:" URL: the address part and the parameters after "?", each
// percent-decoded. False when url is not a mailto URL.
struct MailtoLink {
  GString address;
  std::vector<std::pair<GString, GString>> parameters;
};
bool ParseMailto(const char* url, MailtoLink& link);

// What the running instance does with one command-line argument, as the line
// it logs (no window exists yet to carry it out).
GString CommandArgumentAction(const char* argument);

// The arguments as a second start hands them over: a relative file name is
// made absolute from the caller's working folder, since the instance runs in
// another one.
std::vector<std::string> ArgumentsForHandOver(const GStringVector& arguments, const char* currentFolder);
