// PulledDevice: a sound output that is pulled period by period on the caller's own
// thread instead of by a sound card's clock, so that a test hears exactly what the mixer
// produces, at any speed of the machine. While installed, every device the engine opens
// is this one (its rate and period are those asked for, unless set here).
//
// Before each period a pull waits until the engine's voices hold the data that period
// needs (the decoder thread may run late under a sanitizer or on a busy machine); a
// real device would have heard a gap there, which tests of the engine's own promptness
// measure elsewhere. The wait is bounded: a period that waited it out is mixed anyway
// and counted in starvedPeriods().
//
// Ownership: the test owns it; installing it makes it the engine's output maker until
// it is destroyed or uninstalled. It must outlive every engine opened on it.
// Thread-safety: one thread (the test's, the engine's control thread) for everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/AudioOutput.h"

class PulledDevice {
 public:
  PulledDevice() = default;
  ~PulledDevice();
  PulledDevice(const PulledDevice&) = delete;
  PulledDevice& operator=(const PulledDevice&) = delete;

  // From now on the engine opens this device (setAudioOutputMaker()).
  void install();
  void uninstall();

  // The rate the device takes whatever is asked (0: the one asked for).
  void setFrequency(int frequency) { _forcedFrequency = frequency; }
  // Mixes a period right after each command the engine sends its mixer, as a real
  // device's thread may at the worst moment (off: only pull() mixes).
  void setMixOnEveryCommand(bool mix) { _mixOnCommand = mix; }
  // Openings fail with `reason` while it is not "" (no sound device).
  void setOpenFailure(std::string reason) { _openFailure = std::move(reason); }

  bool isOpen() const;
  int frequency() const { return _frequency; }
  int bufferFrames() const { return _bufferFrames; }
  // Successful openings so far.
  int openings() const { return _openings; }

  // Mixes `periods` periods into the capture; false when no device is open.
  bool pull(std::size_t periods = 1);
  // Pulls whole periods until at least `seconds` more have been mixed.
  bool pullSeconds(double seconds);
  // Frames mixed since installing (across openings).
  std::uint64_t framesPulled() const { return _samples.size() / 2; }
  // Everything mixed since installing or the last clear, interleaved stereo.
  const std::vector<std::int16_t>& samples() const { return _samples; }
  void clear() { _samples.clear(); }
  // Periods mixed after the wait for the decoder ran out.
  std::uint64_t starvedPeriods() const { return _starved; }

 private:
  class Output;
  friend class Output;

  std::recursive_mutex _mutex;
  Output* _open = nullptr;
  int _forcedFrequency = 0;
  bool _mixOnCommand = false;
  std::string _openFailure;
  int _frequency = 0;
  int _bufferFrames = 0;
  int _openings = 0;
  bool _installed = false;
  std::vector<std::int16_t> _samples;
  std::uint64_t _starved = 0;
};
