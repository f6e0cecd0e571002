// The functions of libpulse the virtual microphone calls, taken from the library when
// the microphone is first wanted rather than linked: libpulse and what it brings add
// about 4 ms to the start of the window, and nothing needs it before the window is on
// the screen (SDL2, loaded to open the sound device after that, brings it in as well).
//
// Thread-safety: pulseLibrary() may be called from any thread; the first call loads.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>

struct PulseLibrary {
  decltype(&::pa_mainloop_new) mainloop_new;
  decltype(&::pa_mainloop_free) mainloop_free;
  decltype(&::pa_mainloop_get_api) mainloop_get_api;
  decltype(&::pa_mainloop_prepare) mainloop_prepare;
  decltype(&::pa_mainloop_poll) mainloop_poll;
  decltype(&::pa_mainloop_dispatch) mainloop_dispatch;
  decltype(&::pa_context_new) context_new;
  decltype(&::pa_context_unref) context_unref;
  decltype(&::pa_context_connect) context_connect;
  decltype(&::pa_context_disconnect) context_disconnect;
  decltype(&::pa_context_get_state) context_get_state;
  decltype(&::pa_context_errno) context_errno;
  decltype(&::pa_context_load_module) context_load_module;
  decltype(&::pa_context_unload_module) context_unload_module;
  decltype(&::pa_context_get_module_info_list) context_get_module_info_list;
  decltype(&::pa_context_get_sink_info_list) context_get_sink_info_list;
  decltype(&::pa_context_get_source_info_list) context_get_source_info_list;
  decltype(&::pa_context_get_sink_input_info_list) context_get_sink_input_info_list;
  decltype(&::pa_context_set_sink_input_volume) context_set_sink_input_volume;
  decltype(&::pa_context_set_sink_input_mute) context_set_sink_input_mute;
  decltype(&::pa_context_get_server_info) context_get_server_info;
  decltype(&::pa_context_set_default_sink) context_set_default_sink;
  decltype(&::pa_context_set_default_source) context_set_default_source;
  decltype(&::pa_operation_get_state) operation_get_state;
  decltype(&::pa_operation_cancel) operation_cancel;
  decltype(&::pa_operation_unref) operation_unref;
  decltype(&::pa_strerror) strerror;
  // The level meter's stream.
  decltype(&::pa_mainloop_iterate) mainloop_iterate;
  decltype(&::pa_stream_new) stream_new;
  decltype(&::pa_stream_connect_record) stream_connect_record;
  decltype(&::pa_stream_get_state) stream_get_state;
  decltype(&::pa_stream_peek) stream_peek;
  decltype(&::pa_stream_drop) stream_drop;
  decltype(&::pa_stream_disconnect) stream_disconnect;
  decltype(&::pa_stream_unref) stream_unref;
};

// libpulse's functions, loaded on the first call; nullptr when the library cannot be
// loaded, with the reason in `why` (when given).
const PulseLibrary* pulseLibrary(std::string* why = nullptr);
