#pragma once

#include "core/json.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/e2e_error.h"

#include <QByteArray>
#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>

#include <optional>
#include <type_traits>
#include <vector>

// The worker-thread entry points of end-to-end encryption. Each receives plain values only
// (copies: nothing of a service, cache or logger crosses the thread boundary) and returns plain
// values; the same functions serve the main-loop fallbacks.
namespace tamrix {

// `encryptFileOnWorker`'s parameters: the file's bytes (shared, never copied) and the recipient
// records in their JSON form.
struct EncryptFileParams {
  QByteArray fileBytes;
  Json recipients = Json::array();

  Json toMap() const;
  // `file_bytes` as binary or as a list of integers; absent is empty.
  static EncryptFileParams fromMap(const Json& map);
};

struct EncryptFileWorkerResult {
  QByteArray encryptedBytes;
  QString nonce;
  QString mac;
  Json encryptedKeys = Json::object();
  Json encryptedKeysMeta = Json::object();
};

struct RsaDecryptWorkerParams {
  QByteArray encrypted;
  QString pem;

  Json toMap() const;
  static RsaDecryptWorkerParams fromMap(const Json& map);
};

// The texts a batch writes for messages it cannot open.
namespace e2e_batch_text {
inline const QString noKeys = QStringLiteral("🔒 Зашифровано (нет ключей)");
inline const QString noOwnKey = QStringLiteral("🔒 Зашифровано (нет вашего ключа)");
inline const QString incomplete = QStringLiteral("🔒 Зашифровано (неполные данные)");
inline const QString keyMismatch = QStringLiteral("🔒 Зашифровано (ключ не подошёл)");
inline const QString failed = QStringLiteral("🔒 Зашифровано (ошибка)");
}  // namespace e2e_batch_text

// {plaintext, recipients} -> {encrypted_text, nonce, mac, encrypted_keys, encrypted_keys_meta}.
Json encryptMessageOnWorker(const Json& params);
EncryptFileWorkerResult encryptFileOnWorker(const EncryptFileParams& params);
// {messages, privateKeysPem, myUserId, myDeviceId} -> one map per message, in order.
Json decryptMessagesOnWorker(const Json& params);
QByteArray rsaDecryptOnWorker(const RsaDecryptWorkerParams& params);

// SHA-256 of "<chat_id>:<author_id>:<id or message_id>" (format "v3" additional data).
QByteArray computeMessageAad(const Json& message);
// One message of a batch against already parsed keys: the copy with its outcome members set.
Json decryptMessageMapSync(const Json& message, const std::vector<crypto::Pkey>& privateKeys,
                           const std::optional<int64_t>& myUserId, const std::optional<QString>& myDeviceId);
// Unwraps and opens one text payload; nullopt when this key/candidate pair does not fit.
std::optional<QString> decryptMessageSync(const QString& wrappedKey, const QString& ciphertext, const QString& nonce,
                                          const QString& mac, const crypto::Pkey& privateKey, const QByteArray& aad);

// The thread pool the entries run on.
QThreadPool& encryptionWorkerPool();

// For tests: the next `count` worker calls fail before they start.
void injectEncryptionWorkerFailures(int count);
bool takeInjectedEncryptionWorkerFailure();

template <typename R>
struct EncryptionWorkerOutcome {
  std::optional<R> value;
  QString error;
};

// Runs `work` on the pool and awaits it on the caller's loop. A failure on the worker arrives
// as an `E2eError` (general) with the worker's message.
template <typename F>
QCoro::Task<std::invoke_result_t<F>> runOnEncryptionWorker(F work) {
  using R = std::invoke_result_t<F>;
  QFuture<EncryptionWorkerOutcome<R>> future =
      QtConcurrent::run(&encryptionWorkerPool(), [work = std::move(work)]() -> EncryptionWorkerOutcome<R> {
        try {
          if (takeInjectedEncryptionWorkerFailure()) throw E2eError::state(QStringLiteral("worker unavailable"));
          return {work(), {}};
        } catch (const std::exception& error) {
          return {std::nullopt, errorText(error)};
        }
      });
  EncryptionWorkerOutcome<R> outcome = co_await future;
  if (!outcome.value) throw E2eError::general(outcome.error);
  co_return std::move(*outcome.value);
}

}  // namespace tamrix
