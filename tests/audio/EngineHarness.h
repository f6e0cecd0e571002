// Opens an AudioEngine on a pulled device for a test, collects its news and reads the
// mixed output back. The test's own thread pulls the mixer period by period, each
// period once the decoder has delivered what it needs, so that what is heard is what
// the mixer makes at a real device's pace, however fast or busy the machine is.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioEngine.h"
#include "audio/PulledDevice.h"
#include "tests/platform/PcmCapture.h"

inline std::string engineFixture(const char* name) {
  return std::string(AUDIO_FIXTURE_DIR "/") + name;
}

class EngineHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterised test's name ("Name/2") would make a folder within a folder, and
    // only the inner one would be removed afterwards.
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '-');
    dir = std::filesystem::temp_directory_path() /
          ("cueboard-engine-" + std::to_string(::getpid()) + "-" + test);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    device.install();
    std::string why;
    ASSERT_TRUE(engine.open(nullptr, 44100, 512, &why)) << why;
    engine.setNewsHandler([this](const AudioEngine::News& news) {
      std::lock_guard lock(mutex);
      told.push_back(news);
      arrived.notify_all();
    });
  }

  void TearDown() override {
    engine.close();
    EXPECT_EQ(device.starvedPeriods(), 0u) << "the decoder never caught up";
    std::filesystem::remove_all(dir);
  }

  std::shared_ptr<Sound> load(const char* name) {
    std::string error;
    auto sound = engine.load(engineFixture(name), &error);
    EXPECT_TRUE(sound) << error;
    return sound;
  }

  std::vector<AudioEngine::News> news() {
    std::lock_guard lock(mutex);
    return told;
  }

  // Mixes periods while any voice sounds, until `count` news have come (at most a
  // minute of sound, and 20 s for the news of voices that no longer sound).
  bool waitForNews(std::size_t count) {
    const std::uint64_t limit = device.framesPulled() + 60u * 44100u;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // One period first, so that the commands sent since the last one take effect.
    bool first = true;
    while (news().size() < count) {
      if ((first || engine.mixingCount() > 0) && device.framesPulled() < limit) {
        first = false;
        device.pull(1);
      } else if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      // The decoder thread passes the mixer's news on within a few milliseconds.
      std::unique_lock lock(mutex);
      arrived.wait_for(lock, std::chrono::milliseconds(2), [&] { return told.size() >= count; });
    }
    return true;
  }

  // Mixes `seconds` more of output (whole periods).
  void waitForDeviceTime(double seconds) { device.pullSeconds(seconds); }

  // What the device was given so far.
  PcmCapture capture() const {
    return PcmCapture(device.samples(), 2, engine.frequency() > 0 ? engine.frequency() : 44100);
  }

  std::filesystem::path dir;
  PulledDevice device;
  AudioEngine engine;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<AudioEngine::News> told;
};

// The capture with its silences left out: what was heard, in order.
inline PcmCapture audible(const PcmCapture& pcm) {
  std::vector<std::int16_t> samples;
  for (const auto& span : pcm.soundSpans(1)) {
    for (std::size_t f = span.begin; f < span.end; ++f) {
      for (int c = 0; c < pcm.channels(); ++c) {
        samples.push_back(pcm.sample(f, c));
      }
    }
  }
  return PcmCapture(std::move(samples), pcm.channels(), pcm.frequency());
}

// Amplitude (in sample units) of the component at `hz` in frames [begin, end) of
// `channel` (0: left).
inline double amplitudeAt(const PcmCapture& pcm, double hz, std::size_t begin, std::size_t end,
                          int channel = 0) {
  constexpr double kPi = 3.14159265358979323846;
  double re = 0.0;
  double im = 0.0;
  for (std::size_t f = begin; f < end; ++f) {
    const double phase = 2.0 * kPi * hz * static_cast<double>(f) / pcm.frequency();
    re += pcm.sample(f, channel) * std::cos(phase);
    im += pcm.sample(f, channel) * std::sin(phase);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(end - begin);
}
