#include "platform/VirtualMicrophone.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

#include "platform/PulseLibrary.h"

namespace {

// A sound server that does not answer within this time is treated as absent.
constexpr std::chrono::milliseconds kAnswerTime{3000};

// Quoted for a module's argument line, where spaces separate arguments: in single
// quotes, or double ones when the text holds a single quote. A text holding both
// cannot be passed; nullopt then.
std::optional<std::string> quotedArgument(const std::string& text) {
  if (text.find('\'') == std::string::npos) return "'" + text + "'";
  if (text.find('"') == std::string::npos) return "\"" + text + "\"";
  return std::nullopt;
}

// A property list value: the descriptions go inside the quoted list, in double quotes.
std::string properties(const std::string& description, const std::string& more) {
  return "'device.description=\"" + description + "\" " + more + "'";
}

struct ModuleInfo {
  unsigned index;
  std::string name;
  std::string argument;
};

struct SinkInfo {
  std::string name;
  std::string description;
};

struct SourceInfo {
  std::string name;
  std::string description;
  bool monitor;  // a sink's monitor
};

// The answer to a request that only succeeds or fails.
struct Done {
  bool done = false;
  bool success = false;
  static void finished(pa_context*, int success, void* data) {
    auto* a = static_cast<Done*>(data);
    a->success = success != 0;
    a->done = true;
  }
};

struct SinkInputInfo {
  unsigned index;
  unsigned ownerModule;
  unsigned sink;
  std::string name;
  uint8_t channels;
  bool mute;
  pa_volume_t volume;  // the first channel's
};

// One short connection to the sound server, driven by its own main loop on the
// calling thread until each answer arrives.
class PulseConnection {
 public:
  PulseConnection() : pa(pulseLibrary(&loadProblem)) {
    if (pa == nullptr) return;
    loop = pa->mainloop_new();
    context = pa->context_new(pa->mainloop_get_api(loop), "Cueboard");
  }
  ~PulseConnection() {
    if (context != nullptr) {
      pa->context_disconnect(context);
      pa->context_unref(context);
    }
    if (loop != nullptr) pa->mainloop_free(loop);
  }
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  bool connect(std::string* error) {
    if (pa == nullptr) {
      return fail(error, "the sound server could not be asked (" + loadProblem + ")");
    }
    if (context == nullptr) return fail(error, "the sound server could not be asked");
    // Never starts a server of its own: without one there is no microphone to offer.
    if (pa->context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail(error, "no sound server answered (" + reason() + ")");
    }
    const bool ready = runUntil([&] {
      const pa_context_state_t state = pa->context_get_state(context);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!ready || pa->context_get_state(context) != PA_CONTEXT_READY) {
      return fail(error, "no sound server answered (" + reason() + ")");
    }
    return true;
  }

  // Loads a module; its index, or PA_INVALID_INDEX with `error` set.
  unsigned loadModule(const std::string& name, const std::string& argument, std::string* error) {
    struct Answer {
      bool done = false;
      uint32_t index = PA_INVALID_INDEX;
    } answer;
    pa_operation* operation = pa->context_load_module(
        context, name.c_str(), argument.c_str(),
        [](pa_context*, uint32_t index, void* data) {
          auto* a = static_cast<Answer*>(data);
          a->index = index;
          a->done = true;
        },
        &answer);
    if (!wait(operation, answer.done) || answer.index == PA_INVALID_INDEX) {
      fail(error, timedOut ? "the sound server did not load " + name + " within 3 s"
                           : "the sound server refused " + name + " (" + reason() + ")");
      return PA_INVALID_INDEX;
    }
    return answer.index;
  }

  bool unloadModule(unsigned index) {
    struct Answer {
      bool done = false;
      bool success = false;
    } answer;
    pa_operation* operation = pa->context_unload_module(
        context, index,
        [](pa_context*, int success, void* data) {
          auto* a = static_cast<Answer*>(data);
          a->success = success != 0;
          a->done = true;
        },
        &answer);
    return wait(operation, answer.done) && answer.success;
  }

  // What the server gave, or "" for none.
  static std::string text(const char* value) { return value ? value : ""; }

  // Asks the server for a whole list (modules, sinks) and keeps each entry as `convert`
  // makes it; false when the server does not answer in time.
  template <class Info, class Item>
  bool list(pa_operation* (*ask)(pa_context*, void (*)(pa_context*, const Info*, int, void*),
                                 void*),
            std::vector<Item>& items, Item (*convert)(const Info&)) {
    struct Answer {
      bool done = false;
      std::vector<Item>* items;
      Item (*convert)(const Info&);
    } answer{false, &items, convert};
    pa_operation* operation = ask(
        context,
        [](pa_context*, const Info* info, int eol, void* data) {
          auto* a = static_cast<Answer*>(data);
          if (eol != 0) {
            a->done = true;
            return;
          }
          a->items->push_back(a->convert(*info));
        },
        &answer);
    return wait(operation, answer.done);
  }

  bool listModules(std::vector<ModuleInfo>& modules) {
    return list<pa_module_info, ModuleInfo>(
        pa->context_get_module_info_list, modules, [](const pa_module_info& info) {
          return ModuleInfo{info.index, text(info.name), text(info.argument)};
        });
  }

  bool listSinks(std::vector<SinkInfo>& sinks) {
    return list<pa_sink_info, SinkInfo>(pa->context_get_sink_info_list, sinks,
                                        [](const pa_sink_info& info) {
                                          return SinkInfo{text(info.name), text(info.description)};
                                        });
  }

  bool listSources(std::vector<SourceInfo>& sources) {
    return list<pa_source_info, SourceInfo>(
        pa->context_get_source_info_list, sources, [](const pa_source_info& info) {
          return SourceInfo{text(info.name), text(info.description),
                            info.monitor_of_sink != PA_INVALID_INDEX};
        });
  }

  bool listSinkInputs(std::vector<SinkInputInfo>& inputs) {
    return list<pa_sink_input_info, SinkInputInfo>(
        pa->context_get_sink_input_info_list, inputs, [](const pa_sink_input_info& info) {
          return SinkInputInfo{info.index,         info.owner_module,  info.sink,
                               text(info.name),    info.volume.channels, info.mute != 0,
                               info.volume.values[0]};
        });
  }

  // Sets a sink input's volume, every channel alike; false when refused.
  bool setSinkInputVolume(const SinkInputInfo& input, pa_volume_t volume) {
    Done answer;
    pa_cvolume levels{};
    levels.channels = std::max<uint8_t>(1, input.channels);
    for (uint8_t c = 0; c < levels.channels; ++c) levels.values[c] = volume;
    return wait(pa->context_set_sink_input_volume(context, input.index, &levels, &Done::finished,
                                                  &answer),
                answer.done) &&
           answer.success;
  }

  bool setSinkInputMute(const SinkInputInfo& input, bool mute) {
    Done answer;
    return wait(pa->context_set_sink_input_mute(context, input.index, mute ? 1 : 0,
                                                &Done::finished, &answer),
                answer.done) &&
           answer.success;
  }

  // The server's default output and input names, and its own name.
  bool defaults(std::string& sink, std::string& source, std::string* serverName = nullptr) {
    struct Answer {
      bool done = false;
      std::string *sink, *source, *serverName;
    } answer{false, &sink, &source, serverName};
    pa_operation* operation = pa->context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* a = static_cast<Answer*>(data);
          if (info != nullptr) {
            *a->sink = text(info->default_sink_name);
            *a->source = text(info->default_source_name);
            if (a->serverName != nullptr) *a->serverName = text(info->server_name);
          }
          a->done = true;
        },
        &answer);
    return wait(operation, answer.done);
  }

