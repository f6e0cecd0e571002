// The mixer on its own, driven by hand: rings filled with known sines, mix() called as
// the audio callback would, the result measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "audio/Mixer.h"
#include "tests/platform/PcmCapture.h"

namespace {

constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

std::vector<float> sine(double hz, double amplitude, std::size_t frames) {
  std::vector<float> samples(frames * 2);
  for (std::size_t f = 0; f < frames; ++f) {
    const auto value = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * f / kRate));
    samples[2 * f] = samples[2 * f + 1] = value;
  }
  return samples;
}

// Output of mix() in periods of 512 frames, as the device would take it.
std::vector<float> run(Mixer& mixer, std::size_t frames) {
  std::vector<float> out(frames * 2);
  for (std::size_t done = 0; done < frames; done += 512) {
    mixer.mix(out.data() + done * 2, std::min<std::size_t>(512, frames - done));
  }
  return out;
}

PcmCapture toPcm(const std::vector<float>& samples) {
  std::vector<std::int16_t> pcm(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    pcm[i] = static_cast<std::int16_t>(std::lrint(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
  }
  return PcmCapture(std::move(pcm), 2, kRate);
}

// Amplitude of the component at `hz` (a single-bin DFT over whole periods).
double amplitudeAt(const std::vector<float>& samples, double hz, std::size_t begin,
                   std::size_t end) {
  double re = 0.0;
  double im = 0.0;
  for (std::size_t f = begin; f < end; ++f) {
    re += samples[2 * f] * std::cos(2.0 * kPi * hz * f / kRate);
    im += samples[2 * f] * std::sin(2.0 * kPi * hz * f / kRate);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(end - begin);
}

double largestStep(const std::vector<float>& samples) {
  double largest = 0.0;
  for (std::size_t i = 2; i < samples.size(); ++i) {
    largest = std::max(largest, static_cast<double>(std::abs(samples[i] - samples[i - 2])));
  }
  return largest;
}

struct Started {
  int slot;
  std::uint64_t voice;
};

Started start(Mixer& mixer, std::uint64_t voice, const std::vector<float>& samples, float gain,
              bool whole = true) {
  const int slot = mixer.claim(voice);
  EXPECT_GE(slot, 0);
  mixer.slot(slot).samples.pushSome(samples.data(), samples.size());
  mixer.slot(slot).endOfData.store(whole);
  EXPECT_TRUE(mixer.send({Mixer::Command::Start, slot, voice, gain}));
  return {slot, voice};
}

std::vector<Mixer::News> news(Mixer& mixer) {
  std::vector<Mixer::News> all;
  Mixer::News item;
  while (mixer.takeNews(item)) {
    all.push_back(item);
    mixer.release(item.slot);
  }
  return all;
}

}  // namespace

TEST(Mixer, TwoVoicesAtTheirPitchesAndLevels) {
  Mixer mixer(kRate, 1 << 16);
  start(mixer, 1, sine(660, 0.25, kRate), 1.0f);
  start(mixer, 2, sine(990, 0.5, kRate), 0.5f);
  const std::vector<float> out = run(mixer, kRate / 2);
  EXPECT_NEAR(amplitudeAt(out, 660, 0, kRate / 2), 0.25, 0.005);
  EXPECT_NEAR(amplitudeAt(out, 990, 0, kRate / 2), 0.25, 0.005);
  EXPECT_NEAR(amplitudeAt(out, 440, 0, kRate / 2), 0.0, 0.005);
}

TEST(Mixer, AVoiceEndsWhenItsDataRunsOutAndSaysSo) {
  Mixer mixer(kRate, 1 << 16);
  const Started a = start(mixer, 7, sine(440, 0.5, 1000), 1.0f);
  const std::vector<float> out = run(mixer, 2048);
  const auto told = news(mixer);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].voice, 7u);
  EXPECT_TRUE(told[0].ended);
  EXPECT_EQ(mixer.slot(a.slot).framesPlayed.load(), 1000u);
  EXPECT_EQ(toPcm(out).lastNonSilentFrame().value_or(0) < 1000, true);
  EXPECT_EQ(mixer.soundingCount(), 0);
}

