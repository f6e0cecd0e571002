#include "library/SoundPlacement.h"

#include <filesystem>
#include <system_error>

#include "platform/FileManager.h"
#include "platform/OpenPanel.h"

PlacedSound placeSoundFile(const std::string& source, const std::string& name,
                           const std::string& folder) {
  auto& files = FileManager::defaultManager();
  const std::string ext = pathExtension(name);
  const std::string stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
  const std::string suffix = ext.empty() ? std::string() : "." + ext;
  PlacedSound placed;
  for (int k = 1;; ++k) {
    const std::string candidate = k == 1 ? name : stem + " (" + std::to_string(k) + ")" + suffix;
    const std::string path = folder + candidate;
    // The copy first: it never replaces a file, so a name taken in the meantime by
    // someone else is found taken here rather than overwritten.
    std::string error;
    if (files.copyItemAtPathToPath(source, path, &error)) {
      placed.outcome = PlacedSound::Outcome::Copied;
      placed.name = candidate;
      return placed;
    }
    // Taken by anything, a link to a file that is gone included, is taken.
    std::error_code code;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, code))) {
      placed.error = error;
      return placed;
    }
    if (k == 1) placed.nameTaken = error;
    if (files.contentsEqualAtPathAndPath(source, path)) {
      placed.outcome = PlacedSound::Outcome::Reused;
      placed.name = candidate;
      return placed;
    }
  }
}
