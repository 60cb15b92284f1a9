/*
 * Plays the new-mail sounds. The bell and ".wav" files go through a libcanberra context that is
 * created on first use; other files go to the desktop opener. Beep adds to a capped count of
 * pending bells. PlayBell sounds one bell and asks for a finish callback. OnFinished may run on
 * any thread, so it queues the next PlayBell onto the relay's thread, and the bells sound one
 * after another. A context that fails to open is never retried for the life of the player.
 */
#include "app/SoundPlayer.h"

#include <canberra.h>
#include <sys/stat.h>

#include <QObject>
#include <algorithm>

#include "foundation/GBabele.h"
#include "foundation/GWinApp.h"
#include "platform/File.h"
#include "platform/Process.h"

namespace {

// Playback ids: OnFinished uses them to tell a bell from a file, and PlayWave cancels only the
// kFileId sound.
constexpr uint32_t kBellId = 1;
constexpr uint32_t kFileId = 2;

GString Translated(const GBabele* texts, const char* text) {
  return texts != nullptr ? texts->Translate(text) : GBabele::TranslateText(text);
}

GString OpenFailedText(const GBabele* texts, uint32_t code) {
  char buffer[256];
  return GString::Format(Translated(texts, "#10715#Apertura fallita: errore n. {1}.\nDescrizione: {2}"),
                         static_cast<int32_t>(code), platform::ErrorText(code, buffer, sizeof buffer));
}

}  // namespace

SoundPlayer::SoundPlayer(const GBabele* texts) : texts_(texts), relay_(std::make_unique<QObject>()) {}

SoundPlayer::~SoundPlayer() {
  // Destroying the context ends its playbacks; no finish callback comes later.
  if (context_ != nullptr) ca_context_destroy(context_);
  context_ = nullptr;
  // Finish events still waiting for the relay are dropped with it.
  relay_.reset();
}

bool SoundPlayer::Open() {
  // Open remembers both outcomes: after one failure, every later call returns false without asking
  // the service again.
  if (context_ != nullptr) return true;
  if (openFailed_) return false;
  const int code = ca_context_create(&context_);
  if (code != CA_SUCCESS || context_ == nullptr) {
    openFailed_ = true;
    context_ = nullptr;
    GWinApp::Log(GString("Sound: the sound service is not available: ") + ca_strerror(code));
    return false;
  }
  ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Orbel", nullptr);
  return true;
}

bool SoundPlayer::IsWaveFile(const char* path) {
  return path != nullptr && GString(path).EndsWith(".wav", false);
}

void SoundPlayer::Beep(int32_t count) {
  if (count <= 0) return;
  // The inner min keeps the sum from overflowing. With 8 beeps left, Beep(5) gives min(10, 8+5) =
  // 10, and Beep(50) with none left gives 10.
  beepsLeft_ = std::min(kMaxBeeps, beepsLeft_ + std::min(count, kMaxBeeps));
  // While a bell is sounding, the added count is used up by the chain that OnFinished keeps going.
  if (!beeping_) PlayBell();
}

void SoundPlayer::PlayBell() {
  // Each way out clears both fields, so a later Beep starts a new chain.
  if (beepsLeft_ <= 0 || !Open()) {
    beepsLeft_ = 0;
    beeping_ = false;
    return;
  }
  --beepsLeft_;
  ca_proplist* props = nullptr;
  if (ca_proplist_create(&props) != CA_SUCCESS) {
    beepsLeft_ = 0;
    beeping_ = false;
    return;
  }
  ca_proplist_sets(props, CA_PROP_EVENT_ID, "bell");
  ca_proplist_sets(props, CA_PROP_EVENT_DESCRIPTION, "New mail");
  // The player is the callback's userdata, so it must outlive its playbacks; the destructor
  // destroys the context before the relay.
  const int code = ca_context_play_full(context_, kBellId, props, &SoundPlayer::OnFinished, this);
  ca_proplist_destroy(props);
  if (code != CA_SUCCESS) {
    // The rest would fail the same way.
    GWinApp::Log(GString("Sound: cannot sound the bell: ") + ca_strerror(code));
    beepsLeft_ = 0;
    beeping_ = false;
    return;
  }
  beeping_ = true;
}

void SoundPlayer::OnFinished(ca_context*, uint32_t id, int code, void* self) {
  // Any thread, any stack frame, and no sound-service call allowed here.
  auto* player = static_cast<SoundPlayer*>(self);
  player->finished_.fetch_add(1);
  player->lastFinish_.store(code);
  if (code != CA_SUCCESS && code != CA_ERROR_CANCELED && code != CA_ERROR_DESTROYED) {
    GWinApp::Log(GString("Sound: playback failed: ") + ca_strerror(code));
  }
  // Only bell finishes drive the chain; file finishes are only counted.
  if (id != kBellId) return;
  if (code != CA_SUCCESS) {
    // The fields are plain, not atomic, so a cancelled or failed bell ends the chain on the
    // relay's thread rather than here.
    QMetaObject::invokeMethod(player->relay_.get(), [player] {
      player->beepsLeft_ = 0;
      player->beeping_ = false;
    }, Qt::QueuedConnection);
    return;
  }
  // The next bell starts from the event loop because this callback may not call the sound service.
  QMetaObject::invokeMethod(player->relay_.get(), [player] { player->PlayBell(); }, Qt::QueuedConnection);
}

int32_t SoundPlayer::PlayWave(const char* path) {
  struct stat info {};
  if (path == nullptr || *path == 0 || ::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) {
    // A fifo or device would block the sound service's reader.
    GWinApp::Log(GString("Sound: not a file: ") + (path != nullptr ? path : ""));
    return kNotAFile;
  }
  if (!Open()) return CA_ERROR_NODRIVER;
  ca_proplist* props = nullptr;
  int code = ca_proplist_create(&props);
  if (code != CA_SUCCESS) return code;
  ca_proplist_sets(props, CA_PROP_MEDIA_FILENAME, path);
  ca_proplist_sets(props, CA_PROP_EVENT_DESCRIPTION, "New mail");
  // A new arrival's sound replaces one still playing.
  ca_context_cancel(context_, kFileId);
  code = ca_context_play_full(context_, kFileId, props, &SoundPlayer::OnFinished, this);
  ca_proplist_destroy(props);
  if (code != CA_SUCCESS) GWinApp::Log(GString("Sound: cannot play ") + path + ": " + ca_strerror(code));
  return code;
}

bool SoundPlayer::PlayFile(const char* path, GString& error) {
  error = "";
  // An empty or null path means there is nothing to play, which counts as success.
  if (path == nullptr || *path == 0) return true;
  if (IsWaveFile(path)) {
    // Played in the background: what goes wrong is only logged.
    PlayWave(path);
    return true;
  }
  // A name that starts with "-" would read as an option to the opener.
  GString target = path;
  // For example, "-x.mp3" becomes "./-x.mp3".
  if (target.StartsWith("-")) target = GString("./") + target;
  uint32_t code = 0;
  if (platform::OpenWithDesktop(target, code)) return true;
  error = OpenFailedText(texts_, code);
  GWinApp::Log(GString("Sound: cannot open ") + path);
  return false;
}
