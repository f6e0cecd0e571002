// The functions of libsoxr the decoders call to convert a sound to the device's rate,
// taken from the library on the first sound opened at another rate rather than linked,
// as libsndfile's are: the board's window shows before any sound is opened.
//
// Thread-safety: soxrLibrary() may be called from any thread; the first call loads.
#pragma once

#include <soxr.h>

#include <string>

struct SoxrLibrary {
  decltype(&::soxr_create) create;
  decltype(&::soxr_process) process;
  decltype(&::soxr_clear) clear;
  decltype(&::soxr_delete) destroy;
  decltype(&::soxr_quality_spec) qualitySpec;
};

// libsoxr's functions, loaded on the first call; nullptr when the library cannot be
// loaded, with the reason in `why` (when given).
const SoxrLibrary* soxrLibrary(std::string* why = nullptr);
