#pragma once

#include "core/clock.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <list>

namespace tamrix {

// Answers "has this key been accepted within the last TTL?" for handlers that may see one event
// several times (event stream, realtime channel, host notifications). Bounded: past its
// capacity it drops expired keys, then the oldest one.
class TtlDeduper {
public:
  TtlDeduper(std::chrono::milliseconds ttl, int capacity, Clock& clock = Clock::system());

  // True (and the key recorded with the current time) when the key is new or its last
  // acceptance is older than the TTL; false when it was accepted within the TTL. A refusal does
  // not move the key's time.
  bool markIfNew(const QString& key);

  int size() const { return static_cast<int>(_order.size()); }
  bool contains(const QString& key) const { return _index.contains(key); }

private:
  struct Entry {
    QString key;
    int64_t atMs;
  };
  void _prune(int64_t nowMs);

  int64_t _ttlMs;
  int _capacity;
  Clock& _clock;
  std::list<Entry> _order;  // insertion order; a re-accepted key keeps its place
  QHash<QString, std::list<Entry>::iterator> _index;
};

}  // namespace tamrix