// A ring that runs dry before its end is marked is a late decoder, not an end.
TEST(Mixer, ADryRingWaitsForMoreData) {
  Mixer mixer(kRate, 1 << 16);
  const Started a = start(mixer, 1, sine(440, 0.5, 1000), 1.0f, /*whole=*/false);
  run(mixer, 2048);
  EXPECT_TRUE(news(mixer).empty());
  const std::vector<float> more = sine(440, 0.5, 1000);
  mixer.slot(a.slot).samples.pushSome(more.data(), more.size());
  mixer.slot(a.slot).endOfData.store(true);
  const std::vector<float> out = run(mixer, 2048);
  EXPECT_GT(amplitudeAt(out, 440, 0, 960), 0.4);
  EXPECT_EQ(news(mixer).size(), 1u);
}

// Stopped while its ring is dry (its decoder behind), a voice has nothing left to fade:
// it ends at once and says it was stopped, rather than waiting for data that may never
// come and holding its slot.
TEST(Mixer, AVoiceStoppedWhileItsRingIsDryEndsAsStopped) {
  Mixer mixer(kRate, 1 << 16);
  const Started a = start(mixer, 1, sine(440, 0.5, 1000), 1.0f, /*whole=*/false);
  run(mixer, 2048);
  ASSERT_TRUE(news(mixer).empty());
  ASSERT_EQ(mixer.soundingCount(), 1);
  ASSERT_EQ(mixer.slot(a.slot).samples.available(), 0u);
  mixer.send({Mixer::Command::Stop, a.slot, a.voice, 0.0f});
  const std::vector<float> out = run(mixer, 512);
  EXPECT_FALSE(toPcm(out).lastNonSilentFrame().has_value());
  EXPECT_EQ(mixer.soundingCount(), 0);
  EXPECT_TRUE(mixer.slot(a.slot).finished.load());
  const auto told = news(mixer);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].voice, a.voice);
  EXPECT_FALSE(told[0].ended);
}

// Stopped at different points of the wave, a voice fades within the ramp, with no step
// larger than the sine's own steepest one plus a ramp's share of its amplitude.
TEST(Mixer, StopRampsOutWithoutAStep) {
  for (std::size_t stopAt : {256u, 777u, 1301u}) {
    Mixer mixer(kRate, 1 << 16);
    const Started a = start(mixer, 1, sine(440, 0.9, kRate), 1.0f);
    std::vector<float> out(kRate / 10 * 2);
    mixer.mix(out.data(), stopAt);
    mixer.send({Mixer::Command::Stop, a.slot, a.voice, 0.0f});
    mixer.mix(out.data() + stopAt * 2, out.size() / 2 - stopAt);
    const double sineStep = 0.9 * 2.0 * kPi * 440 / kRate;
    EXPECT_LT(largestStep(out), sineStep + 0.9 / static_cast<double>(mixer.rampFrames()) + 1e-4)
        << "stopped at " << stopAt;
    const auto last = toPcm(out).lastNonSilentFrame();
    ASSERT_TRUE(last.has_value());
    EXPECT_LE(*last, stopAt + mixer.rampFrames());
    EXPECT_GE(*last, stopAt + mixer.rampFrames() / 2);
    const auto told = news(mixer);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(told[0].ended);
  }
}

