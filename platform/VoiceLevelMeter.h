// How loud a microphone is now, for the small level bar beside "麦克风音量": a
// peak-detecting record stream on the sound server (25 peaks a second, one float each,
// which the server computes), on a connection of its own that lives while it measures.
// Nothing runs in the background: level() takes what has arrived without waiting, so the
// window's timer drives it.
//
// Owned by SoundOutput. Thread-safety: one thread (the main thread).
#pragma once

#include <string>

struct pa_context;
struct pa_mainloop;
struct pa_stream;
struct PulseLibrary;

class VoiceLevelMeter {
 public:
  VoiceLevelMeter() = default;
  VoiceLevelMeter(const VoiceLevelMeter&) = delete;
  VoiceLevelMeter& operator=(const VoiceLevelMeter&) = delete;
  ~VoiceLevelMeter() { stop(); }

  // Starts measuring `source` (a source's name); the connection is made in the
  // background of level()'s calls. Harmless when it measures that source already.
  void start(const std::string& source);
  void stop();
  const std::string& source() const { return measured; }
  // The loudest peak (0-1) since the last call; 0 while nothing is measured.
  float level();

 private:
  void connectStream();

  const PulseLibrary* pa = nullptr;
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  std::string measured;
  float peak = 0;
};
