/*
 * Measures a sound file's integrated loudness and true peak by decoding it with libsndfile into
 * libebur128. From that measurement it derives a gain that moves the file toward a target level
 * without passing a peak ceiling or a maximum boost. LoudnessMeter runs these measurements on its
 * own worker thread. It keeps a queue of waiting paths without duplicates, guarded by one mutex
 * and one condition variable. request() and cancel() edit that queue, run() measures one path at a
 * time with the lock released and hands each result to the handler on the worker thread, and
 * waitUntilIdle() blocks until nothing is queued or being measured.
 */
#include "audio/Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "audio/SndfileLibrary.h"

std::optional<Loudness> Loudness::measure(const std::string& path, std::string* error) {
  // Every failure returns an empty optional, with the reason prefixed by the path.
  auto fail = [&](const std::string& why) {
    if (error != nullptr) {
      *error = path + ": " + why;
    }
    return std::optional<Loudness>();
  };
  std::string sndfileProblem;
  const SndfileLibrary* sndfile = sndfileLibrary(&sndfileProblem);
  if (sndfile == nullptr) {
    return fail("cannot be decoded (" + sndfileProblem + ")");
  }
  SF_INFO info{};
  // Using the library's close as the deleter closes the file on every return below.
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sndfile->open(path.c_str(), SFM_READ, &info),
                                                   sndfile->close);
  if (!file || info.channels <= 0 || info.samplerate <= 0) {
    return fail("not a sound file in a format that can be measured");
  }
  // Normalised float reads scale integer formats into [-1, 1], the scale the meter measures in.
  sndfile->command(file.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(
      ebur128_init(static_cast<unsigned>(info.channels),
                   static_cast<unsigned long>(info.samplerate),
                   EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK),
      [](ebur128_state* s) { ebur128_destroy(&s); });
  if (!state) {
    return fail("the loudness meter does not take this layout");
  }
  constexpr sf_count_t kBlock = 4096;
  // Holds kBlock interleaved frames; for stereo that is 8192 floats.
  std::vector<float> block(static_cast<std::size_t>(kBlock * info.channels));
  sf_count_t total = 0;
  for (;;) {
    const sf_count_t got = sndfile->readf_float(file.get(), block.data(), kBlock);
    if (got <= 0) {
      break;
    }
    total += got;
    if (ebur128_add_frames_float(state.get(), block.data(), static_cast<std::size_t>(got)) !=
        EBUR128_SUCCESS) {
      return fail("the loudness meter failed");
    }
  }
  if (total == 0) {
    return fail("no sound in it");
  }
  double lufs = 0.0;
  // A non-finite loudness is reported as unmeasurable rather than turned into a gain.
  if (ebur128_loudness_global(state.get(), &lufs) != EBUR128_SUCCESS || !std::isfinite(lufs)) {
    return fail("too short or too quiet to measure");
  }
  double peak = 0.0;
  // A channel whose true-peak query fails is skipped, and the loudest linear peak of the remaining
  // channels is kept.
  for (int c = 0; c < info.channels; ++c) {
    double channelPeak = 0.0;
    if (ebur128_true_peak(state.get(), static_cast<unsigned>(c), &channelPeak) == EBUR128_SUCCESS) {
      peak = std::max(peak, channelPeak);
    }
  }
  Loudness loudness;
  loudness.integratedLufs = lufs;
  // Converts the linear peak to dBTP: a peak of 0.5 gives about -6.02. A zero peak becomes
  // -HUGE_VAL, which matchingGainDecibels() ignores.
  loudness.truePeakDbtp = peak > 0.0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
  return loudness;
}

// With no measurement the gain is 0 dB, leaving the sound as it is.
double Loudness::matchingGainDecibels(const std::optional<Loudness>& measured) {
  if (!measured) {
    return 0.0;
  }
  // The gain is the distance to the target, capped by the maximum boost and then by the headroom
  // to the peak ceiling. For example, a file measured at -30 LUFS gets kTargetLufs + 30 dB,
  // lowered if that exceeds either cap.
  double gain = std::min(kTargetLufs - measured->integratedLufs, kMaxBoostDecibels);
  if (std::isfinite(measured->truePeakDbtp)) {
    gain = std::min(gain, kPeakCeilingDbtp - measured->truePeakDbtp);
  }
  return gain;
}

LoudnessMeter::LoudnessMeter(Handler handler)
    : _handler(std::move(handler)), _thread(&LoudnessMeter::run, this) {}

LoudnessMeter::~LoudnessMeter() {
  {
    std::lock_guard lock(_mutex);
    _quit = true;
    // Pending paths are dropped, so the join waits only for a measurement and handler call already
    // under way.
    _waiting.clear();
  }
  _changed.notify_all();
  _thread.join();
}

void LoudnessMeter::request(const std::string& path) {
  {
    std::lock_guard lock(_mutex);
    // A path that is already waiting is ignored. A path being measured is no longer in the queue,
    // so it can be queued again.
    if (std::find(_waiting.begin(), _waiting.end(), path) != _waiting.end()) {
      return;
    }
    _waiting.push_back(path);
  }
  _changed.notify_all();
}

void LoudnessMeter::cancel() {
  std::lock_guard lock(_mutex);
  _waiting.clear();
  // Notifying here lets waitUntilIdle() wake once the emptied queue and an idle worker coincide.
  _changed.notify_all();
}

void LoudnessMeter::waitUntilIdle() {
  std::unique_lock lock(_mutex);
  _changed.wait(lock, [this] { return _waiting.empty() && !_measuring; });
}

void LoudnessMeter::run() {
  std::unique_lock lock(_mutex);
  for (;;) {
    // The predicate covers spurious wakeups, and it is checked before quitting so no path starts
    // after the destructor begins.
    _changed.wait(lock, [this] { return _quit || !_waiting.empty(); });
    if (_quit) {
      return;
    }
    const std::string path = std::move(_waiting.front());
    _waiting.pop_front();
    _measuring = true;
    // The lock is released while measuring and calling the handler, so request() and cancel(),
    // even from inside the handler, do not block.
    lock.unlock();
    std::string error;
    const std::optional<Loudness> loudness = Loudness::measure(path, &error);
    if (_handler) {
      _handler(path, loudness, error);
    }
    lock.lock();
    // Clearing _measuring and then notifying is what releases waitUntilIdle().
    _measuring = false;
    _changed.notify_all();
  }
}
