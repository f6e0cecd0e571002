// SoundPlacement: the one rule by which a file comes into the sound folder, whether it
// is added from a dialog, dropped on the board, chosen in the editor or brought in by
// an archive's import. A file is placed under its own name; when that name is taken,
// the same bytes already there are used as they are, and other bytes go on to
// "name (2).ext", "name (3).ext", ... (the first name that is free or holds the same
// bytes). A file that cannot be copied is not placed: no row may name a file that is
// not there, nor another sound that happens to have its name.
//
// Names are compared as the file system compares them: on a case-sensitive one,
// "Boom.wav" and "boom.wav" are two names.
//
// Stateless free function. Thread-safety: any thread; concurrent placements of files
// of one name may both copy (the copy never replaces a file).
#pragma once

#include <string>

struct PlacedSound {
  enum class Outcome {
    Copied,  // the file was copied in under `name`
    Reused,  // the same bytes were already there under `name`
    Failed,  // nothing placed; `error` says why
  };
  Outcome outcome = Outcome::Failed;
  std::string name;   // the name in the sound folder ("" on failure)
  std::string error;  // why it failed ("" otherwise)
  // When the file's own name was taken: the file manager's refusal to copy over it
  // (which an add prints before going on); "" otherwise.
  std::string nameTaken;

  bool placed() const { return outcome != Outcome::Failed; }
};

// Places `source` in the folder `folder` (ending in "/") under `name` or the first
// numbered name after it, as described above.
PlacedSound placeSoundFile(const std::string& source, const std::string& name,
                           const std::string& folder);