  void setDefaults(const std::string& sink, const std::string& source) {
    struct Answer {
      bool done = false;
    } sinkAnswer, sourceAnswer;
    auto finished = [](pa_context*, int, void* data) { static_cast<Answer*>(data)->done = true; };
    if (!sink.empty()) {
      wait(pa->context_set_default_sink(context, sink.c_str(), finished, &sinkAnswer),
           sinkAnswer.done);
    }
    if (!source.empty()) {
      wait(pa->context_set_default_source(context, source.c_str(), finished, &sourceAnswer),
           sourceAnswer.done);
    }
  }

  std::string reason() const {
    if (timedOut) return "no answer within 3 s";
    const int code = context != nullptr ? pa->context_errno(context) : PA_ERR_INTERNAL;
    return code == PA_OK ? std::string("no reason given") : std::string(pa->strerror(code));
  }

 private:
  static bool fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  }

  bool wait(pa_operation* operation, const bool& done) {
    if (operation == nullptr) return false;
    const bool answered = runUntil([&] {
      return done || pa->operation_get_state(operation) != PA_OPERATION_RUNNING ||
             !PA_CONTEXT_IS_GOOD(pa->context_get_state(context));
    });
    if (!answered) pa->operation_cancel(operation);
    pa->operation_unref(operation);
    return answered && done;
  }

  bool runUntil(const std::function<bool()>& finished) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
    while (!finished()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timedOut = true;
        return false;
      }
      if (pa->mainloop_prepare(loop, static_cast<int>(left.count())) < 0 ||
          pa->mainloop_poll(loop) < 0 || pa->mainloop_dispatch(loop) < 0) {
        return false;
      }
    }
    return true;
  }

  std::string loadProblem;
  const PulseLibrary* pa;
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  bool timedOut = false;  // a wait ran out of time
};

