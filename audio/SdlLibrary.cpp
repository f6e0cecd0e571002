/*
 * Loads SDL2 by its soname on the first call and fills the table with sixteen of its functions;
 * the static keeps that one result, the table or the failure, and hands it to every later call.
 */
#include "audio/SdlLibrary.h"

#include "audio/SharedLibrary.h"

const SdlLibrary* sdlLibrary(std::string* why) {
  static const auto loaded = SharedLibrary::load<SdlLibrary>(
      "libSDL2-2.0.so.0", [](SharedLibrary& library, SdlLibrary& f) {
        // take() records only the first missing name as the problem, so the table is handed out
        // only when every symbol below resolved. A library that opens but lacks one fails with
        // that symbol's name.
        library.take("SDL_GetError", f.GetError);
        library.take("SDL_ClearError", f.ClearError);
        library.take("SDL_SetHintWithPriority", f.SetHintWithPriority);
        library.take("SDL_InitSubSystem", f.InitSubSystem);
        library.take("SDL_QuitSubSystem", f.QuitSubSystem);
        library.take("SDL_AudioInit", f.AudioInit);
        library.take("SDL_GetCurrentAudioDriver", f.GetCurrentAudioDriver);
        library.take("SDL_PumpEvents", f.PumpEvents);
        library.take("SDL_FlushEvents", f.FlushEvents);
        library.take("SDL_PeepEvents", f.PeepEvents);
        library.take("SDL_GetNumAudioDevices", f.GetNumAudioDevices);
        library.take("SDL_GetAudioDeviceName", f.GetAudioDeviceName);
        library.take("SDL_OpenAudioDevice", f.OpenAudioDevice);
        library.take("SDL_PauseAudioDevice", f.PauseAudioDevice);
        library.take("SDL_CloseAudioDevice", f.CloseAudioDevice);
        library.take("SDL_SetThreadPriority", f.SetThreadPriority);
      });
  return loaded.get(why);
}