// A stop fades a voice out, and a gain change glides, over 5 ms at the device's rate,
// whatever that rate is. A steady level shows each ramp's length exactly.
TEST(Mixer, RampsLastFiveMillisecondsAtTheDevicesRate) {
  for (const int rate : {22050, 44100, 48000, 96000}) {
    SCOPED_TRACE(rate);
    const auto ramp = static_cast<std::size_t>(std::lround(0.005 * rate));
    constexpr std::size_t kBefore = 1000;
    const std::vector<float> level(8192 * 2, 0.5f);

    Mixer stopped(rate, 1 << 16);
    const Started a = start(stopped, 1, level, 1.0f);
    std::vector<float> out(4096 * 2);
    stopped.mix(out.data(), kBefore);
    stopped.send({Mixer::Command::Stop, a.slot, a.voice, 0.0f});
    stopped.mix(out.data() + kBefore * 2, out.size() / 2 - kBefore);
    std::size_t heard = 0;  // frames heard after the stop
    while (kBefore + heard < out.size() / 2 && out[(kBefore + heard) * 2] != 0.0f) {
      ++heard;
    }
    // The ramp's last frame is at (next to) nothing: it may be silent already.
    EXPECT_LE(heard, ramp);
    EXPECT_GE(heard + 2, ramp);
    EXPECT_EQ(toPcm(out).lastNonSilentFrame().value_or(0), kBefore + heard - 1);

    Mixer glided(rate, 1 << 16);
    const Started b = start(glided, 1, level, 1.0f);
    std::fill(out.begin(), out.end(), 0.0f);
    glided.mix(out.data(), kBefore);
    glided.send({Mixer::Command::Gain, b.slot, b.voice, 0.25f});
    glided.mix(out.data() + kBefore * 2, out.size() / 2 - kBefore);
    std::size_t gliding = 0;  // frames after the change until the new level is reached
    while (kBefore + gliding < out.size() / 2 &&
           std::abs(out[(kBefore + gliding) * 2] - 0.125f) > 1e-6f) {
      ++gliding;
    }
    EXPECT_GE(gliding + 2, ramp);
    EXPECT_LE(gliding, ramp);
    EXPECT_FLOAT_EQ(out.back(), 0.125f);
  }
}

TEST(Mixer, StopAllFadesEveryVoice) {
  Mixer mixer(kRate, 1 << 16);
  for (std::uint64_t voice = 1; voice <= 5; ++voice) {
    start(mixer, voice, sine(200.0 * voice, 0.1, kRate), 1.0f);
  }
  std::vector<float> out = run(mixer, 1024);
  EXPECT_EQ(mixer.soundingCount(), 5);
  mixer.send({Mixer::Command::StopAll, 0, 0, 0.0f});
  out = run(mixer, 1024);
  EXPECT_EQ(mixer.soundingCount(), 0);
  EXPECT_EQ(news(mixer).size(), 5u);
  EXPECT_EQ(toPcm(out).lastNonSilentFrame().value_or(0) <= mixer.rampFrames(), true);
}

// A stop meant for an earlier voice of the slot leaves the new one alone.
TEST(Mixer, AStaleStopDoesNotTouchANewerVoice) {
  Mixer mixer(kRate, 1 << 16);
  const Started a = start(mixer, 1, sine(440, 0.5, 100), 1.0f);
  run(mixer, 512);
  ASSERT_EQ(news(mixer).size(), 1u);
  const Started b = start(mixer, 2, sine(440, 0.5, kRate), 1.0f);
  EXPECT_EQ(b.slot, a.slot);
  mixer.send({Mixer::Command::Stop, a.slot, a.voice, 0.0f});
  mixer.send({Mixer::Command::Gain, a.slot, a.voice, 0.0f});
  const std::vector<float> out = run(mixer, 4096);
  EXPECT_NEAR(amplitudeAt(out, 440, 3072, 4096), 0.5, 0.01);
  EXPECT_TRUE(news(mixer).empty());
}

TEST(Mixer, GainGlidesToItsTarget) {
  Mixer mixer(kRate, 1 << 16);
  const Started a = start(mixer, 1, sine(440, 0.8, kRate), 1.0f);
  std::vector<float> out(8192 * 2);
  mixer.mix(out.data(), 4096);
  mixer.send({Mixer::Command::Gain, a.slot, a.voice, 0.25f});
  mixer.mix(out.data() + 4096 * 2, 4096);
  EXPECT_NEAR(amplitudeAt(out, 440, 1024, 4096), 0.8, 0.01);
  EXPECT_NEAR(amplitudeAt(out, 440, 5120, 8192), 0.2, 0.01);
  EXPECT_LT(largestStep(out),
            0.8 * 2.0 * kPi * 440 / kRate + 0.8 * 0.75 / mixer.rampFrames() + 1e-4);
}

