/*
 * Keeps at most one binding per owner id in a vector and settles the active owner within each bind
 * or unbind.
 */
#include "services/host/media_session_coordinator.h"

#include <algorithm>

namespace tamrix {

void MediaSessionCoordinator::bind(MediaSessionBinding binding) {
  // Copied first, because the binding is moved away before the id is needed again.
  const QString owner = binding.ownerId;
  auto it = std::find_if(_bindings.begin(), _bindings.end(), [&](const auto& b) { return b.ownerId == owner; });
  // A new binding of a known owner keeps that owner's place.
  if (it != _bindings.end())
    *it = std::move(binding);
  else
    _bindings.push_back(std::move(binding));
  _active = owner;
}

void MediaSessionCoordinator::unbind(const QString& ownerId) {
  _bindings.erase(
      std::remove_if(_bindings.begin(), _bindings.end(), [&](const auto& b) { return b.ownerId == ownerId; }),
      _bindings.end());
  // Removing an owner that is not active leaves the active one alone, wherever it stands in the
  // order.
  if (_active != ownerId) return;
  if (_bindings.empty())
    _active.reset();
  else
    _active = _bindings.back().ownerId;
}

std::vector<QString> MediaSessionCoordinator::owners() const {
  std::vector<QString> out;
  for (const auto& b : _bindings) out.push_back(b.ownerId);
  return out;
}

const MediaSessionBinding* MediaSessionCoordinator::binding(const QString& ownerId) const {
  auto it = std::find_if(_bindings.begin(), _bindings.end(), [&](const auto& b) { return b.ownerId == ownerId; });
  // The pointer leads into the vector, so a later bind or unbind can invalidate it.
  return it == _bindings.end() ? nullptr : &*it;
}

}  // namespace tamrix
