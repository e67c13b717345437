#pragma once

#include "platform/secure_store/secure_store.h"

#include <deque>
#include <map>
#include <utility>

namespace tamrix::platform {

// A secure store held in memory, for tests only: the program itself keeps secrets in the Secret
// Service or, without one, in the file store.
// Failures can be queued per operation to play a backend's errors.
class MemorySecureStore final : public SecureStore {
public:
  enum class Operation { read, write, remove, list };

  QCoro::Task<SecureReadResult> read(QString service, QString account) override;
  QCoro::Task<SecureWriteResult> write(QString service, QString account, QString value) override;
  QCoro::Task<SecureWriteResult> remove(QString service, QString account) override;
  bool canListAccounts() const override { return _listable; }
  QCoro::Task<SecureListResult> accounts(QString service) override;

  // The next `times` calls of `operation` fail with `error` (after those queued before).
  void injectFailure(Operation operation, SecureStoreError error, int times = 1);
  void clearFailures() { _failures.clear(); }
  void setListable(bool listable) { _listable = listable; }

  // Direct access for test set-up and checks.
  std::optional<QString> peek(const QString& service, const QString& account) const;
  void poke(const QString& service, const QString& account, const QString& value);
  int itemCount() const { return static_cast<int>(_items.size()); }
  // Every item as (service, account) → value.
  const std::map<std::pair<QString, QString>, QString>& items() const { return _items; }
  int callCount(Operation operation) const;

private:
  std::optional<SecureStoreError> _takeFailure(Operation operation);

  std::map<std::pair<QString, QString>, QString> _items;
  std::deque<std::pair<Operation, SecureStoreError>> _failures;
  std::map<Operation, int> _calls;
  bool _listable = true;
};

}  // namespace tamrix::platform
