// New-mail sounds: what is handed to the sound service, and that its errors
// (there is no sound device here) end in the log, never in a crash or a hang.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/SoundPlayer.h"
#include "foundation/GWinApp.h"
#include "tests/support/TestFiles.h"

namespace {

using orbel::test::ReadAll;
using orbel::test::TempFolder;
using orbel::test::WriteAll;

// A short valid RIFF/WAVE file: 8 kHz, mono, 16-bit silence.
std::string SilentWave() {
  const uint32_t samples = 800;
  const uint32_t dataBytes = samples * 2;
  std::string w;
  auto u32 = [&w](uint32_t v) {
    for (int i = 0; i < 4; ++i) w += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&w](uint16_t v) {
    w += static_cast<char>(v & 0xFF);
    w += static_cast<char>(v >> 8);
  };
  w += "RIFF";
  u32(36 + dataBytes);
  w += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  w += "data";
  u32(dataBytes);
  w.append(dataBytes, '\0');
  return w;
}

struct NotifySoundPlay : ::testing::Test {
  TempFolder folder;
  std::string log = folder / "orbel.log";
  NotifySoundPlay() {
    static int argc = 1;
    static char name[] = "notify_sound_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
    GWinApp::SetLogPath(log.c_str());
    GWinApp::SetLogEnabled(true);
  }
  ~NotifySoundPlay() override { GWinApp::SetLogEnabled(false); }
};

}  // namespace

TEST(NotifySound, WaveFilesAreKnownByTheirEndingInAnyCase) {
  const struct {
    const char* path;
    bool wave;
  } rows[] = {{"/a/b.wav", true}, {"B.WAV", true}, {"x.Wav", true}, {".wav", true},
              {"a.wav.mp3", false}, {"wav", false}, {"a.ogg", false}, {"", false}, {nullptr, false}};
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    EXPECT_EQ(SoundPlayer::IsWaveFile(rows[i].path), rows[i].wave) << "row " << i;
  }
}

TEST_F(NotifySoundPlay, AMissingWaveFileFailsCleanlyAndIsLogged) {
  SoundPlayer player;
  const std::string missing = folder / "missing.wav";
  EXPECT_EQ(player.PlayWave(missing.c_str()), SoundPlayer::kNotAFile);
  EXPECT_NE(ReadAll(log).find("Sound: not a file: " + missing), std::string::npos);
  // A sound in the background is no failure shown to the user.
  GString error;
  EXPECT_TRUE(player.PlayFile(missing.c_str(), error));
  EXPECT_TRUE(error.IsEmpty());
}

TEST_F(NotifySoundPlay, AFifoNamedWaveIsRefusedWithoutBlocking) {
  SoundPlayer player;
  const std::string fifo = folder / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(player.PlayWave(fifo.c_str()), SoundPlayer::kNotAFile);
  GString error;
  EXPECT_TRUE(player.PlayFile(fifo.c_str(), error));
}

TEST_F(NotifySoundPlay, AValidWaveIsHandedToTheSoundServiceAndItsErrorIsLogged) {
  const std::string wave = folder / "new.WAV";
  WriteAll(wave, SilentWave());
  SoundPlayer player;
  const int32_t code = player.PlayWave(wave.c_str());
  EXPECT_NE(code, SoundPlayer::kNotAFile);
  if (code != 0) {
    // No sound device: the service's error is in the log.
    EXPECT_NE(ReadAll(log).find("Sound: cannot play " + wave + ": "), std::string::npos);
  }
  // Not a failure the user is shown: the file was there.
  GString error;
  EXPECT_TRUE(player.PlayFile(wave.c_str(), error));
  EXPECT_TRUE(error.IsEmpty());
  // Beeps are bounded and a failing service ends them at once.
  player.Beep(1000000);
  player.Beep(-5);
  QCoreApplication::processEvents();
}

TEST_F(NotifySoundPlay, AnotherFileThatCannotBeOpenedGivesTheOpenFailedText) {
  // No desktop opener to be found: starting it fails.
  const char* saved = std::getenv("PATH");
  const std::string path = saved != nullptr ? saved : "";
  ASSERT_EQ(::setenv("PATH", folder.path().c_str(), 1), 0);
  SoundPlayer player;
  GString error;
  const bool played = player.PlayFile((folder / "tune.mp3").c_str(), error);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(played);
  EXPECT_TRUE(error.StartsWith("Apertura fallita: errore n. 2.\nDescrizione: ")) << error.Buffer();
  EXPECT_GT(error.Length(), 45);
}