// The sink to send the monitor to: the one described as `output`, else `fallback`.
std::string monitorSinkName(PulseConnection& server, const std::string& output,
                            const std::string& fallback) {
  std::vector<SinkInfo> sinks;
  if (!output.empty() && server.listSinks(sinks)) {
    for (const SinkInfo& sink : sinks) {
      if (sink.description == output && sink.name != VirtualMicrophone::kSinkName) return sink.name;
    }
  }
  return fallback;
}

unsigned loadLoopback(PulseConnection& server, const std::string& sink, std::string* error) {
  std::string argument = std::string("source=") + VirtualMicrophone::kSinkName +
                         ".monitor latency_msec=20 source_dont_move=true";
  // Without a sink the server would pick its default, which must never be our own sink.
  const std::optional<std::string> quoted = quotedArgument(sink);
  if (!sink.empty() && sink != VirtualMicrophone::kSinkName && quoted) {
    argument += " sink=" + *quoted;
  }
  return server.loadModule("module-loopback", argument, error);
}

int removeLeftovers(PulseConnection& server) {
  std::vector<ModuleInfo> modules;
  if (!server.listModules(modules)) return -1;
  // Loopbacks and sources hang on the sink: the reverse of the order they were loaded in.
  int removed = 0;
  for (const char* kind : {"module-loopback", "module-remap-source", "module-null-sink"}) {
    for (const ModuleInfo& module : modules) {
      if (module.name == kind && VirtualMicrophone::isOurModule(module.name, module.argument) &&
          server.unloadModule(module.index)) {
        ++removed;
      }
    }
  }
  return removed;
}

std::string argumentValue(const std::string& argument, const std::string& key) {
  for (const auto& [k, v] : VirtualMicrophone::moduleArguments(argument)) {
    if (k == key) return v;
  }
  return std::string();
}

bool isMonitorLoopback(const ModuleInfo& module) {
  return module.name == "module-loopback" &&
         argumentValue(module.argument, "source") ==
             std::string(VirtualMicrophone::kSinkName) + ".monitor";
}

bool describedAs(const ModuleInfo& module, const char* description) {
  return module.argument.find(std::string("device.description=\"") + description + "\"") !=
         std::string::npos;
}

// What an earlier run left for this one: one sink, one source and at most one voice
// loopback of ours.
struct Leftovers {
  std::optional<ModuleInfo> sink;
  std::optional<ModuleInfo> source;
  std::optional<ModuleInfo> voice;
};

