/*
 * Implements the test output that PulledDevice installs as the engine's output maker. Each Output,
 * once opened, records itself as the device's open output. pull() and commandSent() then drive its
 * period() under the device's recursive mutex. Each period appends callback-filled 16-bit stereo
 * to the one capture buffer shared across openings. A period is mixed only after open() and
 * start() and before close().
 */
#include "audio/PulledDevice.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace {
// Far beyond any decoder's lag, so that only a decoder that stopped altogether runs it out.
constexpr auto kReadinessBound = std::chrono::seconds(20);
}  // namespace

class PulledDevice::Output : public AudioOutput {
 public:
  explicit Output(PulledDevice& device) : _device(device) {}
  ~Output() override { close(); }

  bool open(const char* /*name*/, int frequency, int bufferFrames, Callback callback,
            void* context, int* obtainedFrequency, int* obtainedBufferFrames,
            std::string* error) override {
    std::lock_guard lock(_device._mutex);
    if (!_device._openFailure.empty()) {
      if (error != nullptr) {
        *error = _device._openFailure;
      }
      return false;
    }
    _callback = callback;
    _context = context;
    // A forced rate wins: after setFrequency(22050), an opening that asks for 48000 reports 22050.
    _device._frequency = _device._forcedFrequency > 0 ? _device._forcedFrequency : frequency;
    _device._bufferFrames = bufferFrames;
    *obtainedFrequency = _device._frequency;
    *obtainedBufferFrames = bufferFrames;
    _device._open = this;
    ++_device._openings;
    return true;
  }

  void setReadiness(Readiness readiness) override { _readiness = std::move(readiness); }
  void start() override { _started = true; }

  void commandSent() override {
    // This mixes into the same capture as pull(), so captured periods interleave with the engine's
    // commands.
    if (_device._mixOnCommand) {
      std::lock_guard lock(_device._mutex);
      period(_device._samples, _device._starved);
    }
  }

  void close() override {
    std::lock_guard lock(_device._mutex);
    // Device state is reset only if this output is still the open one, so closing an earlier
    // output cannot detach a newer opening.
    if (_device._open == this) {
      _device._open = nullptr;
      _device._frequency = 0;
      _device._bufferFrames = 0;
    }
    // Clearing the callback turns any later period() into a no-op.
    _callback = nullptr;
  }

  void period(std::vector<std::int16_t>& into, std::uint64_t& starved) {
    if (_callback == nullptr || !_started) {
      return;
    }
    const auto frames = static_cast<std::size_t>(_device._bufferFrames);
    if (_readiness) {
      const auto deadline = std::chrono::steady_clock::now() + kReadinessBound;
      // Polls every 100 µs. When the bound runs out, the period is counted as starved and mixed
      // anyway.
      while (!_readiness(frames)) {
        if (std::chrono::steady_clock::now() > deadline) {
          ++starved;
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    const std::size_t at = into.size();
    // The length is in bytes: a 512-frame period is 1024 samples, or 2048 bytes.
    into.resize(at + frames * 2);
    _callback(_context, reinterpret_cast<std::uint8_t*>(into.data() + at),
              static_cast<int>(frames * 2 * sizeof(std::int16_t)));
  }

 private:
  PulledDevice& _device;
  Callback _callback = nullptr;
  void* _context = nullptr;
  Readiness _readiness;
  bool _started = false;
};

PulledDevice::~PulledDevice() { uninstall(); }

void PulledDevice::install() {
  _installed = true;
  // The maker captures this, so the device must outlive every output it makes.
  setAudioOutputMaker([this] { return std::make_unique<Output>(*this); });
}

void PulledDevice::uninstall() {
  if (_installed) {
    // Resetting the maker to nullptr returns the engine to SDL's device.
    setAudioOutputMaker(nullptr);
    _installed = false;
  }
}

bool PulledDevice::isOpen() const { return _open != nullptr; }

bool PulledDevice::pull(std::size_t periods) {
  std::lock_guard lock(_mutex);
  if (_open == nullptr) {
    return false;
  }
  // The loop stops early if an output is closed partway through a pull.
  for (std::size_t i = 0; i < periods && _open != nullptr; ++i) {
    _open->period(_samples, _starved);
  }
  return true;
}

bool PulledDevice::pullSeconds(double seconds) {
  if (!isOpen()) {
    return false;
  }
  const double frames = seconds * _frequency;
  // Rounds up to whole periods: 0.1 s at 48000 Hz with 512-frame periods is 9.375 periods, so 10
  // are pulled.
  const auto periods = static_cast<std::size_t>(std::ceil(frames / _bufferFrames));
  return pull(periods);
}
