#pragma once
// A voice standing in for the host's: a steady sine played into a sink (the fake
// microphone's) through libpulse, on a thread of its own, until stopped. Small buffers,
// so what is played reaches the sink within a few milliseconds.
//
// Header-only. Thread-safety: start() and stop() from one thread.

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

class ToneFeeder {
 public:
  static constexpr int kRate = 48000;

  ToneFeeder() = default;
  ToneFeeder(const ToneFeeder&) = delete;
  ToneFeeder& operator=(const ToneFeeder&) = delete;
  ~ToneFeeder() { stop(); }

  bool start(const std::string& sink, double frequency, float amplitude, std::string* why) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = 480 * sizeof(float);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    stream = pa_simple_new(nullptr, "Cueboard test voice", PA_STREAM_PLAYBACK, sink.c_str(),
                           "voice", &spec, nullptr, &attributes, &error);
    if (stream == nullptr) {
      if (why) *why = "cannot play into " + sink + ": " + pa_strerror(error);
      return false;
    }
    running = true;
    worker = std::thread([this, frequency, amplitude] {
      std::vector<float> block(240);
      double phase = 0;
      const double step = 2 * M_PI * frequency / kRate;
      while (running) {
        for (float& sample : block) {
          sample = amplitude * static_cast<float>(std::sin(phase));
          phase = std::fmod(phase + step, 2 * M_PI);
        }
        int error = 0;
        if (pa_simple_write(stream, block.data(), block.size() * sizeof(float), &error) < 0) break;
      }
    });
    return true;
  }

  void stop() {
    running = false;
    if (worker.joinable()) worker.join();
    if (stream != nullptr) pa_simple_free(stream);
    stream = nullptr;
  }

 private:
  pa_simple* stream = nullptr;
  std::atomic<bool> running{false};
  std::thread worker;
};

// The amplitude of the `frequency` component of `samples` (a sine of amplitude A gives
// about A), by a Goertzel filter over all of them.
inline double toneAmplitude(const std::vector<float>& samples, int rate, double frequency) {
  if (samples.empty()) return 0;
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(samples.size());
}
