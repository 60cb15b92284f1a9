#include "app/Startup.h"

#include "config/ConfigProfile.h"
#include "config/IGEncryption.h"
#include "platform/MessageBox.h"

namespace {

platform::MessageBoxResult Silent(const char*, const char*, platform::MessageBoxIcon, platform::MessageBoxButtons) {
  return platform::MessageBoxResult::Ok;
}

// The job loads the configuration again and shows what its load finds
// (such as the notices of a conversion); said once is enough.
class SilentMessageBoxes {
 public:
  SilentMessageBoxes() : previous_(platform::SetMessageBoxHandler(&Silent)) {}
  ~SilentMessageBoxes() { platform::SetMessageBoxHandler(previous_); }
  SilentMessageBoxes(const SilentMessageBoxes&) = delete;
  SilentMessageBoxes& operator=(const SilentMessageBoxes&) = delete;

 private:
  platform::MessageBoxHandler previous_;
};

void LoadStandIn(GWinApp& app) {
  app.Texts().Clear();
  const GString error = app.Texts().LoadLanguageFile(app.ProgramFolder() + ConfigProfile::kEnglishLanguageFile, false);
  if (!error.IsEmpty()) GWinApp::Log(GString("Language file: ") + error);
}

}  // namespace

bool ApplyConfigurationAtStartup(GWinApp& app, const char* configFolder, bool logSwitchGiven) {
  const GString folder(configFolder);
  // Until the configuration names its languages, its own messages are told
  // in the stand-in's.
  LoadStandIn(app);
  ConfigProfile profile(folder, ReadConfigurationKey(app.ProfilePath()));
  profile.SetApplicationProfile(app.ProfilePath());
  profile.SetTexts(&app.Texts());
  bool loaded;
  {
    SilentMessageBoxes silent;
    loaded = profile.Load(folder + ConfigProfile::kFileName);
  }
  if (!logSwitchGiven) GWinApp::SetLogEnabled(loaded && profile.options.logOperations != 0);
  if (!loaded) {
    GWinApp::Log(profile.LoadError());
    app.ShowError(profile.LoadError());
    app.ShowError(kTextConfigurationNotValid);
    return false;
  }
  const ConfigOptions& o = profile.options;
  if (o.language1InUse || o.language2InUse) {
    app.LoadLanguageFiles(o.language1InUse, o.language1File, o.language2InUse, o.language2File);
    if (app.Texts().Count() == 0) LoadStandIn(app);
  }
  return true;
}