// A group of commands (a start and the cut-offs it makes) takes effect in one period,
// however the periods fall between its commands.
TEST(Mixer, AGroupOfCommandsTakesEffectTogether) {
  Mixer mixer(kRate, 1 << 16);
  const Started a = start(mixer, 1, sine(440, 0.5, 48000), 1.0f);
  run(mixer, 512);
  mixer.send({Mixer::Command::Stop, a.slot, a.voice, 0.0f, /*more=*/true});
  // The stop waits for the rest of its group: the voice plays on at its level.
  const std::vector<float> waiting = run(mixer, 512);
  EXPECT_NEAR(amplitudeAt(waiting, 440, 0, 480), 0.5, 0.01);
  EXPECT_EQ(mixer.soundingCount(), 1);
  start(mixer, 2, sine(600, 0.5, 48000), 1.0f);
  const std::vector<float> after = run(mixer, 512);
  // Three whole waves once the other's ramp-out is over.
  EXPECT_NEAR(amplitudeAt(after, 600, 240, 480), 0.5, 0.001);
  EXPECT_EQ(mixer.soundingCount(), 1);
  const auto told = news(mixer);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].voice, a.voice);
  EXPECT_FALSE(told[0].ended);
}

// Three full-scale voices at once sum to three times full scale: the limiter brings the
// mix within full scale by a gain that comes down ahead of each peak and moves no faster
// than its attack, instead of flattening the waves' tops; the tone keeps its level.
TEST(Mixer, ALoudMixIsLimitedNotClipped) {
  Mixer mixer(kRate, 1 << 16);
  const std::vector<float> loud = sine(440, 1.0, 24000);
  for (std::uint64_t voice = 1; voice <= 3; ++voice) {
    start(mixer, voice, loud, 1.0f);
  }
  const std::vector<float> out = run(mixer, 24000);
  float peak = 0.0f;
  for (const float value : out) {
    peak = std::max(peak, std::abs(value));
  }
  EXPECT_LE(peak, Mixer::kCeiling * (1.0f + 1e-6f));
  EXPECT_GT(peak, 0.95f);
  const double attackStep = 1.0 / (kRate * Mixer::kLimiterAttackSeconds);
  double largestChange = 0.0;
  for (std::size_t f = 1; f < out.size() / 2; ++f) {
    const double before = 3.0 * loud[2 * (f - 1)];
    const double now = 3.0 * loud[2 * f];
    if (std::abs(before) > 0.3 && std::abs(now) > 0.3) {
      largestChange = std::max(largestChange, std::abs(out[2 * f] / now - out[2 * (f - 1)] / before));
    }
  }
  EXPECT_LE(largestChange, attackStep * 1.01);
  EXPECT_NEAR(amplitudeAt(out, 440, 4800, 24000), 1.0, 0.1);
  EXPECT_LT(mixer.limiterGain(), 0.4f);
}

// A mix within full scale is left exactly as it is, before any limiting and once the
// limiter has let go after a loud moment.
TEST(Mixer, AMixWithinFullScalePassesUnchanged) {
  Mixer mixer(kRate, 1 << 16);
  const std::vector<float> quiet = sine(440, 0.45, 4800);
  start(mixer, 1, quiet, 1.0f);
  start(mixer, 2, quiet, 1.2f);
  std::vector<float> out = run(mixer, 4800);
  for (std::size_t i = 0; i < out.size(); ++i) {
    volatile float second = quiet[i] * 1.2f;  // summed as the mixer does, unfused
    ASSERT_EQ(out[i], quiet[i] + second) << i;
  }

  Mixer after(kRate, 1 << 16);
  for (std::uint64_t voice = 1; voice <= 3; ++voice) {
    start(after, voice, sine(440, 1.0, 4800), 1.0f);
  }
  run(after, 4800 + 48000);  // the loud moment, then a second of silence to let go
  EXPECT_EQ(after.limiterGain(), 1.0f);
  const std::vector<float> single = sine(440, 0.9, 4800);
  start(after, 4, single, 1.0f);
  out = run(after, 4800);
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i], single[i]) << i;
  }
}

