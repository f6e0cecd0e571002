// The host's voice on its way into "Cueboard Virtual Mic", on private sound servers the
// program starts (PipeWire with wireplumber and pipewire-pulse, or plain PulseAudio), as
// the sound output tests do.
//
// The voice is a fake microphone: a null sink ("fake_mic_sink") whose monitor is
// remapped as a source ("fake_mic"). The board's side is set up by the board's own code:
// the virtual microphone switched on with its monitor loopback, the board's device open
// into "Cueboard Output" as the board opens it while the microphone is on, and the voice
// mixed in by VirtualMicrophone::setVoice().
//
// VoiceToVirtualMic: a 2.5 ms click is played into the fake microphone; the fake
//   microphone, "Cueboard Virtual Mic" and the anchor are recorded as a voice-chat
//   program records (libpulse, 48 kHz, 2.5 ms fragments) and the arrivals of the click
//   are compared. The anchor, in the same run and from the same clicks: a plain
//   module-loopback at its default latency from the fake microphone into a sink and
//   source made the same way as ours ("anchor_output", "anchor_mic"). median_ms and
//   p95_ms are the voice's figures, anchor_median_ms and anchor_p95_ms the anchor's;
//   cycle_ms is how often the server delivers to a recording (PipeWire's quantum: the
//   recordings' short fragments pull it down to 256 frames, unless the run holds it at
//   the default 1024, pipewire_quantum_1024); lost counts the clicks that did not
//   arrive everywhere within 3 s (three in a row end the run).
// VoiceDrift: the same, a click every 3 s for 10 minutes (CUEBOARD_BENCH_DRIFT_MINUTES
//   changes that); registered only when asked for (CUEBOARD_BENCH_DRIFT=1, or a
//   --benchmark_filter naming VoiceDrift). It reports the first and the last minute's
//   medians, each minute's median's largest distance from the first one's, and the
//   spread of all the clicks (5th to 95th percentile), for the voice and the anchor,
//   and prints each minute's medians. A click that does not arrive everywhere within
//   3 s is said, counted (lost) and let go; three in a row end the run.
// MuteEdge: a steady 660 Hz tone played into the fake microphone and the voice muted and
//   unmuted as the board does while a sound plays and once it is quiet
//   (VirtualMicrophone::setVoiceLevel()); "Cueboard Virtual Mic" is recorded and each
//   edge read off the recording: out_*_ms from the first attenuated sample (below 90 %)
//   to silence (below 5 %), back_*_ms from the first sample heard to the full level,
//   and *_step_max, the largest change of level from one sample to the next as a share
//   of the tone's amplitude (1: the whole voice at once, a click; an edge of n even
//   steps, 1/n). hard_steps counts the edges with a step of more than half.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Percentile.h"
#include "SoundServerSession.h"
#include "platform/AudioDevice.h"
#include "platform/VirtualMicrophone.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr const char* kFakeMicSink = "fake_mic_sink";
constexpr const char* kFakeMic = "fake_mic";
constexpr const char* kAnchorSink = "anchor_output";
constexpr const char* kAnchorMic = "anchor_mic";

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Records a source as a voice-chat program would: 48 kHz stereo float through libpulse
// in 2.5 ms fragments, on a thread of its own, keeping each fragment's arrival time. It
// keeps the onsets (a loud fragment after 50 ms of quiet) and, when asked, the left
// channel's samples. Also how the server delivers: the median time between bursts of
// fragments (the PipeWire graph's quantum; PulseAudio's period).
class ArrivalRecorder {
 public:
  static constexpr int kFragmentFrames = 120;
  static constexpr float kLoud = 0.01f;

  ArrivalRecorder() = default;
  ArrivalRecorder(const ArrivalRecorder&) = delete;
  ArrivalRecorder& operator=(const ArrivalRecorder&) = delete;
  ~ArrivalRecorder() { stop(); }

