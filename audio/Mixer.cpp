#include "audio/Mixer.h"

#include <algorithm>
#include <cmath>

Mixer::Mixer(int rate, std::size_t ringFrames)
    : _rate(rate),
      _rampFrames(
          std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(rate * kRampSeconds)))),
      _attackFrames(std::max<std::size_t>(
          1, static_cast<std::size_t>(std::lround(rate * kLimiterAttackSeconds)))),
      _attackStep(1.0f / static_cast<float>(_attackFrames)),
      _holdFrames(static_cast<std::size_t>(std::lround(rate * kLimiterHoldSeconds))),
      _releaseKeep(
          static_cast<float>(std::exp(-1.0 / std::max(1.0, rate * kLimiterReleaseSeconds)))) {
  for (auto& slot : _slots) {
    slot = std::make_unique<Slot>(ringFrames);
  }
}

int Mixer::claim(std::uint64_t voice) {
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = slot(i);
    if (!s.busy.load(std::memory_order_acquire)) {
      s.samples.reset();
      s.endOfData.store(false, std::memory_order_relaxed);
      s.framesPlayed.store(0, std::memory_order_relaxed);
      s.finished.store(false, std::memory_order_relaxed);
      s.voice.store(voice, std::memory_order_relaxed);
      s.busy.store(true, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void Mixer::release(int index) {
  Slot& s = slot(index);
  s.samples.reset();
  s.voice.store(0, std::memory_order_relaxed);
  s.busy.store(false, std::memory_order_release);
}

void Mixer::apply(const Command& command) {
  if (command.kind == Command::StopAll) {
    for (Voice& voice : _voices) {
      if (voice.active) {
        beginFade(voice);
      }
    }
    return;
  }
  if (command.slot < 0 || command.slot >= kSlots) {
    return;
  }
  Voice& voice = _voices[static_cast<std::size_t>(command.slot)];
  switch (command.kind) {
    case Command::Start:
      voice = Voice{};
      voice.active = true;
      voice.voice = command.voice;
      voice.gain = voice.target = command.gain;
      _sounding.fetch_add(1, std::memory_order_relaxed);
      break;
    case Command::Stop:
      if (voice.active && voice.voice == command.voice) {
        beginFade(voice);
      }
      break;
    case Command::Gain:
      if (voice.active && voice.voice == command.voice) {
        voice.target = command.gain;
        voice.step = (voice.target - voice.gain) / static_cast<float>(_rampFrames);
      }
      break;
    case Command::StopAll:
      break;
  }
}

void Mixer::beginFade(Voice& voice) {
  if (voice.fadeLeft == 0) {
    voice.fadeLeft = _rampFrames;
  }
}

void Mixer::finish(int index, bool ended) {
  Voice& voice = _voices[static_cast<std::size_t>(index)];
  voice.active = false;
  _sounding.fetch_sub(1, std::memory_order_relaxed);
  slot(index).finished.store(true, std::memory_order_release);
  // The queue holds more news than there are slots, each of which finishes once.
  _news.push(News{index, voice.voice, ended});
}

void Mixer::mix(float* out, std::size_t frames) {
  Command command;
  while (_commands.pop(command)) {
    _group[_grouped++] = command;
    if (!command.more || _grouped == _group.size()) {
      for (std::size_t i = 0; i < _grouped; ++i) {
        apply(_group[i]);
      }
      _grouped = 0;
    }
  }
  std::fill(out, out + frames * 2, 0.0f);
  for (int index = 0; index < kSlots; ++index) {
    Voice& voice = _voices[static_cast<std::size_t>(index)];
    if (!voice.active) {
      continue;
    }
    Slot& s = slot(index);
    std::size_t done = 0;
    while (voice.active && done < frames) {
      const std::size_t want = std::min(frames - done, kChunkFrames);
      // Read before the ring: data pushed before the end was marked is all there.
      const bool dataEnded = s.endOfData.load(std::memory_order_acquire);
      const std::size_t got = s.samples.popSome(_chunk.data(), want * 2) / 2;
      float* target = out + done * 2;
      for (std::size_t f = 0; f < got; ++f) {
        float gain = voice.gain;
        if (voice.step != 0.0f) {
          voice.gain += voice.step;
          if ((voice.step > 0.0f && voice.gain >= voice.target) ||
              (voice.step < 0.0f && voice.gain <= voice.target)) {
            voice.gain = voice.target;
            voice.step = 0.0f;
          }
          gain = voice.gain;
        }
        if (voice.fadeLeft > 0) {
          gain *= static_cast<float>(voice.fadeLeft) / static_cast<float>(_rampFrames + 1);
          if (--voice.fadeLeft == 0) {
            s.framesPlayed.fetch_add(f + 1, std::memory_order_relaxed);
            finish(index, false);
            break;
          }
        }
        target[2 * f] += _chunk[2 * f] * gain;
        target[2 * f + 1] += _chunk[2 * f + 1] * gain;
      }
      if (!voice.active) {
        break;
      }
      s.framesPlayed.fetch_add(got, std::memory_order_relaxed);
      done += got;
      if (got < want) {
        if (dataEnded && s.samples.available() == 0) {
          finish(index, true);
        } else if (voice.fadeLeft > 0) {
          finish(index, false);  // nothing left to fade: stopping needs no more
        } else {
          _underruns.fetch_add(1, std::memory_order_relaxed);
        }
        break;  // a ring that ran dry before its end: this voice is silent until refilled
      }
    }
  }
  for (std::size_t done = 0; done < frames; done += kLimitFrames) {
    limit(out + done * 2, std::min(kLimitFrames, frames - done));
  }
}

void Mixer::limit(float* out, std::size_t frames) {
  float loudest = 0.0f;
  for (std::size_t f = 0; f < frames; ++f) {
    const float peak = std::max(std::abs(out[2 * f]), std::abs(out[2 * f + 1]));
    loudest = std::max(loudest, peak);
    _allowed[f] = peak > kCeiling ? kCeiling / peak : 1.0f;
  }
  if (loudest == 0.0f) {
    _limiterDepth = 0.0f;  // silence: the next sound starts untouched
  }
  if (frames == 0 || (loudest <= kCeiling && _limiterDepth == 0.0f)) {
    _limiterGainShown.store(1.0f - _limiterDepth, std::memory_order_relaxed);
    return;  // the usual case: nothing to do, and nothing changed
  }
  // Looking ahead: each frame takes the lowest gain that any frame within the attack
  // after it needs, so that a peak's whole crest is turned down alike rather than
  // flattened at full scale; and the gain may be at most one attack step above the next
  // frame's, so it comes down to each peak gradually instead of at once.
  std::size_t head = 0;
  std::size_t tail = 0;  // _window[head, tail): frames by falling index, rising need
  for (std::size_t f = frames; f-- > 0;) {
    while (tail > head && _allowed[_window[tail - 1]] >= _allowed[f]) {
      --tail;
    }
    _window[tail++] = f;
    while (_window[head] > f + _attackFrames) {
      ++head;
    }
    _held[f] = _allowed[_window[head]];
  }
  for (std::size_t f = frames - 1; f-- > 0;) {
    _held[f] = std::min(_held[f], _held[f + 1] + _attackStep);
  }
  // The gain is kept as its depth below 1, so that the release's last steps are not lost
  // to rounding next to 1.
  float depth = _limiterDepth;
  for (std::size_t f = 0; f < frames; ++f) {
    if (1.0f - _held[f] >= depth) {
      depth = 1.0f - _held[f];
      _holdLeft = _holdFrames;  // no letting go right after a peak (nor ripple on a tone)
    } else if (_holdLeft > 0) {
      --_holdLeft;
    } else {
      depth *= _releaseKeep;
      if (depth < 1e-5f) {
        depth = 0.0f;
      }
    }
    const float gain = 1.0f - depth;
    out[2 * f] *= gain;
    out[2 * f + 1] *= gain;
  }
  _limiterDepth = depth;
  _limiterGainShown.store(1.0f - depth, std::memory_order_relaxed);
}
