// Opens the program's one sound output (AudioDevice) on a PulledDevice for a Qt test
// and hears it from the test's own thread: the test pulls the mixer period by period,
// each period once the decoder has delivered what it needs, and the main thread's
// events (end notices among them) are processed after each period, as they would be
// between two periods of a real device. Nothing sounds unless the test pulls, so what
// is heard does not depend on the pace of the machine.
//
// Ownership: the test owns it; it closes AudioDevice before its device goes.
// Thread-safety: the main thread only.
#pragma once

#include <QCoreApplication>
#include <QTest>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "audio/PulledDevice.h"
#include "platform/AudioDevice.h"
#include "PcmCapture.h"

class PulledAudio {
 public:
  PulledAudio() { device.install(); }
  ~PulledAudio() { AudioDevice::close(); }
  PulledAudio(const PulledAudio&) = delete;
  PulledAudio& operator=(const PulledAudio&) = delete;

  bool open(std::string* error = nullptr) {
    if (!AudioDevice::open(error)) {
      return false;
    }
    _frequency = AudioDevice::frequency();
    return true;
  }

  // Pulls `seconds` more (whole periods), the events processed after each period.
  void pullSeconds(double seconds) {
    const std::uint64_t until =
        device.framesPulled() + static_cast<std::uint64_t>(std::llround(seconds * _frequency));
    while (device.framesPulled() < until && device.pull(1)) {
      QCoreApplication::processEvents();
    }
  }

  // Pulls period by period while a sound plays, the events processed after each, until
  // `done()` holds. While nothing plays, only the events are awaited (a notice on its
  // way may start another sound). False after `maxSeconds` of sound, or 20 s without
  // any, with `done()` still false.
  bool pullUntil(const std::function<bool()>& done, double maxSeconds = 60.0) {
    const std::uint64_t limit =
        device.framesPulled() + static_cast<std::uint64_t>(maxSeconds * _frequency);
    while (!done()) {
      if (AudioDevice::playingCount() > 0) {
        if (device.framesPulled() >= limit || !device.pull(1)) {
          return false;
        }
        QCoreApplication::processEvents();
      } else if (!QTest::qWaitFor([&] { return done() || AudioDevice::playingCount() > 0; },
                                  20000)) {
        return false;
      }
    }
    return true;
  }

  // Everything pulled so far, also after the device was closed.
  PcmCapture capture() const { return PcmCapture(device.samples(), 2, _frequency); }
  int frequency() const { return _frequency; }

  PulledDevice device;

 private:
  int _frequency = 0;
};
