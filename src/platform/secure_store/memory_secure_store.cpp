/*
 * Keeps items in an ordered map and lets queued failures stand in for a backend's errors. Each
 * store operation first passes through `_takeFailure`, which counts the call and may hand back an
 * error; only without one does it touch the items. No operation here suspends.
 */
#include "platform/secure_store/memory_secure_store.h"

#include <algorithm>

namespace tamrix::platform {

// Takes the oldest failure queued for this operation and leaves the others in order: with read,
// write, read queued, a write takes the second entry and both reads remain. The call is counted
// even when it fails.
std::optional<SecureStoreError> MemorySecureStore::_takeFailure(Operation operation) {
  ++_calls[operation];
  auto it = std::find_if(_failures.begin(), _failures.end(), [&](const auto& f) { return f.first == operation; });
  if (it == _failures.end()) return std::nullopt;
  // Copied out first, as erasing the entry destroys the error it holds.
  SecureStoreError error = it->second;
  _failures.erase(it);
  return error;
}

QCoro::Task<SecureReadResult> MemorySecureStore::read(QString service, QString account) {
  if (auto error = _takeFailure(Operation::read)) co_return SecureReadResult{std::nullopt, error};
  co_return SecureReadResult{peek(service, account), std::nullopt};
}

QCoro::Task<SecureWriteResult> MemorySecureStore::write(QString service, QString account, QString value) {
  if (auto error = _takeFailure(Operation::write)) co_return SecureWriteResult{error};
  _items[{service, account}] = value;
  co_return SecureWriteResult{};
}

QCoro::Task<SecureWriteResult> MemorySecureStore::remove(QString service, QString account) {
  if (auto error = _takeFailure(Operation::remove)) co_return SecureWriteResult{error};
  _items.erase({service, account});
  co_return SecureWriteResult{};
}

QCoro::Task<SecureListResult> MemorySecureStore::accounts(QString service) {
  if (auto error = _takeFailure(Operation::list)) co_return SecureListResult{{}, error};
  // Checked after the queue, so an injected list failure wins over this one and is used up.
  if (!_listable) co_return SecureListResult{{}, SecureStoreError{-4, QStringLiteral("listing is not supported")}};
  QStringList out;
  // The map sorts by service, then account, so the names come out in order.
  for (const auto& [key, value] : _items) {
    if (key.first == service) out.push_back(key.second);
  }
  co_return SecureListResult{out, std::nullopt};
}

void MemorySecureStore::injectFailure(Operation operation, SecureStoreError error, int times) {
  // A `times` of zero or less queues nothing.
  for (int i = 0; i < times; ++i) _failures.emplace_back(operation, error);
}

std::optional<QString> MemorySecureStore::peek(const QString& service, const QString& account) const {
  auto it = _items.find({service, account});
  if (it == _items.end()) return std::nullopt;
  return it->second;
}

void MemorySecureStore::poke(const QString& service, const QString& account, const QString& value) {
  // Neither counted nor subject to queued failures, unlike `write`.
  _items[{service, account}] = value;
}

int MemorySecureStore::callCount(Operation operation) const {
  auto it = _calls.find(operation);
  return it == _calls.end() ? 0 : it->second;
}

}  // namespace tamrix::platform