  bool start(const std::string& source, bool keepSamples, std::string* why) {
    keep = keepSamples;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 2};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.fragsize = kFragmentFrames * 2 * sizeof(float);
    int error = 0;
    stream = pa_simple_new(nullptr, "Cueboard bench recorder", PA_STREAM_RECORD, source.c_str(),
                           "record", &spec, nullptr, &attributes, &error);
    if (stream == nullptr) {
      *why = "cannot record " + source + ": " + pa_strerror(error);
      return false;
    }
    running = true;
    worker = std::thread([this] { record(); });
    return true;
  }

  void stop() {
    running = false;
    if (worker.joinable()) worker.join();
    if (stream != nullptr) pa_simple_free(stream);
    stream = nullptr;
  }

  // The arrival of the first onset at or after `since`.
  std::optional<Clock::time_point> onsetAfter(Clock::time_point since) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (Clock::time_point onset : onsets) {
      if (onset >= since) return onset;
    }
    return std::nullopt;
  }

  // The samples kept, and the arrival of each fragment of them.
  std::vector<float> samples() const {
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
  }
  std::vector<Clock::time_point> fragmentArrivals() const {
    std::lock_guard<std::mutex> lock(mutex);
    return arrivals;
  }
  // The median time between the starts of bursts (fragments arriving more than 1 ms
  // after the one before begin a burst), in milliseconds.
  double burstPeriodMs() const {
    std::lock_guard<std::mutex> lock(mutex);
    if (burstGaps.empty()) return 0;
    return percentile(burstGaps, 0.5);
  }

 private:
  void record() {
    float buffer[kFragmentFrames * 2];
    int quietFragments = 0;
    std::optional<Clock::time_point> lastArrival;
    std::optional<Clock::time_point> burstStart;
    while (running) {
      int error = 0;
      if (pa_simple_read(stream, buffer, sizeof buffer, &error) < 0) break;
      const Clock::time_point arrival = Clock::now();
      float peak = 0;
      for (int i = 0; i < kFragmentFrames; ++i) peak = std::max(peak, std::fabs(buffer[2 * i]));
      std::lock_guard<std::mutex> lock(mutex);
      if (peak > kLoud) {
        if (quietFragments >= 20) onsets.push_back(arrival);
        quietFragments = 0;
      } else {
        ++quietFragments;
      }
      if (!lastArrival || arrival - *lastArrival > std::chrono::milliseconds(1)) {
        if (burstStart && burstGaps.size() < 4000) {
          burstGaps.push_back(millisecondsBetween(*burstStart, arrival));
        }
        burstStart = arrival;
      }
      lastArrival = arrival;
      if (keep) {
        arrivals.push_back(arrival);
        for (int i = 0; i < kFragmentFrames; ++i) recorded.push_back(buffer[2 * i]);
      }
    }
  }

  pa_simple* stream = nullptr;
  bool keep = false;
  std::atomic<bool> running{false};
  std::thread worker;
  mutable std::mutex mutex;
  std::vector<Clock::time_point> onsets;
  std::vector<double> burstGaps;
  std::vector<float> recorded;
  std::vector<Clock::time_point> arrivals;
};

// Plays into a sink through libpulse, 5 ms blocks with 10 ms of buffer: silence, or a
// steady tone, and a 2.5 ms click (2 kHz, half the full scale) whenever click() is called.
class VoiceFeeder {
 public:
  static constexpr int kBlockFrames = 240;
  static constexpr int kClickFrames = 120;

  VoiceFeeder() = default;
  VoiceFeeder(const VoiceFeeder&) = delete;
  VoiceFeeder& operator=(const VoiceFeeder&) = delete;
  ~VoiceFeeder() { stop(); }

  // `toneHz` 0: silence between the clicks.
  bool start(const std::string& sink, double toneHz, float toneAmplitude, std::string* why) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = 2 * kBlockFrames * sizeof(float);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    stream = pa_simple_new(nullptr, "Cueboard bench voice", PA_STREAM_PLAYBACK, sink.c_str(),
                           "voice", &spec, nullptr, &attributes, &error);
    if (stream == nullptr) {
      *why = "cannot play into " + sink + ": " + pa_strerror(error);
      return false;
    }
    running = true;
    worker = std::thread([this, toneHz, toneAmplitude] {
      std::vector<float> block(kBlockFrames);
      double phase = 0;
      const double step = 2 * M_PI * toneHz / kRate;
      while (running) {
        for (float& sample : block) {
          sample = toneAmplitude * static_cast<float>(std::sin(phase));
          phase = std::fmod(phase + step, 2 * M_PI);
        }
        if (clickWanted.exchange(false)) {
          for (int i = 0; i < kClickFrames; ++i) {
            block[static_cast<size_t>(i)] +=
                0.5f * static_cast<float>(std::sin(2 * M_PI * 2000.0 * i / kRate));
          }
        }
        int error = 0;
        if (pa_simple_write(stream, block.data(), block.size() * sizeof(float), &error) < 0) break;
      }
    });
    return true;
  }

  void click() { clickWanted = true; }

  void stop() {
    running = false;
    if (worker.joinable()) worker.join();
    if (stream != nullptr) pa_simple_free(stream);
    stream = nullptr;
  }

 private:
  pa_simple* stream = nullptr;
  std::atomic<bool> running{false};
  std::atomic<bool> clickWanted{false};
  std::thread worker;
};

