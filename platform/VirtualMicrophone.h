// The board's sounds as a microphone: on the desktop's sound server (PulseAudio, or
// PipeWire through pipewire-pulse) it loads a null sink "Cueboard Output" that the
// board plays into, a remap source "Cueboard Virtual Mic" on that sink's monitor (a
// real source, which voice-chat and streaming programs list as a microphone), and,
// while the host wants to hear the sounds too, a loopback from the monitor to the
// host's own output.
//
// With the host's voice mixed in, a second loopback carries the chosen microphone into
// the sink (on PulseAudio at a latency of kVoiceLatencyMs rather than its default
// 200 ms), its stream's volume and mute set by us.
//
// The modules belong to the sound server, not to this process: they outlive a crash,
// and a board that quits may leave the sink, the source and the voice's loopback on
// purpose (leaveLoaded()), so that a voice chat listening to the microphone neither
// goes silent nor moves to another one. They are recognised by their names alone (the
// sink "cueboard_output", the source "cueboard_mic", a loopback from
// "cueboard_output.monitor", a loopback pinned into "cueboard_output"), so a later
// start takes over what an earlier one left, removes doubles, and never touches anyone
// else's modules.
//
// Each call opens its own short connection to the server and waits (a few seconds at
// most) for the answer; nothing runs in the background. Never starts a sound server.
//
// Owned by whoever switches it on; the destructor switches it off.
// Thread-safety: one thread at a time (the main thread in the program).
#pragma once

#include <string>
#include <vector>

class VirtualMicrophone {
 public:
  static constexpr const char* kSinkName = "cueboard_output";
  static constexpr const char* kSinkDescription = "Cueboard Output";
  static constexpr const char* kSourceName = "cueboard_mic";
  static constexpr const char* kSourceDescription = "Cueboard Virtual Mic";
  // The sound servers' own rate: nothing is resampled between the board and the stream.
  static constexpr int kRate = 48000;

  VirtualMicrophone() = default;
  VirtualMicrophone(const VirtualMicrophone&) = delete;
  VirtualMicrophone& operator=(const VirtualMicrophone&) = delete;
  ~VirtualMicrophone();

  // Loads the sink and the source, or takes over the ones an earlier run left (one of
  // each; doubles and any monitor loopback left are removed), and the monitor loopback
  // when `monitor`, towards the output whose description is
  // `monitorOutput` ("" or an unknown one: the server's default output as it was
  // before). The server's default output and input stay what they were. On failure
  // nothing of ours is left loaded, `error` says why and false is returned.
  bool switchOn(const std::string& monitorOutput, bool monitor, std::string* error);
  // Unloads our modules, the loopback first. Harmless when off.
  void switchOff();
  // For quitting with the microphone kept: unloads the monitor loopback (nobody would be
  // left to stop what it plays) and leaves the sink, the source and the voice's loopback
  // loaded, as they are, for the next start to take over. Off afterwards.
  void leaveLoaded();
  bool isOn() const { return on; }
  // Whether the server that holds the microphone is PipeWire (through pipewire-pulse),
  // which its own audio driver reaches with less buffering than PulseAudio's protocol.
  bool isOnPipeWire() const { return serverName.find("PipeWire") != std::string::npos; }

  // While on: loads or unloads the loopback (towards `monitorOutput`, as above).
  bool setMonitor(const std::string& monitorOutput, bool monitor, std::string* error);
  bool isMonitoring() const { return loopbackModule != kNoModule; }

  // The host's voice. A source the voice may come from: a real input or a filter chain,
  // never a monitor of a sink nor our own source.
  struct Input {
    std::string name;
    std::string description;
  };
  static constexpr int kVoiceLatencyMs = 10;
  // The inputs there are now, and the server's default input (in `defaultInput`, "" when
  // it is none of them); false with `error` when the server cannot be asked.
  static bool listInputs(std::vector<Input>& inputs, std::string* defaultInput, std::string* error);
  // While on: carries `source` into the microphone at `percent` (the server's volume
  // scale, 100 unchanged), muted or not; "" takes the voice away. A loopback that
  // already carries `source` (one taken over at the start, say) is kept and only set. A
  // source that is not there now is kept as the one wanted: false with `error`, and
  // keepVoice() brings it in once it appears.
  bool setVoice(const std::string& source, int percent, bool muted, std::string* error);
  // The voice's volume and mute, on the loopback's stream. A change of mute steps the
  // volume down (or up) over 8 ms first, and returns after that.
  bool setVoiceLevel(int percent, bool muted, std::string* error);
  const std::string& voiceSource() const { return wantedVoice; }
  bool hasVoice() const { return voiceModule != kNoModule; }
  // Follows the wanted voice source: takes the voice's loopback away when its source has
  // gone, loads it again when a source of that name is back. Returns whether the voice
  // arrives (true when none is wanted); false too when the server cannot be asked.
  bool keepVoice();

  // Unloads every module of ours on the server, whoever loaded it, and returns how many;
  // -1 (and `error`) when the server cannot be reached.
  static int removeLeftoverModules(std::string* error);

  // Whether a module with this name and argument line is one of ours.
  static bool isOurModule(const std::string& name, const std::string& argument);
  // The key=value pairs of a module argument line, quotes removed.
  static std::vector<std::pair<std::string, std::string>> moduleArguments(
      const std::string& argument);

 private:
  static constexpr unsigned kNoModule = 0xffffffffu;
  bool on = false;
  unsigned sinkModule = kNoModule;
  unsigned sourceModule = kNoModule;
  unsigned loopbackModule = kNoModule;
  unsigned voiceModule = kNoModule;
  std::string wantedVoice;  // the voice's source, "" for none
  std::string voiceModuleSource;  // the source voiceModule carries
  int voicePercent = 100;
  bool voiceMuted = false;
  // The default output when we switched on: where "the default" monitor goes.
  std::string defaultSinkBefore;
  std::string serverName;  // as the server names itself
};
