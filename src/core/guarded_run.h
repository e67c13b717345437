#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>

namespace tamrix {

// The generation of an owner's work: advancing it makes every run started before stale.
class RunEpoch {
public:
  std::uint64_t value() const { return _value; }
  std::uint64_t advance() { return ++_value; }

private:
  std::uint64_t _value = 0;
};

// Work that belongs to an owner and one of its epochs. Checked after every wait: once the owner
// is gone, or its epoch moved on, the rest of the run does nothing. The epoch lives in the owner,
// so it is only read while the owner does.
template <typename Owner>
class GuardedRun {
public:
  GuardedRun() = default;
  // Bound to the owner's life alone.
  explicit GuardedRun(Owner* owner) : _owner(owner) {}
  // Bound to the owner's life and to the epoch `epoch` (a member of the owner) has now.
  GuardedRun(Owner* owner, const RunEpoch& epoch) : _owner(owner), _epoch(&epoch), _started(epoch.value()) {}

  bool isCurrent() const { return _owner && (!_epoch || _epoch->value() == _started); }
  explicit operator bool() const { return isCurrent(); }
  // The owner while the run is current; null after.
  Owner* get() const { return isCurrent() ? _owner.data() : nullptr; }
  Owner* operator->() const { return get(); }

private:
  QPointer<Owner> _owner;
  const RunEpoch* _epoch = nullptr;
  std::uint64_t _started = 0;
};

}  // namespace tamrix