// Keeps the first sink, source and voice loopback of ours and removes the rest: doubles
// and the monitor loopback, which is loaded again as wanted. When the sink or the source
// is missing, nothing is kept. Nullopt when the server does not list its modules.
std::optional<Leftovers> takeOverLeftovers(PulseConnection& server) {
  std::vector<ModuleInfo> modules;
  if (!server.listModules(modules)) return std::nullopt;
  Leftovers kept;
  std::vector<unsigned> loopbacks, sources, sinks;  // to remove, in this order
  for (const ModuleInfo& module : modules) {
    if (!VirtualMicrophone::isOurModule(module.name, module.argument)) continue;
    // Only a sink and a source that show as ours do (a program picks them by these names).
    if (module.name == "module-null-sink") {
      if (kept.sink || !describedAs(module, VirtualMicrophone::kSinkDescription)) {
        sinks.push_back(module.index);
      } else {
        kept.sink = module;
      }
    } else if (module.name == "module-remap-source") {
      if (kept.source || !describedAs(module, VirtualMicrophone::kSourceDescription)) {
        sources.push_back(module.index);
      } else {
        kept.source = module;
      }
    } else if (isMonitorLoopback(module) || kept.voice) {
      loopbacks.push_back(module.index);
    } else {
      kept.voice = module;
    }
  }
  if (!kept.sink || !kept.source) {
    // Half a microphone is no use to anyone: everything of ours goes.
    if (kept.voice) loopbacks.push_back(kept.voice->index);
    if (kept.source) sources.push_back(kept.source->index);
    if (kept.sink) sinks.push_back(kept.sink->index);
    kept = Leftovers{};
  }
  for (const auto* indices : {&loopbacks, &sources, &sinks}) {
    for (const unsigned index : *indices) server.unloadModule(index);
  }
  return kept;
}

}  // namespace

VirtualMicrophone::~VirtualMicrophone() { switchOff(); }

std::vector<std::pair<std::string, std::string>> VirtualMicrophone::moduleArguments(
    const std::string& argument) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t i = 0;
  const size_t n = argument.size();
  while (i < n) {
    while (i < n && (argument[i] == ' ' || argument[i] == '\t' || argument[i] == '\n')) ++i;
    if (i >= n) break;
    std::string key;
    while (i < n && argument[i] != '=' && argument[i] != ' ' && argument[i] != '\t' &&
           argument[i] != '\n') {
      key += argument[i++];
    }
    std::string value;
    if (i < n && argument[i] == '=') {
      ++i;
      if (i < n && (argument[i] == '"' || argument[i] == '\'')) {
        const char quote = argument[i++];
        while (i < n && argument[i] != quote) {
          if (argument[i] == '\\' && i + 1 < n) ++i;
          value += argument[i++];
        }
        ++i;  // the closing quote
      } else {
        while (i < n && argument[i] != ' ' && argument[i] != '\t' && argument[i] != '\n') {
          if (argument[i] == '\\' && i + 1 < n) ++i;
          value += argument[i++];
        }
      }
    }
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return pairs;
}

bool VirtualMicrophone::isOurModule(const std::string& name, const std::string& argument) {
  std::string key;
  std::string wanted;
  if (name == "module-null-sink") {
    key = "sink_name";
    wanted = kSinkName;
  } else if (name == "module-remap-source") {
    key = "source_name";
    wanted = kSourceName;
  } else if (name == "module-loopback") {
    // The monitor's way out of our sink, or the voice's way into it: that one is pinned
    // to both ends, which a loopback someone else pointed at our sink need not be.
    bool intoOurSink = false;
    bool sinkPinned = false;
    bool sourcePinned = false;
    for (const auto& [k, v] : moduleArguments(argument)) {
      if (k == "source" && v == std::string(kSinkName) + ".monitor") return true;
      if (k == "sink" && v == kSinkName) intoOurSink = true;
      if (k == "sink_dont_move" && v == "true") sinkPinned = true;
      if (k == "source_dont_move" && v == "true") sourcePinned = true;
    }
    return intoOurSink && sinkPinned && sourcePinned;
  } else {
    return false;
  }
  for (const auto& [k, v] : moduleArguments(argument)) {
    if (k == key) return v == wanted;
  }
  return false;
}

int VirtualMicrophone::removeLeftoverModules(std::string* error) {
  PulseConnection server;
  if (!server.connect(error)) return -1;
  const int removed = removeLeftovers(server);
  if (removed < 0 && error != nullptr) *error = "the sound server did not list its modules";
  return removed;
}

