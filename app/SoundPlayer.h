// SoundPlayer: the new-mail sounds. The bell and ".wav" files are played
// asynchronously by the desktop's sound service (libcanberra); other files are
// opened with the desktop's program for their type, by argument vector (never
// through a shell). Sound errors are logged and never stop the program.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/GString.h"

class GBabele;
class QObject;
struct ca_context;

class SoundPlayer {
 public:
  // Beeps asked for beyond this are not sounded.
  static constexpr int32_t kMaxBeeps = 10;

  // texts: the translation table for error texts (null: the process's).
  // Made on the thread that runs the Qt event loop: beeps after the first
  // follow each other through it.
  explicit SoundPlayer(const GBabele* texts = nullptr);
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Sounds the bell count times, one after another (cut to 0..kMaxBeeps).
  void Beep(int32_t count);

  // Plays a file: ".wav" (any case) with the sound service, whose errors are
  // only logged; anything else with the desktop's opener: false with the text
  // for the user in error when the opener cannot start.
  bool PlayFile(const char* path, GString& error);

  // Hands a ".wav" file to the sound service. 0 when it was accepted; else the
  // service's (negative) error code, or kNotAFile for a path that is not a
  // readable regular file. Errors are logged with the service's text.
  int32_t PlayWave(const char* path);
  static constexpr int32_t kNotAFile = -1000;

  static bool IsWaveFile(const char* path);

  // Playbacks the service reported finished, and the last one's code (0 fine).
  int32_t FinishedCount() const { return finished_.load(); }
  int32_t LastFinishCode() const { return lastFinish_.load(); }

 private:
  static void OnFinished(ca_context* context, uint32_t id, int code, void* self);
  bool Open();
  void PlayBell();

  const GBabele* texts_;
  ca_context* context_ = nullptr;
  bool openFailed_ = false;
  std::unique_ptr<QObject> relay_;  // carries the finish callbacks to this thread
  int32_t beepsLeft_ = 0;
  bool beeping_ = false;
  std::atomic<int32_t> finished_{0};
  std::atomic<int32_t> lastFinish_{0};
};
