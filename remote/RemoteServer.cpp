#include "remote/RemoteServer.h"

#include <dlfcn.h>

#include <string>

namespace {

struct Loaded {
  RemoteServerMaker maker = nullptr;
  QString why;
};

Loaded load() {
  Loaded result;
  Dl_info self = {};
  if (::dladdr(reinterpret_cast<void*>(&loadRemoteServerMaker), &self) == 0 ||
      self.dli_fname == nullptr) {
    result.why = "cannot tell where the board's module lies";
    return result;
  }
  std::string path = self.dli_fname;
  path = path.substr(0, path.rfind('/') + 1) + kRemoteModuleName;
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    result.why = QString("cannot load %1: %2").arg(QString::fromStdString(path), ::dlerror());
    return result;
  }
  result.maker = reinterpret_cast<RemoteServerMaker>(::dlsym(module, kRemoteServerMakerName));
  if (result.maker == nullptr) {
    result.why = QString("%1 has no %2").arg(QString::fromStdString(path), kRemoteServerMakerName);
  }
  return result;
}

}  // namespace

RemoteServerMaker loadRemoteServerMaker(QString* why) {
  static const Loaded loaded = load();
  if (loaded.maker == nullptr) *why = loaded.why;
  return loaded.maker;
}
