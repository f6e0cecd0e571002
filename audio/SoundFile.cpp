/*
 * Opens a sound file after checking on disk that it is a non-empty plain file, then decodes it
 * block by block through libsndfile. Each block is folded to stereo and passed out directly, or
 * through a libsoxr resampler when the file's rate differs from the output's. open() loads the
 * libraries and builds the resampler. read() pulls blocks through feed() as its buffer runs dry
 * and, once the file ends, drains what the resampler still holds; rewind() clears that state and
 * seeks back. Errors met after open() are kept in _problem rather than returned.
 */
#include "audio/SoundFile.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "audio/SndfileLibrary.h"
#include "audio/SoxrLibrary.h"

namespace {

// Frames read per feed(); open() sizes _block and _stereo from it, so each holds exactly one
// block.
constexpr std::size_t kBlockFrames = 1024;

}  // namespace

std::unique_ptr<SoundFile> SoundFile::open(const std::string& path, int outputRate,
                                           std::string* error) {
  // Every early return goes through fail, which puts the path before the reason and yields an
  // empty pointer.
  auto fail = [&](const std::string& why) {
    if (error != nullptr) {
      *error = path + ": " + why;
    }
    return std::unique_ptr<SoundFile>();
  };
  std::error_code ec;
  // The error_code form does not throw; any error here is reported as a missing file.
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    return fail("no such file");
  }
  if (std::filesystem::is_directory(status)) {
    return fail("a folder, not a sound file");
  }
  // Anything but a plain file (a pipe, a device) could block the decoder forever.
  if (!std::filesystem::is_regular_file(status)) {
    return fail("not a sound file");
  }
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    return fail("cannot be read (" + ec.message() + ")");
  }
  if (size == 0) {
    return fail("the file is empty");
  }
  if (outputRate <= 0) {
    return fail("no output rate to decode for");
  }

  // Every check above runs before the library is loaded, so a bad path never loads it.
  std::string sndfileProblem;
  const SndfileLibrary* sndfile = sndfileLibrary(&sndfileProblem);
  if (sndfile == nullptr) {
    return fail("cannot be decoded (" + sndfileProblem + ")");
  }
  SF_INFO info{};
  SNDFILE* file = sndfile->open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    return fail("not a sound file in a format that can be played");
  }
  // feed() divides by channel counts and duration() by the rate, so a header reporting zero for
  // either is refused here.
  if (info.channels <= 0 || info.samplerate <= 0) {
    sndfile->close(file);
    return fail("not a sound file in a format that can be played (no channels or rate)");
  }
  // Decoded floats are kept within full scale, as the other formats' are.
  sndfile->command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  const SoxrLibrary* soxr = nullptr;
  soxr_t resampler = nullptr;
  // At equal rates no resampler is made, _resampler stays null and read() copies frames straight
  // out.
  if (info.samplerate != outputRate) {
    std::string soxrProblem;
    soxr = soxrLibrary(&soxrProblem);
    if (soxr == nullptr) {
      sndfile->close(file);
      return fail("cannot be resampled (" + soxrProblem + ")");
    }
    const soxr_quality_spec_t quality = soxr->qualitySpec(SOXR_HQ, 0);
    soxr_error_t problem = nullptr;
    // Two channels, not the file's count, because feed() folds each block to stereo before it
    // reaches the resampler.
    resampler = soxr->create(info.samplerate, outputRate, 2, &problem, nullptr, &quality, nullptr);
    // The file is closed on each failing path because no SoundFile owns it yet.
    if (resampler == nullptr || problem != nullptr) {
      sndfile->close(file);
      return fail(std::string("cannot be resampled (") + (problem ? problem : "no resampler") + ")");
    }
  }
  std::unique_ptr<SoundFile> sound(new SoundFile());
  sound->_soxr = soxr;
  sound->_sndfile = sndfile;
  sound->_path = path;
  sound->_file = file;
  sound->_resampler = resampler;
  sound->_sourceRate = info.samplerate;
  sound->_sourceChannels = info.channels;
  sound->_outputRate = outputRate;
  sound->_sourceFrames = info.frames;
  sound->_block.resize(kBlockFrames * static_cast<std::size_t>(info.channels));
  sound->_stereo.resize(kBlockFrames * 2);
  return sound;
}

