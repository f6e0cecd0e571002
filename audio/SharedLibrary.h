// SharedLibrary: a C library opened by its name when first wanted, and the functions
// the program calls taken from it by name, rather than linked: what the board does not
// need before its window is on the screen is not loaded before it. A library, once
// opened, is never closed: other threads may call into it until the program ends.
//
// Each library has a table of function pointers and an accessor that keeps the table in
// a function-local static, so that the first call loads:
//
//   const SdlLibrary* sdlLibrary(std::string* why) {
//     static const auto loaded = SharedLibrary::load<SdlLibrary>(
//         "libSDL2-2.0.so.0", [](SharedLibrary& library, SdlLibrary& f) {
//           library.take("SDL_GetError", f.GetError);
//           ...
//         });
//     return loaded.get(why);
//   }
//
// Thread-safety: load() runs once per table (the static's initialisation); the loaded
// table is read-only.
#pragma once

#include <dlfcn.h>

#include <string>

class SharedLibrary {
 public:
  template <class Table>
  struct Loaded {
    Table functions{};
    // Why the library or one of its functions is missing; "" when all are there.
    std::string problem;

    // The table; nullptr when something is missing, with the reason in `why` (when given).
    const Table* get(std::string* why = nullptr) const {
      if (problem.empty()) return &functions;
      if (why != nullptr) *why = problem;
      return nullptr;
    }
  };

  // Opens `name` and has `fill(library, table)` take each function.
  template <class Table, class Fill>
  static Loaded<Table> load(const char* name, Fill fill) {
    Loaded<Table> loaded;
    SharedLibrary library(name, loaded.problem);
    if (library.handle != nullptr) fill(library, loaded.functions);
    return loaded;
  }

  // Takes the function `symbol` into `into`; the first that is missing is the problem.
  template <class Function>
  void take(const char* symbol, Function& into) {
    into = reinterpret_cast<Function>(::dlsym(handle, symbol));
    if (into == nullptr && problem.empty()) problem = std::string(name) + " has no " + symbol;
  }

 private:
  SharedLibrary(const char* name, std::string& problem)
      : name(name), problem(problem), handle(::dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
    if (handle == nullptr) {
      const char* error = ::dlerror();
      problem = std::string("cannot load ") + name + ": " + (error != nullptr ? error : "");
    }
  }

  const char* name;
  std::string& problem;
  void* handle;
};