TEST(Mixer, ClaimRunsOutOfSlotsAndGetsThemBack) {
  Mixer mixer(kRate, 1024);
  std::vector<int> slots;
  for (int i = 0; i < Mixer::kSlots; ++i) {
    slots.push_back(mixer.claim(static_cast<std::uint64_t>(i + 1)));
    EXPECT_GE(slots.back(), 0);
  }
  EXPECT_EQ(mixer.claim(100), -1);
  mixer.release(slots[3]);
  EXPECT_EQ(mixer.claim(101), slots[3]);
}

// The engine's three threads on the mixer at once: a control thread starting, stopping
// and changing voices, a filler keeping their rings topped up, and the "callback"
// mixing. Every voice started is told once, and the output stays within bounds.
TEST(MixerConcurrency, CommandsRingsAndNewsUnderLoad) {
  Mixer mixer(kRate, 4096);
  std::atomic<bool> done{false};
  std::atomic<int> told{0};
  std::atomic<bool> outOfBounds{false};
  std::vector<std::atomic<std::uint64_t>> feeding(Mixer::kSlots);

  std::thread callback([&] {
    std::vector<float> out(512 * 2);
    while (!done.load()) {
      mixer.mix(out.data(), 512);
      for (float v : out) {
        if (!(std::abs(v) <= Mixer::kSlots * 0.05f + 1e-3f)) outOfBounds = true;
      }
      std::this_thread::yield();
    }
  });
  // The filler, which also takes the news (as the engine's decoder thread does).
  std::thread filler([&] {
    const std::vector<float> block = sine(440, 0.05, 256);
    while (!done.load() || mixer.soundingCount() > 0) {
      Mixer::News item;
      while (mixer.takeNews(item)) {
        feeding[static_cast<std::size_t>(item.slot)] = 0;
        mixer.release(item.slot);
        ++told;
      }
      for (int i = 0; i < Mixer::kSlots; ++i) {
        Mixer::Slot& slot = mixer.slot(i);
        if (feeding[static_cast<std::size_t>(i)].load() != 0 &&
            slot.samples.freeSpace() >= block.size()) {
          slot.samples.pushSome(block.data(), block.size());
        }
      }
      std::this_thread::yield();
    }
  });

  std::mt19937 random(22);
  std::vector<Started> live;
  int started = 0;
  for (int round = 0; round < 3000; ++round) {
    const int choice = static_cast<int>(random() % 4);
    if (choice == 0 || live.empty()) {
      const std::uint64_t voice = static_cast<std::uint64_t>(round + 1);
      const int slot = mixer.claim(voice);
      if (slot >= 0) {
        Mixer::Slot& s = mixer.slot(slot);
        // Short voices end by themselves; long ones wait for a stop.
        const bool shortVoice = random() % 2 == 0;
        const std::vector<float> head = sine(440, 0.05, 128);
        s.samples.pushSome(head.data(), head.size());
        // The ring's producer passes from this thread to the filler here.
        s.endOfData.store(shortVoice);
        if (!shortVoice) feeding[static_cast<std::size_t>(slot)] = voice;
        if (mixer.send({Mixer::Command::Start, slot, voice, 1.0f})) {
          live.push_back({slot, voice});
          ++started;
        } else {
          feeding[static_cast<std::size_t>(slot)] = 0;
          s.endOfData.store(true);
          ASSERT_TRUE(false) << "command queue full";
        }
      }
    } else if (choice == 1) {
      const Started victim = live[random() % live.size()];
      mixer.send({Mixer::Command::Stop, victim.slot, victim.voice, 0.0f});
    } else if (choice == 2) {
      const Started target = live[random() % live.size()];
      mixer.send({Mixer::Command::Gain, target.slot, target.voice, 0.5f});
    } else if (round % 500 == 0) {
      mixer.send({Mixer::Command::StopAll, 0, 0, 0.0f});
    }
    if (live.size() > 32) live.erase(live.begin(), live.begin() + 16);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  while (!mixer.send({Mixer::Command::StopAll, 0, 0, 0.0f})) {
  }
  for (int i = 0; i < 2000 && told.load() < started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  done = true;
  callback.join();
  filler.join();
  EXPECT_EQ(told.load(), started);
  EXPECT_FALSE(outOfBounds.load());
}
