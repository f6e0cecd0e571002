/*
 * Provides the SDL-backed audio output and the process-wide factory that picks the engine's
 * outputs. SdlOutput opens a paused 16-bit stereo device through the loaded SDL library and
 * reports back the rate and period SDL actually granted. start() then unpauses it, and close() or
 * destruction shuts it. makeAudioOutput() uses whatever maker was stored with
 * setAudioOutputMaker() and falls back to an SdlOutput when none is set.
 */
#include "audio/AudioOutput.h"

#include <SDL2/SDL.h>

#include "audio/SdlLibrary.h"

namespace {

class SdlOutput : public AudioOutput {
 public:
  ~SdlOutput() override { close(); }

  bool open(const char* name, int frequency, int bufferFrames, Callback callback, void* context,
            int* obtainedFrequency, int* obtainedBufferFrames, std::string* error) override {
    const SdlLibrary* sdl = sdlLibrary(error);
    if (sdl == nullptr) {
      return false;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = frequency;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = static_cast<Uint16>(bufferFrames);
    wanted.callback = callback;
    wanted.userdata = context;
    SDL_AudioSpec obtained{};
    // The device starts paused: the caller learns the rate before the first period.
    sdl->ClearError();
    // SDL_AUDIO_ALLOW_FREQUENCY_CHANGE lets SDL grant a different rate, so obtained.freq may
    // differ from `frequency`. The error is cleared first so that GetError() reports only this
    // call.
    _device = sdl->OpenAudioDevice(name, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (_device == 0) {
      if (error != nullptr) {
        const char* text = sdl->GetError();
        *error = text != nullptr && *text != '\0' ? text : "the device did not open";
      }
      return false;
    }
    *obtainedFrequency = obtained.freq;
    *obtainedBufferFrames = obtained.samples;
    return true;
  }

  void start() override {
    if (_device != 0) {
      // No error argument is needed here, because a nonzero device means open() already loaded the
      // library.
      sdlLibrary()->PauseAudioDevice(_device, 0);
    }
  }

  void close() override {
    if (_device != 0) {
      sdlLibrary()->CloseAudioDevice(_device);  // loaded: the device was opened
      _device = 0;
    }
  }

 private:
  SDL_AudioDeviceID _device = 0;
};

AudioOutputMaker& outputMaker() {
  // The maker is a function-local static, so it exists on first use from any translation unit.
  static AudioOutputMaker maker;
  return maker;
}

}  // namespace

std::unique_ptr<AudioOutput> makeSdlOutput() { return std::make_unique<SdlOutput>(); }

void setAudioOutputMaker(AudioOutputMaker maker) { outputMaker() = std::move(maker); }

std::unique_ptr<AudioOutput> makeAudioOutput() {
  const AudioOutputMaker& maker = outputMaker();
  // An empty maker, including one reset with nullptr, falls back to SDL.
  return maker ? maker() : makeSdlOutput();
}