bool VirtualMicrophone::switchOn(const std::string& monitorOutput, bool monitor,
                                 std::string* error) {
  if (on) return setMonitor(monitorOutput, monitor, error);
  PulseConnection server;
  if (!server.connect(error)) return false;
  const std::optional<Leftovers> leftovers = takeOverLeftovers(server);
  if (!leftovers) {
    if (error != nullptr) *error = "the sound server did not list its modules";
    return false;
  }
  std::string defaultSource;
  server.defaults(defaultSinkBefore, defaultSource, &serverName);
  if (leftovers->sink) {
    // Taken over as they are: a program recording the microphone keeps recording it.
    sinkModule = leftovers->sink->index;
    sourceModule = leftovers->source->index;
    if (leftovers->voice) {
      voiceModule = leftovers->voice->index;
      voiceModuleSource = wantedVoice = argumentValue(leftovers->voice->argument, "source");
    }
    on = true;
    if (defaultSinkBefore == kSinkName) defaultSinkBefore.clear();
    if (monitor) {
      loopbackModule =
          loadLoopback(server, monitorSinkName(server, monitorOutput, defaultSinkBefore), error);
      if (loopbackModule == PA_INVALID_INDEX) {
        loopbackModule = kNoModule;
        switchOff();
        return false;
      }
    }
    return true;
  }

  const std::string rate = std::to_string(kRate);
  // A session priority of 0 keeps a desktop from taking our sink or source as its default.
  sinkModule = server.loadModule(
      "module-null-sink",
      std::string("sink_name=") + kSinkName + " rate=" + rate +
          " sink_properties=" + properties(kSinkDescription, "priority.session=0 priority.driver=0"),
      error);
  if (sinkModule == PA_INVALID_INDEX) {
    sinkModule = kNoModule;
    return false;
  }
  sourceModule = server.loadModule(
      "module-remap-source",
      std::string("source_name=") + kSourceName + " master=" + kSinkName + ".monitor rate=" +
          rate + " source_properties=" + properties(kSourceDescription, "priority.session=0"),
      error);
  if (sourceModule == PA_INVALID_INDEX) {
    sourceModule = kNoModule;
    server.unloadModule(sinkModule);
    sinkModule = kNoModule;
    return false;
  }
  on = true;

  // Some servers make a newly loaded sink or source the default; the host's stay theirs.
  std::string sinkNow;
  std::string sourceNow;
  if (server.defaults(sinkNow, sourceNow)) {
    const bool sinkTaken = sinkNow == kSinkName && defaultSinkBefore != kSinkName;
    const bool sourceTaken = sourceNow != defaultSource &&
                             (sourceNow == kSourceName || sourceNow.rfind(kSinkName, 0) == 0);
    server.setDefaults(sinkTaken ? defaultSinkBefore : std::string(),
                       sourceTaken ? defaultSource : std::string());
  }
  if (defaultSinkBefore == kSinkName) defaultSinkBefore.clear();

  if (monitor) {
    loopbackModule =
        loadLoopback(server, monitorSinkName(server, monitorOutput, defaultSinkBefore), error);
    if (loopbackModule == PA_INVALID_INDEX) {
      loopbackModule = kNoModule;
      server.unloadModule(sourceModule);
      server.unloadModule(sinkModule);
      sourceModule = sinkModule = kNoModule;
      on = false;
      return false;
    }
  }
  return true;
}

bool VirtualMicrophone::setMonitor(const std::string& monitorOutput, bool monitor,
                                   std::string* error) {
  if (!on) {
    if (error != nullptr) *error = "the virtual microphone is off";
    return false;
  }
  PulseConnection server;
  if (!server.connect(error)) return false;
  if (loopbackModule != kNoModule) {
    server.unloadModule(loopbackModule);
    loopbackModule = kNoModule;
  }
  if (!monitor) return true;
  const unsigned module =
      loadLoopback(server, monitorSinkName(server, monitorOutput, defaultSinkBefore), error);
  if (module == PA_INVALID_INDEX) return false;
  loopbackModule = module;
  return true;
}

void VirtualMicrophone::switchOff() {
  if (!on) return;
  on = false;
  PulseConnection server;
  if (server.connect(nullptr)) {
    for (unsigned* module : {&voiceModule, &loopbackModule, &sourceModule, &sinkModule}) {
      if (*module != kNoModule) server.unloadModule(*module);
    }
  }
  voiceModule = loopbackModule = sourceModule = sinkModule = kNoModule;
  wantedVoice.clear();
  voiceModuleSource.clear();
}

void VirtualMicrophone::leaveLoaded() {
  if (!on) return;
  on = false;
  if (loopbackModule != kNoModule) {
    PulseConnection server;
    if (server.connect(nullptr)) server.unloadModule(loopbackModule);
  }
  voiceModule = loopbackModule = sourceModule = sinkModule = kNoModule;
  wantedVoice.clear();
  voiceModuleSource.clear();
}

