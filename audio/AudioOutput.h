// AudioOutput: where the engine's mixed periods go. The program's output is an SDL
// device, whose own thread calls the engine back for each period; a PulledOutput (for
// tests) is instead pulled period by period by whoever holds it.
//
// The engine opens one output per opening of its device, through the maker set with
// setOutputMaker() (none set: SDL's device).
//
// Ownership: the engine owns its output.
// Thread-safety: open(), start() and close() on the engine's control thread; the
// callback given to open() is called on the output's own thread (SDL's) or by the
// puller, one period at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class AudioOutput {
 public:
  // Fills `length` bytes of signed 16-bit interleaved stereo at `stream`.
  using Callback = void (*)(void* context, std::uint8_t* stream, int length);
  // Whether the engine's voices hold enough decoded data for the next `frames` frames.
  // Never called on SDL's path: a pulled output waits on it so that a pull hears what
  // the mixer would produce at a real device's pace, however slow the decoder runs.
  using Readiness = std::function<bool(std::size_t frames)>;

  virtual ~AudioOutput() = default;

  // Opens the output `name` (nullptr: the default) at about `frequency` with periods of
  // `bufferFrames`, 16-bit stereo, without calling `callback` yet. On success sets the
  // rate and period actually taken; on failure returns false with `error` set.
  virtual bool open(const char* name, int frequency, int bufferFrames, Callback callback,
                    void* context, int* obtainedFrequency, int* obtainedBufferFrames,
                    std::string* error) = 0;
  virtual void setReadiness(Readiness readiness) { (void)readiness; }
  // Periods start being asked for.
  virtual void start() = 0;
  // The engine has just sent the mixer a command (on its control thread). A test's
  // output may mix a period at that very moment, as a real device's thread might.
  virtual void commandSent() {}
  // No call of the callback is under way or follows.
  virtual void close() = 0;
};

// An SDL audio device; SDL's audio must be started.
std::unique_ptr<AudioOutput> makeSdlOutput();

using AudioOutputMaker = std::function<std::unique_ptr<AudioOutput>()>;
// Process-wide: the outputs the engine opens from now on (nullptr: SDL's). Main thread.
void setAudioOutputMaker(AudioOutputMaker maker);
std::unique_ptr<AudioOutput> makeAudioOutput();
