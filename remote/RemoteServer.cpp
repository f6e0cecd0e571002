/*
 * Finds the remote module in the folder of the running code, loads it once, and returns its
 * server-making function, or the reason it cannot.
 */
#include "remote/RemoteServer.h"

#include <dlfcn.h>

#include <string>

#include "audio/SharedLibrary.h"

namespace {

struct RemoteModule {
  RemoteServerMaker make;
};

// cueboard-remote.so in the folder of the module (or program) this code was loaded from.
std::string modulePath() {
  Dl_info self = {};
  if (::dladdr(reinterpret_cast<void*>(&loadRemoteServerMaker), &self) == 0 ||
      self.dli_fname == nullptr) {
    return kRemoteModuleName;
  }
  const std::string own = self.dli_fname;
  // Keeps everything up to and including the last '/'. With no '/', rfind gives npos, npos + 1
  // wraps to 0, and only the module name remains.
  return own.substr(0, own.rfind('/') + 1) + kRemoteModuleName;
}

}  // namespace

RemoteServerMaker loadRemoteServerMaker(QString* why) {
  // Both statics are set on the first call only, so the module is loaded once and a failure is
  // reported again on each later call.
  static const std::string path = modulePath();
  static const auto loaded =
      SharedLibrary::load<RemoteModule>(path.c_str(), [](SharedLibrary& library, RemoteModule& f) {
        library.take(kRemoteServerMakerName, f.make);
      });
  std::string problem;
  const RemoteModule* module = loaded.get(&problem);
  // `why` is written only on failure, and must be non-null then.
  if (module == nullptr) *why = QString::fromStdString(problem);
  return module != nullptr ? module->make : nullptr;
}