SoundFile::~SoundFile() {
  if (_resampler != nullptr) {
    _soxr->destroy(_resampler);
  }
  // Only open() builds a SoundFile, and only after both are set, so neither is null here.
  _sndfile->close(_file);
}

bool SoundFile::feed() {
  if (_fileEnded) {
    return false;
  }
  // Counts are in frames, so one call fills _block with up to kBlockFrames times the channel count
  // floats.
  const sf_count_t got = _sndfile->readf_float(_file, _block.data(), kBlockFrames);
  if (got <= 0) {
    // Zero or fewer frames is the end; sf_error tells a read failure from a plain end, and an
    // earlier problem is not overwritten.
    if (_sndfile->error(_file) != SF_ERR_NO_ERROR && _problem.empty()) {
      _problem =
          _path + ": the sound could not be read to its end (" + _sndfile->strerror(_file) + ")";
    }
    _fileEnded = true;
    return false;
  }
  const auto frames = static_cast<std::size_t>(got);
  const auto channels = static_cast<std::size_t>(_sourceChannels);
  for (std::size_t f = 0; f < frames; ++f) {
    const float* in = &_block[f * channels];
    if (channels == 1) {
      _stereo[2 * f] = _stereo[2 * f + 1] = in[0];
    } else if (channels == 2) {
      _stereo[2 * f] = in[0];
      _stereo[2 * f + 1] = in[1];
    } else {
      float left = 0.0f;
      float right = 0.0f;
      // Channels 0, 2, 4 and so on sum to the left, 1, 3, 5 to the right, each averaged over its
      // own count: with 5 channels, left is (c0+c2+c4)/3 and right is (c1+c3)/2.
      for (std::size_t c = 0; c < channels; ++c) {
        (c % 2 == 0 ? left : right) += in[c];
      }
      _stereo[2 * f] = left / static_cast<float>((channels + 1) / 2);
      _stereo[2 * f + 1] = right / static_cast<float>(channels / 2);
    }
  }
  // The new block replaces the old; read() calls feed() only once the old one is used up.
  _stereoAt = 0;
  _stereoFrames = frames;
  return true;
}

std::size_t SoundFile::read(float* out, std::size_t frames) {
  std::size_t done = 0;
  while (done < frames) {
    // Without a resampler, a spent buffer and a failed feed end the read; with one, the loop goes
    // on so the resampler can be drained.
    if (_stereoAt == _stereoFrames && !feed() && _resampler == nullptr) {
      break;
    }
    const std::size_t waiting = _stereoFrames - _stereoAt;
    if (_resampler == nullptr) {
      const std::size_t count = std::min(waiting, frames - done);
      std::memcpy(out + done * 2, _stereo.data() + _stereoAt * 2, count * 2 * sizeof(float));
      _stereoAt += count;
      done += count;
      continue;
    }
    // Once the file has ended, no input tells the resampler to give out what it holds.
    const bool flushing = waiting == 0;
    std::size_t used = 0;
    std::size_t made = 0;
    const soxr_error_t problem =
        _soxr->process(_resampler, flushing ? nullptr : _stereo.data() + _stereoAt * 2, waiting,
                       &used, out + done * 2, frames - done, &made);
    if (problem != nullptr) {
      if (_problem.empty()) {
        _problem = _path + ": the sound could not be resampled (" + problem + ")";
      }
      break;
    }
    // used may be less than waiting; the rest stays in _stereo and is offered again next round.
    _stereoAt += used;
    done += made;
    if (flushing && made == 0) {
      break;  // all given out
    }
  }
  return done;
}

bool SoundFile::rewind() {
  if (_resampler != nullptr) {
    // Clearing drops what the resampler still holds, so nothing from the old position is heard
    // after the seek.
    _soxr->clear(_resampler);
  }
  _stereoAt = _stereoFrames = 0;
  _fileEnded = false;
  if (_sndfile->seek(_file, 0, SEEK_SET) < 0) {
    // Marked ended, so feed() reads nothing more after a failed seek.
    _fileEnded = true;
    _problem = _path + ": the sound could not be played again (" + _sndfile->strerror(_file) + ")";
    return false;
  }
  return true;
}

double SoundFile::duration() const {
  // Frames over source rate: 88200 frames at 44100 Hz is 2.0 s; a count of zero or less gives 0.
  return _sourceFrames > 0 ? static_cast<double>(_sourceFrames) / _sourceRate : 0.0;
}
