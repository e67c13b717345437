/*
 * Runs each read, write and remove as one QtKeychain job that lives inside the coroutine, which
 * sleeps until the job emits `finished` and then turns the job's error code into a result. Listing
 * starts no job and fails at once. No state is kept between calls.
 */
#include "platform/secure_store/keychain_secure_store.h"

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

namespace tamrix::platform {
namespace {

SecureStoreError errorOf(const QKeychain::Job& job) {
  return SecureStoreError{static_cast<int>(job.error()), job.errorString()};
}

}  // namespace

QCoro::Task<SecureReadResult> KeychainSecureStore::read(QString service, QString account) {
  QKeychain::ReadPasswordJob job(service);
  // The job is a local of this coroutine, destroyed when it returns; with auto-delete left on,
  // QtKeychain would also delete it after `finished`.
  job.setAutoDelete(false);
  job.setKey(account);
  job.start();
  auto finished = qCoro(&job, &QKeychain::Job::finished);
  co_await finished;
  if (job.error() == QKeychain::NoError) co_return SecureReadResult{job.textData(), std::nullopt};
  // A missing item gives `ok()` true with an empty `value`, so callers must test both before using
  // the text.
  if (job.error() == QKeychain::EntryNotFound) co_return SecureReadResult{std::nullopt, std::nullopt};
  co_return SecureReadResult{std::nullopt, errorOf(job)};
}

QCoro::Task<SecureWriteResult> KeychainSecureStore::write(QString service, QString account, QString value) {
  QKeychain::WritePasswordJob job(service);
  job.setAutoDelete(false);
  job.setKey(account);
  job.setTextData(value);
  job.start();
  auto finished = qCoro(&job, &QKeychain::Job::finished);
  co_await finished;
  if (job.error() == QKeychain::NoError) co_return SecureWriteResult{};
  co_return SecureWriteResult{errorOf(job)};
}

QCoro::Task<SecureWriteResult> KeychainSecureStore::remove(QString service, QString account) {
  QKeychain::DeletePasswordJob job(service);
  job.setAutoDelete(false);
  job.setKey(account);
  job.start();
  auto finished = qCoro(&job, &QKeychain::Job::finished);
  co_await finished;
  if (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound) co_return SecureWriteResult{};
  co_return SecureWriteResult{errorOf(job)};
}

// The code matches QtKeychain's own value, 6, so callers classify it like a job's error.
QCoro::Task<SecureListResult> KeychainSecureStore::accounts(QString) {
  co_return SecureListResult{
      {}, SecureStoreError{notImplemented, QStringLiteral("listing items is not supported by the secret service")}};
}

}  // namespace tamrix::platform
