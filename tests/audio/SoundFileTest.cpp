// A sound file decoded for a device at another rate: what the conversion adds to a clean
// tone, and where the tone lands in time.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/SoundFile.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string fixture(const char* name) { return std::string(AUDIO_FIXTURE_DIR "/") + name; }

}  // namespace

// A 1 kHz sine at 44.1 kHz converted to 48 kHz: what is not the sine (distortion, images,
// noise) is at least 90 dB below it, and the sine keeps its level and its phase (the
// converter's delay is taken out, so the sound starts when it did).
TEST(SoundFile, ConvertsToTheDevicesRateCleanly) {
  std::string error;
  auto file = SoundFile::open(fixture("sine1k-44k-float.wav"), 48000, &error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(file->sourceRate(), 44100);
  std::vector<float> samples(3 * 48000 * 2);
  std::size_t frames = 0;
  // In small reads, as the decoder thread takes it.
  while (std::size_t got = file->read(samples.data() + frames * 2, 1000)) {
    frames += got;
  }
  EXPECT_NEAR(static_cast<double>(frames), 2.0 * 48000, 2.0);
  EXPECT_EQ(file->problem(), "");

  // Whole cycles (48 frames each) away from the ends.
  const std::size_t begin = 4800;
  const std::size_t end = begin + 1800 * 48;
  ASSERT_LE(end, frames);
  for (int channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE(channel);
    double sine = 0.0;
    double cosine = 0.0;
    double mean = 0.0;
    for (std::size_t f = begin; f < end; ++f) {
      const double x = samples[2 * f + static_cast<std::size_t>(channel)];
      const double phase = 2.0 * kPi * 1000.0 * static_cast<double>(f) / 48000.0;
      sine += x * std::sin(phase);
      cosine += x * std::cos(phase);
      mean += x;
    }
    const double n = static_cast<double>(end - begin);
    sine *= 2.0 / n;
    cosine *= 2.0 / n;
    mean /= n;
    double tone = 0.0;
    double rest = 0.0;
    for (std::size_t f = begin; f < end; ++f) {
      const double phase = 2.0 * kPi * 1000.0 * static_cast<double>(f) / 48000.0;
      const double fitted = sine * std::sin(phase) + cosine * std::cos(phase);
      const double x = samples[2 * f + static_cast<std::size_t>(channel)];
      tone += fitted * fitted;
      rest += (x - fitted - mean) * (x - fitted - mean);
    }
    const double thdPlusNoise = 10.0 * std::log10(rest / tone);
    EXPECT_LE(thdPlusNoise, -90.0);
    EXPECT_NEAR(std::hypot(sine, cosine), 0.5, 0.005);
    // Started at phase 0 in the file, it is at phase 0 here: no delay.
    EXPECT_NEAR(std::atan2(cosine, sine), 0.0, 2.0 * kPi * 1000.0 * 2.0 / 48000.0);
  }
}

// Played again, a converted sound starts over exactly as the first time.
TEST(SoundFile, RewindsToTheSameSamples) {
  std::string error;
  auto file = SoundFile::open(fixture("sine1k-44k-float.wav"), 48000, &error);
  ASSERT_TRUE(file) << error;
  std::vector<float> first(4096 * 2);
  std::vector<float> again(4096 * 2);
  ASSERT_EQ(file->read(first.data(), 4096), 4096u);
  std::vector<float> rest(48000 * 2);
  while (file->read(rest.data(), 48000) > 0) {
  }
  ASSERT_TRUE(file->rewind());
  ASSERT_EQ(file->read(again.data(), 4096), 4096u);
  EXPECT_EQ(first, again);
}