// A private server with the fake microphone, and the board's side on it as the board
// sets it up: the virtual microphone with its monitor loopback, the board's device in
// "Cueboard Output", the fake microphone's voice mixed in at 100 %.
class VoiceRig {
 public:
  ~VoiceRig() {
    if (deviceOpen) {
      AudioDevice::useOutput("");
      AudioDevice::close();
    }
    microphone.switchOff();
  }

  bool start(SoundServerKind kind, std::string* why) {
    if (!server.start(kind, why)) {
      *why = "the sound server did not start: " + *why;
      return false;
    }
    if (!server.loadModule("module-null-sink", std::string("sink_name=") + kFakeMicSink +
                                                   " rate=48000 sink_properties='device."
                                                   "description=\"Fake Mic Sink\"'") ||
        !server.loadModule("module-remap-source",
                           std::string("source_name=") + kFakeMic + " master=" + kFakeMicSink +
                               ".monitor rate=48000 source_properties='device.description="
                               "\"Fake Mic\"'")) {
      *why = "the server refused the fake microphone";
      return false;
    }
    if (!AudioDevice::open(why)) return false;
    deviceOpen = true;
    if (!microphone.switchOn("", /*monitor=*/true, why) ||
        !AudioDevice::useOutput(VirtualMicrophone::kSinkDescription, VirtualMicrophone::kRate,
                                microphone.isOnPipeWire() ? "pipewire" : "", why) ||
        !AudioDevice::outputFallback().empty()) {
      *why = "no virtual microphone: " + *why + AudioDevice::outputFallback();
      return false;
    }
    if (!microphone.setVoice(kFakeMic, 100, false, why)) {
      *why = "the voice was not mixed in: " + *why;
      return false;
    }
    return true;
  }

  // The anchor: a sink and source made as ours are, and a plain loopback from the fake
  // microphone into it at the server's default latency.
  bool addAnchor(std::string* why) {
    if (!server.loadModule("module-null-sink", std::string("sink_name=") + kAnchorSink +
                                                   " rate=48000 sink_properties='device."
                                                   "description=\"Anchor Output\"'") ||
        !server.loadModule("module-remap-source",
                           std::string("source_name=") + kAnchorMic + " master=" + kAnchorSink +
                               ".monitor rate=48000 source_properties='device.description="
                               "\"Anchor Mic\"'") ||
        !server.loadModule("module-loopback",
                           std::string("source=") + kFakeMic + " sink=" + kAnchorSink)) {
      *why = "the server refused the anchor's sink, source or loopback";
      return false;
    }
    return true;
  }

  SoundServerSession server;
  VirtualMicrophone microphone;

 private:
  bool deviceOpen = false;
};

// A new PulseAudio null sink renders its first two seconds ahead; PipeWire links streams
// a moment after they appear.
void letTheServerSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); }

struct ClickArrival {
  Clock::time_point at;
  double voiceMs;
  double anchorMs;
};

// The three recordings of one rig: the fake microphone, ours and the anchor's.
struct VoiceRecordings {
  ArrivalRecorder microphone;
  ArrivalRecorder virtualMic;
  ArrivalRecorder anchor;

  bool start(std::string* why) {
    return microphone.start(kFakeMic, false, why) &&
           virtualMic.start(VirtualMicrophone::kSourceName, false, why) &&
           anchor.start(kAnchorMic, false, why);
  }

