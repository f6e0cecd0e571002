/*
 * Fills the PulseLibrary table of function pointers from libpulse.so.0 at run time instead of
 * linking it. The library is opened and each pa_ symbol taken into its member on the first call to
 * pulseLibrary(). The loaded result is kept in a function-local static, so every later call gets
 * the same table, or the same failure.
 */
#include "platform/PulseLibrary.h"

#include "audio/SharedLibrary.h"

const PulseLibrary* pulseLibrary(std::string* why) {
  // A function-local static is built exactly once, even with concurrent first callers (C++
  // guarantees this), so the library is opened once per process.
  static const auto loaded = SharedLibrary::load<PulseLibrary>(
      "libpulse.so.0", [](SharedLibrary& library, PulseLibrary& f) {
        // Each string must be the exact exported libpulse name for the member it fills. A member
        // added to PulseLibrary needs its own take line here.
        library.take("pa_mainloop_new", f.mainloop_new);
        library.take("pa_mainloop_free", f.mainloop_free);
        library.take("pa_mainloop_get_api", f.mainloop_get_api);
        library.take("pa_mainloop_prepare", f.mainloop_prepare);
        library.take("pa_mainloop_poll", f.mainloop_poll);
        library.take("pa_mainloop_dispatch", f.mainloop_dispatch);
        library.take("pa_context_new", f.context_new);
        library.take("pa_context_unref", f.context_unref);
        library.take("pa_context_connect", f.context_connect);
        library.take("pa_context_disconnect", f.context_disconnect);
        library.take("pa_context_get_state", f.context_get_state);
        library.take("pa_context_errno", f.context_errno);
        library.take("pa_context_load_module", f.context_load_module);
        library.take("pa_context_unload_module", f.context_unload_module);
        library.take("pa_context_get_module_info_list", f.context_get_module_info_list);
        library.take("pa_context_get_sink_info_list", f.context_get_sink_info_list);
        library.take("pa_context_get_source_info_list", f.context_get_source_info_list);
        library.take("pa_context_get_sink_input_info_list", f.context_get_sink_input_info_list);
        library.take("pa_context_set_sink_input_volume", f.context_set_sink_input_volume);
        library.take("pa_context_set_sink_input_mute", f.context_set_sink_input_mute);
        library.take("pa_context_get_server_info", f.context_get_server_info);
        library.take("pa_context_set_default_sink", f.context_set_default_sink);
        library.take("pa_context_set_default_source", f.context_set_default_source);
        library.take("pa_operation_get_state", f.operation_get_state);
        library.take("pa_operation_cancel", f.operation_cancel);
        library.take("pa_operation_unref", f.operation_unref);
        library.take("pa_strerror", f.strerror);
        library.take("pa_mainloop_iterate", f.mainloop_iterate);
        library.take("pa_stream_new", f.stream_new);
        library.take("pa_stream_connect_record", f.stream_connect_record);
        library.take("pa_stream_get_state", f.stream_get_state);
        library.take("pa_stream_peek", f.stream_peek);
        library.take("pa_stream_drop", f.stream_drop);
        library.take("pa_stream_disconnect", f.stream_disconnect);
        library.take("pa_stream_unref", f.stream_unref);
      });
  // This returns the one table on success. On failure it gives nullptr, with the load problem
  // written to why when the caller passes one.
  return loaded.get(why);
}
