#pragma once

#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

// Which remote media senders of a QUIC call get a receive state or a decoder. A datagram names
// its sender in a 16-bit field anyone can fill, so the call holds no more senders than its
// confirmed participants and a small margin for one who rejoins under a new id: a sender that is
// one of the participants always gets a place (the least recently heard stranger gives up its
// own), a stranger only a free place or one a stranger left idle for `kReplaceIdleUs`. Keys are
// the participant's id when its key opened the frame, else the sender field. Header-only: it is
// small, and shared by the audio receive states and the video decoders.
class RemoteSenderGate {
public:
  static constexpr int kMargin = 2;
  static constexpr int64_t kReplaceIdleUs = 1'000'000;

  struct Admission {
    bool admitted = false;
    std::optional<QString> evicted;  // the key whose place it took: its state goes
  };

  // The call's remote participants: the places are that many (at least one) plus the margin.
  void setExpectedSenders(int remoteParticipants) { _capacity = std::max(1, remoteParticipants) + kMargin; }
  int capacity() const { return _capacity; }

  Admission admit(const QString& key, bool known, int64_t nowUs) {
    for (Entry& entry : _entries) {
      if (entry.key != key) continue;
      entry.lastUs = nowUs;
      entry.known = entry.known || known;
      return Admission{true, std::nullopt};
    }
    if (int(_entries.size()) < _capacity) {
      _entries.push_back(Entry{key, known, nowUs});
      return Admission{true, std::nullopt};
    }
    // The stranger heard least recently; a participant takes its place at once, a stranger only
    // once it fell silent.
    auto victim = _entries.end();
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
      if (it->known) continue;
      if (victim == _entries.end() || it->lastUs < victim->lastUs) victim = it;
    }
    if (victim == _entries.end() || (!known && nowUs - victim->lastUs < kReplaceIdleUs)) {
      ++_refused;
      return Admission{false, std::nullopt};
    }
    QString evicted = victim->key;
    *victim = Entry{key, known, nowUs};
    return Admission{true, std::move(evicted)};
  }
  // Takes out the strangers not heard for more than `idleUs`, and gives their keys: a made-up
  // sender that fell silent leaves its state and decoder at once, not only when someone needs
  // its place. Participants keep theirs, bounded as they are by the call.
  std::vector<QString> forgetIdleStrangers(int64_t nowUs, int64_t idleUs) {
    std::vector<QString> gone;
    for (const Entry& entry : _entries) {
      if (!entry.known && nowUs - entry.lastUs > idleUs) gone.push_back(entry.key);
    }
    for (const QString& key : gone) forget(key);
    return gone;
  }
  void forget(const QString& key) {
    std::erase_if(_entries, [&key](const Entry& entry) { return entry.key == key; });
  }
  void clear() { _entries.clear(); }
  int size() const { return int(_entries.size()); }
  // Frames of senders that found no place.
  int refused() const { return _refused; }

private:
  struct Entry {
    QString key;
    bool known = false;
    int64_t lastUs = 0;
  };
  int _capacity = 1 + kMargin;
  int _refused = 0;
  std::vector<Entry> _entries;
};

}  // namespace tamrix
