/*
 * Holds the four caches and the cut buffer in one function-local static, built on first use, and
 * hands out references to its members.
 */
#include "library/Caches.h"

namespace {
struct ButtonCaches {
  ButtonTextMap buttonId, title, musicSrc, hotkey;
  std::string cutButtonId;
};
ButtonCaches& caches() {
  static ButtonCaches instance;
  return instance;
}
}  // namespace

ButtonTextMap& dicButtonId() { return caches().buttonId; }
ButtonTextMap& dicTitle() { return caches().title; }
ButtonTextMap& dicMusicSrc() { return caches().musicSrc; }
ButtonTextMap& dicHotkey() { return caches().hotkey; }

std::optional<std::string> cachedText(const ButtonTextMap& cache, int n) {
  const auto found = cache.find(n);
  if (found == cache.end()) return std::nullopt;
  return found->second;
}

std::string& cutButtonId() { return caches().cutButtonId; }

// Assigning a fresh ButtonCaches empties every map and the cut buffer at once; references handed
// out earlier stay valid.
void resetCachesForTesting() { caches() = ButtonCaches{}; }
