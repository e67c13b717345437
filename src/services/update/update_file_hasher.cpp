/*
 * Hashes a file piece by piece and reports failures as exceptions to the caller. `hashFile` does
 * the work and returns an `Outcome`, in which an empty `error` means success; both public methods
 * raise a non-empty one as std::runtime_error, one after awaiting a pool thread, the other
 * directly.
 */
#include "services/update/update_file_hasher.h"

#include "core/background_pool.h"

#include <QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace tamrix {

namespace {

constexpr qint64 kChunk = 1 << 20;

struct Outcome {
  QString digest;
  QString error;
};

Outcome hashFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return {{}, QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString()};
  // Owned by unique_ptr so that each early return below frees the context.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return {{}, QStringLiteral("SHA-256 unavailable")};
  QByteArray buffer(kChunk, Qt::Uninitialized);
  for (;;) {
    // A short read is fine, since only the n bytes received are added. Zero means the end, so an
    // empty file gets the digest of no bytes.
    const qint64 n = file.read(buffer.data(), kChunk);
    if (n < 0) return {{}, QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString()};
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.constData(), static_cast<size_t>(n)) != 1)
      return {{}, QStringLiteral("SHA-256 failed")};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {{}, QStringLiteral("SHA-256 failed")};
  return {QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex()), {}};
}

}  // namespace

QCoro::Task<QString> UpdateFileHasher::sha256Hex(QString path) {
  // The path is captured by value, since the lambda runs on another thread.
  auto future = QtConcurrent::run(&backgroundPool(), [path] { return hashFile(path); });
  Outcome outcome = co_await future;
  if (!outcome.error.isEmpty()) throw std::runtime_error(outcome.error.toStdString());
  QString digest = outcome.digest;
  co_return digest;
}

QString UpdateFileHasher::sha256HexNow(const QString& path) {
  Outcome outcome = hashFile(path);
  if (!outcome.error.isEmpty()) throw std::runtime_error(outcome.error.toStdString());
  return outcome.digest;
}

}  // namespace tamrix