  // One click, once all three have heard it (three seconds at most).
  std::optional<ClickArrival> click(VoiceFeeder& feeder, std::string* why) {
    const Clock::time_point clicked = Clock::now();
    feeder.click();
    const Clock::time_point giveUp = clicked + std::chrono::seconds(3);
    std::optional<Clock::time_point> atMic, atVirtualMic, atAnchor;
    while (Clock::now() < giveUp) {
      atMic = microphone.onsetAfter(clicked);
      atVirtualMic = virtualMic.onsetAfter(clicked);
      atAnchor = anchor.onsetAfter(clicked);
      if (atMic && atVirtualMic && atAnchor) {
        return ClickArrival{*atMic, millisecondsBetween(*atMic, *atVirtualMic),
                            millisecondsBetween(*atMic, *atAnchor)};
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    *why = std::string("a click did not arrive within 3 s at") + (atMic ? "" : " the fake mic") +
           (atVirtualMic ? "" : " the virtual mic") + (atAnchor ? "" : " the anchor");
    return std::nullopt;
  }
};

// A pseudo-random pause, so that the clicks land at every phase of the servers' cycles.
void pauseBetweenClicks(std::uint32_t& seed, int baseMs) {
  seed = seed * 1664525u + 1013904223u;
  std::this_thread::sleep_for(std::chrono::milliseconds(baseMs) +
                              std::chrono::microseconds((seed >> 8) % 25000));
}

std::string loadLabel() {
  double load[1] = {0};
  if (getloadavg(load, 1) < 1) return "";
  char text[32];
  std::snprintf(text, sizeof text, "load %.1f", load[0]);
  return text;
}

// Holds PipeWire's graph at `frames` a cycle (clock.force-quantum), whatever its
// clients ask for; the graph's own default is 1024.
bool forceQuantum(int frames, std::string* why) {
  const std::string command = "timeout 10 pw-metadata -n settings 0 clock.force-quantum " +
                              std::to_string(frames) + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    *why = "pw-metadata did not set clock.force-quantum";
    return false;
  }
  return true;
}

// `quantum` 0: PipeWire's graph runs at the shortest cycle its clients ask for (here
// 256 frames, which the recordings' 2.5 ms fragments ask for); else held at that many.
void VoiceToVirtualMic(benchmark::State& state, SoundServerKind kind, int quantum) {
  VoiceRig rig;
  std::string why;
  if (!rig.start(kind, &why) || !rig.addAnchor(&why) ||
      (quantum > 0 && !forceQuantum(quantum, &why))) {
    state.SkipWithError(why.c_str());
    return;
  }
  VoiceFeeder feeder;
  VoiceRecordings heard;
  if (!feeder.start(kFakeMicSink, 0, 0, &why) || !heard.start(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  letTheServerSettle();
  const std::string loadBefore = loadLabel();

  std::vector<double> voice;
  std::vector<double> anchor;
  std::uint32_t seed = 2024;
  int lost = 0;
  int lostInARow = 0;
  for (auto _ : state) {
    pauseBetweenClicks(seed, 250);
    const std::optional<ClickArrival> arrival = heard.click(feeder, &why);
    if (!arrival) {
      // Counted (as the 3 s waited for it) and let go; three in a row end the run.
      state.SetIterationTime(3.0);
      ++lost;
      if (++lostInARow == 3) {
        state.SkipWithError(("three clicks in a row were lost: " + why).c_str());
        break;
      }
      continue;
    }
    lostInARow = 0;
    state.SetIterationTime(arrival->voiceMs / 1e3);
    voice.push_back(arrival->voiceMs);
    anchor.push_back(arrival->anchorMs);
  }
  if (voice.empty()) return;
  state.counters["median_ms"] = percentile(voice, 0.5);
  state.counters["p95_ms"] = percentile(voice, 0.95);
  state.counters["anchor_median_ms"] = percentile(anchor, 0.5);
  state.counters["anchor_p95_ms"] = percentile(anchor, 0.95);
  state.counters["cycle_ms"] = heard.virtualMic.burstPeriodMs();
  state.counters["lost"] = lost;
  state.SetLabel(std::string("SDL driver ") + SDL_GetCurrentAudioDriver() + ", " + loadBefore +
                 " to " + loadLabel());
}

// How long VoiceDrift runs, in minutes.
int driftMinutes() {
  const char* minutes = std::getenv("CUEBOARD_BENCH_DRIFT_MINUTES");
  const int wanted = minutes != nullptr ? std::atoi(minutes) : 0;
  return wanted > 0 ? wanted : 10;
}

// Each minute's median of `values`, taken at `times` (minutes from the start).
std::vector<double> minuteMedians(const std::vector<double>& values,
                                  const std::vector<int>& minutes, int count) {
  std::vector<double> medians;
  for (int minute = 0; minute < count; ++minute) {
    std::vector<double> those;
    for (size_t i = 0; i < values.size(); ++i) {
      if (minutes[i] == minute) those.push_back(values[i]);
    }
    if (!those.empty()) medians.push_back(percentile(those, 0.5));
  }
  return medians;
}

void reportDrift(benchmark::State& state, const std::string& prefix,
                 const std::vector<double>& values, const std::vector<int>& minutes, int count) {
  const std::vector<double> medians = minuteMedians(values, minutes, count);
  if (medians.empty()) return;
  double farthest = 0;
  for (double median : medians) farthest = std::max(farthest, std::fabs(median - medians.front()));
  state.counters[prefix + "first_min_ms"] = medians.front();
  state.counters[prefix + "last_min_ms"] = medians.back();
  state.counters[prefix + "max_shift_ms"] = farthest;
  state.counters[prefix + "p5_ms"] = percentile(values, 0.05);
  state.counters[prefix + "p95_ms"] = percentile(values, 0.95);
  std::printf("%s each minute's median (ms):", prefix.empty() ? "voice" : "anchor");
  for (double median : medians) std::printf(" %.1f", median);
  std::printf("\n");
  std::fflush(stdout);
}

void VoiceDrift(benchmark::State& state, SoundServerKind kind) {
  VoiceRig rig;
  std::string why;
  if (!rig.start(kind, &why) || !rig.addAnchor(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  VoiceFeeder feeder;
  VoiceRecordings heard;
  if (!feeder.start(kFakeMicSink, 0, 0, &why) || !heard.start(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  letTheServerSettle();
  const std::string loadBefore = loadLabel();
  const int minutes = driftMinutes();
  std::vector<double> voice;
  std::vector<double> anchor;
  std::vector<int> minuteOf;
  int lost = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::minutes(minutes);
    Clock::time_point next = start;
    int lostInARow = 0;
    while (next < end) {
      std::this_thread::sleep_until(next);
      next += std::chrono::seconds(3);
      const std::optional<ClickArrival> arrival = heard.click(feeder, &why);
      if (!arrival) {
        // Said, counted and let go: one lost click does not end ten minutes' work.
        std::printf("at %.0f s: %s\n", millisecondsBetween(start, Clock::now()) / 1e3, why.c_str());
        std::fflush(stdout);
        ++lost;
        if (++lostInARow == 3) {
          state.SkipWithError(("three clicks in a row were lost: " + why).c_str());
          return;
        }
        continue;
      }
      lostInARow = 0;
      voice.push_back(arrival->voiceMs);
      anchor.push_back(arrival->anchorMs);
      minuteOf.push_back(static_cast<int>(
          std::chrono::duration_cast<std::chrono::minutes>(arrival->at - start).count()));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  reportDrift(state, "", voice, minuteOf, minutes);
  reportDrift(state, "anchor_", anchor, minuteOf, minutes);
  state.counters["clicks"] = static_cast<double>(voice.size());
  state.counters["lost"] = lost;
  state.SetLabel(std::string("SDL driver ") + SDL_GetCurrentAudioDriver() + ", " + loadBefore +
                 " to " + loadLabel());
}

// ---------------------------------------------------------------------------
// The mute's edge

constexpr double kToneHz = 660;
constexpr float kToneAmplitude = 0.3f;

struct Edge {
  bool found = false;
  double lengthMs = 0;  // first attenuated sample to silence, or first heard to full level
  double step = 0;      // the largest change from one sample to the next, ÷ the amplitude
};

// The tone's amplitude about sample n: for a sine of the tone's frequency,
// x(n)² + ((x(n+1) - x(n-1)) / (2 sin ω))² is its amplitude squared at every sample,
// whatever its phase (and nearly so when a server's resampler moves the frequency a
// little).
// Where the level steps, the two samples around the step read far off; the median of
// seven neighbours leaves them out.
double envelope(const std::vector<float>& x, size_t n) {
  const double w = 2 * M_PI * kToneHz / kRate;
  std::array<double, 7> around{};
  for (size_t i = 0; i < around.size(); ++i) {
    const size_t m = n + i - 3;
    around[i] = std::hypot(static_cast<double>(x[m]),
                           (static_cast<double>(x[m + 1]) - x[m - 1]) / (2 * std::sin(w)));
  }
  std::nth_element(around.begin(), around.begin() + 3, around.end());
  return around[3];
}

// How far sample n departs from the tone continuing through its neighbours: x(n+1) -
// 2cos(ω)x(n) + x(n-1) is 0 for a sine of the tone's frequency, and the size of the
// jump where its level changes from one sample to the next.
double discontinuity(const std::vector<float>& x, size_t n) {
  const double w = 2 * M_PI * kToneHz / kRate;
  return std::fabs(static_cast<double>(x[n + 1]) - 2 * std::cos(w) * x[n] + x[n - 1]);
}

// The edge after sample `from` of the tone going away (`falling`) or coming back, read
// within 20 ms of the first millisecond whose level is past half of the steady one.
Edge measureEdge(const std::vector<float>& x, size_t from, bool falling) {
  constexpr size_t kMs = kRate / 1000;
  const double steadyRms = kToneAmplitude / std::sqrt(2.0);
  size_t middle = 0;
  for (size_t n = from; n + kMs < x.size(); n += kMs / 4) {
    double sum = 0;
    for (size_t i = n; i < n + kMs; ++i) sum += static_cast<double>(x[i]) * x[i];
    const double level = std::sqrt(sum / kMs);
    if (falling ? level < 0.5 * steadyRms : level > 0.5 * steadyRms) {
      middle = n;
      break;
    }
  }
  if (middle < 45 * kMs || middle + 45 * kMs > x.size()) return {};
  // The steady amplitude: the median envelope over 20 ms on the steady side.
  std::vector<double> steady;
  const size_t steadyFrom = falling ? middle - 40 * kMs : middle + 20 * kMs;
  for (size_t n = steadyFrom; n < steadyFrom + 20 * kMs; ++n) steady.push_back(envelope(x, n));
  const double amplitude = percentile(steady, 0.5);
  if (amplitude < 0.5 * kToneAmplitude) return {};
  // Falling: attenuated from the first sample below 90 % that the level never climbs
  // back over, silent from the first below 5 % that it stays below. Rising: heard
  // from the sample after the last one below 5 %, full from the first over 90 % that
  // it stays over.
  const size_t first = middle - 20 * kMs;
  const size_t last = middle + 20 * kMs;
  size_t start = 0;
  size_t end = 0;
  for (size_t n = first; n < last; ++n) {
    const double level = envelope(x, n) / amplitude;
    if (falling) {
      if (level >= 0.9) start = n + 1;
      if (level >= 0.05) end = n + 1;
    } else {
      if (level < 0.05) start = n + 1;
      if (level < 0.9) end = n + 1;
    }
  }
  if (start <= first || end <= first || end >= last || start > end) return {};
  Edge edge;
  edge.found = true;
  edge.lengthMs = static_cast<double>(end - start) * 1000.0 / kRate;
  for (size_t n = start - 2; n <= end + 2; ++n) {
    edge.step = std::max(edge.step, discontinuity(x, n) / amplitude);
  }
  return edge;
}

// The index of the first sample of the first fragment that arrived at or after `when`.
size_t sampleArrivingAt(const std::vector<Clock::time_point>& arrivals, Clock::time_point when) {
  const auto it = std::lower_bound(arrivals.begin(), arrivals.end(), when);
  return static_cast<size_t>(it - arrivals.begin()) * ArrivalRecorder::kFragmentFrames;
}

void MuteEdge(benchmark::State& state, SoundServerKind kind) {
  VoiceRig rig;
  std::string why;
  if (!rig.start(kind, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  VoiceFeeder voice;
  ArrivalRecorder heard;
  if (!voice.start(kFakeMicSink, kToneHz, kToneAmplitude, &why) ||
      !heard.start(VirtualMicrophone::kSourceName, true, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  letTheServerSettle();
  const std::string loadBefore = loadLabel();
  std::vector<Clock::time_point> mutes;
  std::vector<Clock::time_point> unmutes;
  std::uint32_t seed = 77;
  for (auto _ : state) {
    pauseBetweenClicks(seed, 300);
    // As the board does when a sound starts, and when the board is quiet again.
    const Clock::time_point muted = Clock::now();
    if (!rig.microphone.setVoiceLevel(100, true, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(millisecondsBetween(muted, Clock::now()) / 1e3);
    mutes.push_back(muted);
    pauseBetweenClicks(seed, 300);
    unmutes.push_back(Clock::now());
    if (!rig.microphone.setVoiceLevel(100, false, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  heard.stop();
  const std::vector<float> samples = heard.samples();
  const std::vector<Clock::time_point> arrivals = heard.fragmentArrivals();

  std::vector<double> outMs, backMs, outStep, backStep;
  int hardSteps = 0;
  int unread = 0;
  // Samples that show a change arrive after it was asked for: the edge is looked for
  // from the first fragment that arrived after the request on.
  for (size_t i = 0; i < mutes.size(); ++i) {
    for (const bool falling : {true, false}) {
      const Edge edge = measureEdge(
          samples, sampleArrivingAt(arrivals, falling ? mutes[i] : unmutes[i]), falling);
      if (!edge.found) {
        ++unread;
        continue;
      }
      (falling ? outMs : backMs).push_back(edge.lengthMs);
      (falling ? outStep : backStep).push_back(edge.step);
      // Half the voice or more leaving (or arriving) from one sample to the next.
      if (edge.step > 0.5) ++hardSteps;
    }
  }
  if (!outMs.empty()) {
    state.counters["out_median_ms"] = percentile(outMs, 0.5);
    state.counters["out_max_ms"] = percentile(outMs, 1.0);
    state.counters["out_step_max"] = percentile(outStep, 1.0);
  }
  if (!backMs.empty()) {
    state.counters["back_median_ms"] = percentile(backMs, 0.5);
    state.counters["back_max_ms"] = percentile(backMs, 1.0);
    state.counters["back_step_max"] = percentile(backStep, 1.0);
  }
  state.counters["hard_steps"] = hardSteps;
  state.counters["edges_unread"] = unread;
  state.SetLabel(std::string("SDL driver ") + SDL_GetCurrentAudioDriver() + ", " + loadBefore +
                 " to " + loadLabel());
}

bool driftWanted(int argc, char** argv) {
  const char* wanted = std::getenv("CUEBOARD_BENCH_DRIFT");
  if (wanted != nullptr && std::strcmp(wanted, "1") == 0) return true;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0 &&
        std::strstr(argv[i], "VoiceDrift") != nullptr) {
      return true;
    }
  }
  return false;
}

}  // namespace

BENCHMARK_CAPTURE(VoiceToVirtualMic, pipewire, SoundServerKind::PipeWire, 0)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(VoiceToVirtualMic, pipewire_quantum_1024, SoundServerKind::PipeWire, 1024)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(VoiceToVirtualMic, pulseaudio, SoundServerKind::PulseAudio, 0)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MuteEdge, pipewire, SoundServerKind::PipeWire)
    ->Iterations(12)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MuteEdge, pulseaudio, SoundServerKind::PulseAudio)
    ->Iterations(12)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // SDL's own choice of driver, as for a host (the board picks PipeWire's driver for
  // the microphone on PipeWire).
  unsetenv("SDL_AUDIODRIVER");
  if (driftWanted(argc, argv)) {
    for (const auto& [name, kind] :
         {std::pair{"VoiceDrift/pipewire", SoundServerKind::PipeWire},
          std::pair{"VoiceDrift/pulseaudio", SoundServerKind::PulseAudio}}) {
      benchmark::RegisterBenchmark(
          name, [kind = kind](benchmark::State& state) { VoiceDrift(state, kind); })
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kSecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  // End notices travel to a Qt main thread.
  QCoreApplication app(argc, argv);
  benchmark::AddCustomContext("voice",
                              "a fake microphone (null sink, monitor remapped) fed clicks "
                              "or 660 Hz; recordings in 2.5 ms fragments");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