namespace {

bool isVoiceInput(const SourceInfo& source) {
  return !source.monitor && source.name != VirtualMicrophone::kSourceName;
}

bool sourceIsThere(PulseConnection& server, const std::string& name, bool* answered) {
  std::vector<SourceInfo> sources;
  *answered = server.listSources(sources);
  return std::any_of(sources.begin(), sources.end(), [&](const SourceInfo& source) {
    return source.name == name && isVoiceInput(source);
  });
}

bool moduleIsLoaded(PulseConnection& server, unsigned index) {
  std::vector<ModuleInfo> modules;
  if (!server.listModules(modules)) return true;  // unknown: left as it is
  return std::any_of(modules.begin(), modules.end(),
                     [&](const ModuleInfo& module) { return module.index == index; });
}

// The stream a loopback module plays into our sink with; a server links it shortly
// after the module loads, so it is looked for a little while (a second at most).
std::optional<SinkInputInfo> loopbackStream(PulseConnection& server, unsigned module) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  do {
    std::vector<SinkInputInfo> inputs;
    if (!server.listSinkInputs(inputs)) return std::nullopt;
    for (const SinkInputInfo& input : inputs) {
      if (input.ownerModule == module) return input;
    }
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

pa_volume_t serverVolume(int percent) {
  return static_cast<pa_volume_t>(static_cast<long long>(PA_VOLUME_NORM) * percent / 100);
}

// A server mutes or unmutes a stream from the next block it mixes: the voice would stop
// (or start) from one sample to the next, which is heard as a click. So the voice is
// taken out, and let in, in steps of its volume, one a millisecond, over kRampSteps ms.
constexpr int kRampSteps = 8;
constexpr std::chrono::microseconds kRampStepTime{1000};

// Steps the stream's volume between silence and `volume`, downwards or upwards, leaving
// it one step short of the end (the caller mutes, or sets the whole volume). The shares
// are of the amplitude, which goes with the cube of the server's volume. False when the
// server refused a step.
bool rampVoice(PulseConnection& server, const SinkInputInfo& stream, pa_volume_t volume,
               bool down) {
  auto next = std::chrono::steady_clock::now();
  for (int step = 1; step < kRampSteps; ++step) {
    const double share = static_cast<double>(down ? kRampSteps - step : step) / kRampSteps;
    const auto level = static_cast<pa_volume_t>(std::lround(volume * std::cbrt(share)));
    if (!server.setSinkInputVolume(stream, level)) return false;
    next += kRampStepTime;
    std::this_thread::sleep_until(next);
  }
  return true;
}

}  // namespace

bool VirtualMicrophone::listInputs(std::vector<Input>& inputs, std::string* defaultInput,
                                   std::string* error) {
  PulseConnection server;
  if (!server.connect(error)) return false;
  std::vector<SourceInfo> sources;
  std::string sink;
  std::string source;
  if (!server.listSources(sources) || !server.defaults(sink, source)) {
    if (error != nullptr) *error = "the sound server did not list its inputs";
    return false;
  }
  inputs.clear();
  if (defaultInput != nullptr) defaultInput->clear();
  for (const SourceInfo& info : sources) {
    if (!isVoiceInput(info)) continue;
    inputs.push_back({info.name, info.description});
    if (defaultInput != nullptr && info.name == source) *defaultInput = source;
  }
  return true;
}

bool VirtualMicrophone::setVoice(const std::string& source, int percent, bool muted,
                                 std::string* error) {
  if (!on) {
    if (error != nullptr) *error = "the virtual microphone is off";
    return false;
  }
  wantedVoice = source;
  voicePercent = percent;
  voiceMuted = muted;
  PulseConnection server;
  if (!server.connect(error)) return false;
  bool answered = false;
  const bool there = !source.empty() && sourceIsThere(server, source, &answered);
  if (voiceModule != kNoModule && there && voiceModuleSource == source &&
      moduleIsLoaded(server, voiceModule)) {
    // The loopback that carries it stays: the voice goes on without a gap.
    const std::optional<SinkInputInfo> stream = loopbackStream(server, voiceModule);
    if (stream && server.setSinkInputVolume(*stream, serverVolume(percent)) &&
        server.setSinkInputMute(*stream, muted)) {
      return true;
    }
  }
  if (voiceModule != kNoModule) {
    server.unloadModule(voiceModule);
    voiceModule = kNoModule;
  }
  if (source.empty()) return true;
  const std::optional<std::string> quoted = quotedArgument(source);
  if (!there || !quoted) {
    if (error != nullptr) *error = answered ? "no input named " + source : server.reason();
    return false;
  }
  // PulseAudio's loopback buffers 200 ms by default, audibly behind the lips; PipeWire's
  // passes each quantum on in the cycle it was captured in unless asked to buffer. See the
  // README for the figures.
  std::string argument =
      "source=" + *quoted + " sink=" + kSinkName + " source_dont_move=true sink_dont_move=true";
  if (!isOnPipeWire()) argument += " latency_msec=" + std::to_string(kVoiceLatencyMs);
  const unsigned module = server.loadModule("module-loopback", argument, error);
  if (module == PA_INVALID_INDEX) return false;
  voiceModule = module;
  voiceModuleSource = source;
  const std::optional<SinkInputInfo> stream = loopbackStream(server, voiceModule);
  if (!stream || !server.setSinkInputVolume(*stream, serverVolume(percent)) ||
      !server.setSinkInputMute(*stream, muted)) {
    // A voice at a level other than the one asked for is worse than none.
    server.unloadModule(voiceModule);
    voiceModule = kNoModule;
    if (error != nullptr) *error = "the sound server did not set the voice's volume";
    return false;
  }
  return true;
}

bool VirtualMicrophone::setVoiceLevel(int percent, bool muted, std::string* error) {
  const bool volumeChanges = percent != voicePercent;
  voicePercent = percent;
  voiceMuted = muted;
  if (voiceModule == kNoModule) return true;  // applied when the voice comes
  PulseConnection server;
  if (!server.connect(error)) return false;
  const std::optional<SinkInputInfo> stream = loopbackStream(server, voiceModule);
  if (!stream) {
    if (error != nullptr) *error = "the voice's stream is gone from the sound server";
    return false;
  }
  bool set = true;
  if (muted && !stream->mute) {
    // Out in steps, then muted, and the volume set for when it comes back.
    rampVoice(server, *stream, stream->volume, /*down=*/true);
    set = server.setSinkInputMute(*stream, true);
    set = server.setSinkInputVolume(*stream, serverVolume(percent)) && set;
  } else if (!muted && stream->mute) {
    // Unmuted at no volume, then in steps to the whole of it.
    set = server.setSinkInputVolume(*stream, 0) && server.setSinkInputMute(*stream, false);
    if (set) rampVoice(server, *stream, serverVolume(percent), /*down=*/false);
    set = server.setSinkInputVolume(*stream, serverVolume(percent)) && set;
  } else if (volumeChanges) {
    set = server.setSinkInputVolume(*stream, serverVolume(percent));
  }
  if (!set && error != nullptr) *error = "the sound server did not set the voice's volume";
  return set;
}

bool VirtualMicrophone::keepVoice() {
  if (!on || wantedVoice.empty()) return true;
  PulseConnection server;
  if (!server.connect(nullptr)) return false;
  bool answered = false;
  const bool there = sourceIsThere(server, wantedVoice, &answered);
  if (!answered) return hasVoice();
  if (!there) {
    // PulseAudio unloads a loopback whose source went; a server that keeps it waiting
    // is cleared too, so that the voice comes back the same way on both.
    if (voiceModule != kNoModule && moduleIsLoaded(server, voiceModule)) {
      server.unloadModule(voiceModule);
    }
    voiceModule = kNoModule;
    return false;
  }
  if (voiceModule != kNoModule && moduleIsLoaded(server, voiceModule)) {
    // A session manager may restore a stream's last volume and mute shortly after it
    // appears (WirePlumber does, by the stream's name), over what was set here.
    const std::optional<SinkInputInfo> stream = loopbackStream(server, voiceModule);
    if (stream && stream->volume != serverVolume(voicePercent)) {
      server.setSinkInputVolume(*stream, serverVolume(voicePercent));
    }
    if (stream && stream->mute != voiceMuted) server.setSinkInputMute(*stream, voiceMuted);
    return true;
  }
  voiceModule = kNoModule;
  return setVoice(std::string(wantedVoice), voicePercent, voiceMuted, nullptr);
}
