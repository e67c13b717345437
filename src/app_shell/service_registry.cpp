/*
 * Keeps services in a flat list keyed by type, found by linear search, and runs an entry's factory
 * when a read first needs it.
 */
#include "app_shell/service_registry.h"

#include <stdexcept>

namespace tamrix {

ServiceRegistry::~ServiceRegistry() {
  // Drops the entries' references first, so that `_creationOrder` holds the registry's last ones
  // and popping from its back destroys the newest first.
  for (Entry& entry : _entries) entry.owned.reset();
  while (!_creationOrder.empty()) _creationOrder.pop_back();
}

void ServiceRegistry::_add(Entry entry) {
  if (_findConst(entry.type)) throw std::logic_error("service registered twice: " + entry.name.toStdString());
  _entries.push_back(std::move(entry));
}

ServiceRegistry::Entry* ServiceRegistry::_find(std::type_index type) {
  for (Entry& entry : _entries) {
    if (entry.type == type) return &entry;
  }
  return nullptr;
}

const ServiceRegistry::Entry* ServiceRegistry::_findConst(std::type_index type) const {
  for (const Entry& entry : _entries) {
    if (entry.type == type) return &entry;
  }
  return nullptr;
}

void* ServiceRegistry::_resolve(Entry& entry) {
  if (entry.value) return entry.value;
  if (!entry.owned && entry.create) {
    // A factory that yields null leaves `owned` empty, so the next read calls it again.
    entry.owned = entry.create();
    _creationOrder.push_back(entry.owned);
  }
  return entry.owned.get();
}

QStringList ServiceRegistry::names() const {
  QStringList out;
  for (const Entry& entry : _entries) out.push_back(entry.name);
  return out;
}

}  // namespace tamrix
