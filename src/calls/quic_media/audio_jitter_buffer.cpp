/*
 * Sorts frames on push and releases them one per pop, with the last popped seq linking the two:
 * push refuses what does not come after it, and pop measures the gap from it. Playback waits until
 * enough frames are held, and a run of empty pops or a sequence restart brings that wait back.
 */
#include "calls/quic_media/audio_jitter_buffer.h"

#include <algorithm>

namespace tamrix {

AudioJitterBuffer::AudioJitterBuffer(int targetDepth) : _targetDepth(std::clamp(targetDepth, 1, kMaxDepth)) {
  _entries.reserve(size_t(kMaxDepth) + 1);
}

int AudioJitterBuffer::compareSeq(uint32_t a, uint32_t b) {
  if (a == b) return 0;
  // Unsigned subtraction wraps, so 3 against 4294967294 gives 5 and comes after it.
  const uint32_t d = a - b;
  return d < 0x80000000u ? 1 : -1;
}

bool AudioJitterBuffer::_isRestart(uint32_t seq) const {
  std::optional<uint32_t> reference = _lastPoppedSeq;
  if (!reference && !_entries.empty()) reference = _entries.back().seq;
  if (!reference) return false;
  const int64_t r = *reference;
  const int64_t s = seq;
  if (s >= r) return false;
  // A small forward step across the 32-bit wrap is not a restart.
  if (s - r + (int64_t(1) << 32) <= 512) return false;
  if (r - s < 128) return false;
  // Against a reference of 300, seq 10 is a restart but 150 is not: it is neither near zero nor
  // 512 back.
  return s <= 64 || r - s >= 512;
}

void AudioJitterBuffer::push(QByteArray payload, uint32_t seq) {
  ++_pushCount;
  if (_isRestart(seq)) {
    reset();
    ++_sequenceRestarts;
  }
  for (const Entry& e : _entries) {
    if (e.seq == seq) {
      ++_duplicates;
      return;
    }
  }
  // A restart has just cleared the last popped seq, so the low numbers of the new sequence pass
  // here.
  if (_lastPoppedSeq && compareSeq(seq, *_lastPoppedSeq) <= 0) {
    ++_lateArrivals;
    return;
  }
  const auto at = std::lower_bound(_entries.begin(), _entries.end(), seq,
                                   [](const Entry& e, uint32_t s) { return compareSeq(e.seq, s) < 0; });
  const bool inFront = at != _entries.end();
  _entries.insert(at, Entry{seq, std::move(payload)});
  if (inFront) ++_reorders;
  if (int(_entries.size()) > _maxDepth) {
    // The newest frame goes, possibly the one just pushed, so the frames next in turn stay.
    _entries.pop_back();
    ++_overflows;
  }
  _consecutiveUnderruns = 0;
}

std::optional<JitterPopResult> AudioJitterBuffer::pop() {
  if (!_primed) {
    if (int(_entries.size()) < _targetDepth) return std::nullopt;
    _primed = true;
    _consecutiveUnderruns = 0;
  }
  if (_entries.empty()) {
    ++_underruns;
    if (++_consecutiveUnderruns >= kRePrimeAfterUnderruns) {
      _primed = false;
      _consecutiveUnderruns = 0;
    }
    return std::nullopt;
  }
  ++_popCount;
  _consecutiveUnderruns = 0;
  Entry entry = std::move(_entries.front());
  _entries.erase(_entries.begin());

  int missing = 0;
  if (_lastPoppedSeq) {
    const uint32_t d = entry.seq - *_lastPoppedSeq;
    // Seq 14 after 10 gives d = 4, so 3 are missing; the first frame after a reset reports 0.
    missing = (d == 0 || d >= 0x80000000u) ? 0 : int(std::min<uint32_t>(d - 1, 0x7fffffffu));
  }
  _lastPoppedSeq = entry.seq;

  const int limit = std::min(_maxDepth, _targetDepth + 3);
  // With a target of 2 the limit is 5: six frames left after a pop count as deep, and the fourth
  // such pop in a row drops the oldest.
  if (int(_entries.size()) > limit) {
    // The trimmed frame leaves `lastPoppedSeq` where it is, so the next pop reports it missing.
    if (++_deepPops >= kTrimAfterDeepPops) {
      _entries.erase(_entries.begin());
      ++_trimDrops;
      _deepPops = 0;
    }
  } else {
    _deepPops = 0;
  }
  return JitterPopResult{std::move(entry.payload), missing};
}

void AudioJitterBuffer::adaptToRtt(int delayMs) {
  if (delayMs <= 0) return;
  // The division rounds up: 90 ms gives 129 / 40 = 3, while 40 ms gives 1, raised to 2.
  const int target = std::clamp((delayMs + 39) / 40, 2, _maxDepth);
  if (target != _targetDepth) reconfigure(target);
}

void AudioJitterBuffer::reconfigure(int targetDepth) {
  _maxDepth = std::clamp(_maxDepth, 1, 20);
  _targetDepth = std::clamp(targetDepth, 1, _maxDepth);
  while (int(_entries.size()) > _maxDepth) {
    _entries.pop_back();
    ++_overflows;
  }
  if (int(_entries.size()) <= _targetDepth + 3) _deepPops = 0;
  // An empty buffer fills to the new target before it plays again; one that holds frames plays on.
  if (_primed && _entries.empty()) _primed = false;
}

void AudioJitterBuffer::reset() {
  _entries.clear();
  _primed = false;
  _lastPoppedSeq.reset();
  _consecutiveUnderruns = 0;
  _deepPops = 0;
}

Json AudioJitterBuffer::stats() const {
  Json s = Json::object();
  s["depth"] = _entries.size();
  s["targetDepth"] = _targetDepth;
  s["maxDepth"] = _maxDepth;
  s["primed"] = _primed;
  s["pushCount"] = _pushCount;
  s["popCount"] = _popCount;
  s["underruns"] = _underruns;
  s["overflows"] = _overflows;
  s["trimDrops"] = _trimDrops;
  s["drainDrops"] = _trimDrops;
  s["duplicates"] = _duplicates;
  s["lateArrivals"] = _lateArrivals;
  s["reorders"] = _reorders;
  s["sequenceRestarts"] = _sequenceRestarts;
  return s;
}

}  // namespace tamrix
