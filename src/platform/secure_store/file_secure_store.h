#pragma once

#include "platform/secure_store/secure_store.h"

#include <QString>

namespace tamrix::platform {

// The secure store of a desktop without a usable Secret Service: one file per item in a folder
// only this user may enter (0700), each file readable only by this user (0600), written whole to
// a temporary file and renamed over the old one, so a crash leaves the old value or the new one.
// The values are not encrypted: the folder's permissions are their only protection.
class FileSecureStore final : public SecureStore {
public:
  // An item file this long or longer is read on the background pool, not on the caller's thread.
  static constexpr qint64 kPoolReadBytes = 64 * 1024;

  explicit FileSecureStore(QString folder);

  QString folder() const { return _folder; }

  QCoro::Task<SecureReadResult> read(QString service, QString account) override;
  QCoro::Task<SecureWriteResult> write(QString service, QString account, QString value) override;
  QCoro::Task<SecureWriteResult> remove(QString service, QString account) override;
  bool canListAccounts() const override { return true; }
  QCoro::Task<SecureListResult> accounts(QString service) override;

  // The item's file: a digest of the service and the account, so any name makes a safe file name.
  QString pathFor(const QString& service, const QString& account) const;

private:
  // Creates the folder when missing and narrows it to 0700; the error when it cannot.
  std::optional<SecureStoreError> _ensureFolder() const;

  QString _folder;
};

}  // namespace tamrix::platform
