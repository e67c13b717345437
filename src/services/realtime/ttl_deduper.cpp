#include "services/realtime/ttl_deduper.h"

namespace tamrix {

TtlDeduper::TtlDeduper(std::chrono::milliseconds ttl, int capacity, Clock& clock)
    : _ttlMs(ttl.count()), _capacity(capacity), _clock(clock) {}

void TtlDeduper::_prune(int64_t nowMs) {
  for (auto it = _order.begin(); it != _order.end();) {
    if (nowMs - it->atMs > _ttlMs) {
      _index.remove(it->key);
      it = _order.erase(it);
    } else {
      ++it;
    }
  }
  if (static_cast<int>(_order.size()) <= _capacity) return;
  // Still over: drop the single oldest entry; among equal times, the last one in order.
  auto oldest = _order.begin();
  for (auto it = _order.begin(); it != _order.end(); ++it) {
    if (it->atMs <= oldest->atMs) oldest = it;
  }
  _index.remove(oldest->key);
  _order.erase(oldest);
}

bool TtlDeduper::markIfNew(const QString& key) {
  const int64_t now = _clock.nowMs();
  if (static_cast<int>(_order.size()) > _capacity) _prune(now);
  if (auto found = _index.find(key); found != _index.end()) {
    auto entry = found.value();
    if (now - entry->atMs <= _ttlMs) return false;
    entry->atMs = now;
    return true;
  }
  _order.push_back({key, now});
  _index.insert(key, std::prev(_order.end()));
  return true;
}

}  // namespace tamrix
