/*
 * Measures how loud one sound-server source is, as the loudest peak since the previous reading.
 * start() opens a main loop and a connection that may not start a server. Each level() call runs
 * that loop without blocking, creates the peak-detecting record stream once the connection is
 * ready, then drains every waiting fragment into `peak`. stop() releases the stream, the
 * connection and the loop in that order and clears `measured`, which start() compares against to
 * skip a restart.
 */
#include "platform/VoiceLevelMeter.h"

#include <algorithm>

#include "platform/PulseLibrary.h"

void VoiceLevelMeter::start(const std::string& source) {
  // A failed connect leaves `context` null through stop(), so asking for the same source again
  // retries instead of returning here.
  if (source == measured && context != nullptr) return;
  stop();
  pa = pulseLibrary();
  if (pa == nullptr || source.empty()) return;
  measured = source;
  loop = pa->mainloop_new();
  context = pa->context_new(pa->mainloop_get_api(loop), "Cueboard level");
  // The connection is only begun here; it becomes ready during later level() calls.
  if (pa->context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) stop();
}

void VoiceLevelMeter::stop() {
  if (pa == nullptr) return;
  if (stream != nullptr) {
    pa->stream_disconnect(stream);
    pa->stream_unref(stream);
    stream = nullptr;
  }
  if (context != nullptr) {
    pa->context_disconnect(context);
    pa->context_unref(context);
    context = nullptr;
  }
  if (loop != nullptr) {
    pa->mainloop_free(loop);
    loop = nullptr;
  }
  measured.clear();
  peak = 0;
}

void VoiceLevelMeter::connectStream() {
  // Mono, at the rate of the peaks wanted: the server sends one peak per sample.
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 25, 1};
  stream = pa->stream_new(context, "Cueboard microphone level", &spec, nullptr);
  if (stream == nullptr) return;
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<uint32_t>(-1);
  // One float per fragment, so each peak is delivered as soon as the server computes it; a
  // maxlength of -1 leaves that limit to the server.
  attributes.fragsize = sizeof(float);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT |
                                                    PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  // On failure `stream` is null again, so the next level() with a ready connection tries once
  // more.
  if (pa->stream_connect_record(stream, measured.c_str(), &attributes, flags) < 0) {
    pa->stream_unref(stream);
    stream = nullptr;
  }
}

float VoiceLevelMeter::level() {
  if (context == nullptr) return 0;
  // Whatever is ready, without waiting.
  for (int i = 0; i < 64 && pa->mainloop_iterate(loop, 0, nullptr) > 0; ++i) {
  }
  const pa_context_state_t state = pa->context_get_state(context);
  if (state == PA_CONTEXT_READY && stream == nullptr) connectStream();
  if (stream != nullptr && pa->stream_get_state(stream) == PA_STREAM_READY) {
    const void* data = nullptr;
    size_t bytes = 0;
    // A fragment with bytes but no data is a hole; it is still dropped so the next one can be
    // peeked.
    while (pa->stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
      if (data != nullptr) {
        const auto* peaks = static_cast<const float*>(data);
        for (size_t i = 0; i < bytes / sizeof(float); ++i) peak = std::max(peak, peaks[i]);
      }
      pa->stream_drop(stream);
    }
  }
  // Resetting makes each call report only what arrived since the last one; the clamp bounds peaks
  // above 1.
  const float now = peak;
  peak = 0;
  return std::clamp(now, 0.0f, 1.0f);
}
