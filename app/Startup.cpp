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

void SetUpRunFiles(GWinApp& app, const char* configFolder, bool logRequested) {
  const GString folder(configFolder);
  app.SetProfilePath(folder + "Orbel.ini");
  app.SetTempFolder(folder + "Orbel.Temp/");
  GWinApp::SetLogPath(folder + "Orbel.log");
  if (logRequested) GWinApp::SetLogEnabled(true);
}

void LoadStandInTexts(GWinApp& app) { LoadStandIn(app); }

bool ApplyConfigurationAtStartup(GWinApp& app, const char* configFolder, bool logSwitchGiven) {
  ConfigProfile profile(configFolder, ReadConfigurationKey(app.ProfilePath()));
  // Only the options matter here: the keyring's passwords stay where they are.
  profile.SetSecretStore(nullptr);
  return LoadConfigurationAtStartup(app, profile, logSwitchGiven);
}

bool LoadConfigurationAtStartup(GWinApp& app, ConfigProfile& profile, bool logSwitchGiven) {
  const GString folder = profile.ConfigFolder();
  // Until the configuration names its languages, its own messages are told
  // in the stand-in's.
  LoadStandIn(app);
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
  // The run goes on; each mailbox whose password is missing fails its check
  // with this reason instead of logging in without it.
  if (!profile.KeyringError().IsEmpty()) GWinApp::Log(profile.KeyringError());
  const ConfigOptions& o = profile.options;
  if (o.language1InUse || o.language2InUse) {
    app.LoadLanguageFiles(o.language1InUse, o.language1File, o.language2InUse, o.language2File);
    if (app.Texts().Count() == 0) LoadStandIn(app);
  }
  return true;
}
