/*
 * Streams one address into a target file and reports how it ended. Three shared flags (stalled,
 * failedWrite, tooLarge) record why the transfer was aborted, since the reply itself would only
 * tell of a cancelled operation. The timer and the drain step set them while the coroutine waits;
 * after the wait the flags, the reply's error and the status decide between a byte count, no value
 * and an exception. Every ending but success removes the file.
 */
#include "features/notes/controllers/note_file_downloader.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/notes/controllers/note_file_rules.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>
#include <qcoronetworkreply.h>

namespace tamrix {

NoteFileDownloader::NoteFileDownloader(Clock& clock, std::function<std::optional<QString>()> token,
                                       std::chrono::milliseconds stall, QObject* parent, qint64 maxBytes)
    : QObject(parent),
      _clock(clock),
      _token(std::move(token)),
      _stall(stall),
      _maxBytes(maxBytes),
      _network(std::make_unique<QNetworkAccessManager>()) {}

NoteFileDownloader::~NoteFileDownloader() = default;

QCoro::Task<std::optional<qint64>> NoteFileDownloader::download(QString url, QString target) {
  const QUrl address(url, QUrl::StrictMode);
  if (!address.isValid()) throw AppException(QStringLiteral("invalid address"));
  QNetworkRequest request(address);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  // The token is asked for at each download, not stored; the rules decide whether this address
  // gets the header.
  if (const std::optional<QString> header = NoteFileRules::authorization(url, _token ? _token() : std::nullopt))
    request.setRawHeader("Authorization", header->toUtf8());
  auto out = std::make_shared<QFile>(target);
  // Opened before the request, so a target that cannot be written fails without any traffic.
  // Whatever the file held is lost here, even if the download fails later.
  if (!out->open(QIODevice::WriteOnly | QIODevice::Truncate)) throw AppException(out->errorString());
  QPointer<QNetworkReply> reply = _network->get(request);
  // Restarted by every chunk: only a download that stops moving is cut.
  ClockTimer* stall = _clock.createTimer(reply.data());
  stall->setSingleShot(true);
  auto stalled = std::make_shared<bool>(false);
  auto failedWrite = std::make_shared<std::optional<QString>>();
  QObject::connect(stall, &ClockTimer::timeout, reply.data(), [reply, stalled] {
    *stalled = true;
    // The flag is set before the abort because abort() emits finished, which can resume the
    // waiting coroutine at once.
    if (reply) reply->abort();
  });
  const std::chrono::milliseconds limit = _stall;
  QObject::connect(reply.data(), &QNetworkReply::downloadProgress, stall, [stall, limit] { stall->start(limit); });
  // Only a 2xx body goes to the file; an error page is never taken for the file. A body past the
  // bound is cut as soon as its length or its bytes tell so, before it fills the disk.
  auto tooLarge = std::make_shared<bool>(false);
  // Copied to a local, like the stall limit, so that nothing after the wait reads a member of the
  // downloader.
  const qint64 maxBytes = _maxBytes;
  auto drain = [reply, out, failedWrite, tooLarge, maxBytes] {
    if (!reply || *failedWrite || *tooLarge) return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) return;
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    // A declared length may be missing, so the bytes are counted too: with a bound of 1000, 900
    // written and 200 waiting is cut, while exactly 1000 passes.
    if ((declared.isValid() && declared.toLongLong() > maxBytes) || out->size() + reply->bytesAvailable() > maxBytes) {
      *tooLarge = true;
      reply->abort();
      return;
    }
    const QByteArray chunk = reply->readAll();
    if (!chunk.isEmpty() && out->write(chunk) != chunk.size()) {
      *failedWrite = out->errorString();
      reply->abort();
    }
  };
  QObject::connect(reply.data(), &QNetworkReply::readyRead, reply.data(), drain);
  // Started before any byte arrives, so a server that never answers is cut as well.
  stall->start(limit);
  co_await reply.data();
  // The reply is gone if its network manager was destroyed during the wait; the partial file is
  // removed.
  if (!reply) {
    out->remove();
    throw AppException(QStringLiteral("download cancelled"));
  }
  stall->stop();
  // Takes what is still buffered after the last readyRead.
  drain();
  reply->deleteLater();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // flush comes last, so it runs only when all else went well, and a failed flush denies success.
  const bool ok = !*stalled && !*failedWrite && !*tooLarge && reply->error() == QNetworkReply::NoError &&
                  status >= 200 && status <= 299 && out->flush();
  const qint64 written = out->size();
  out->close();
  if (ok) co_return written;
  out->remove();
  if (*tooLarge) throw AppException(QStringLiteral("download larger than %1 bytes").arg(maxBytes));
  if (*stalled) throw AppException(QStringLiteral("download stalled"));
  if (*failedWrite) throw AppException(**failedWrite);
  // Checked before the general throw because Qt also reports an error for a status such as 404.
  // Status 0 means no HTTP answer came and falls through to the exception.
  if (status != 0 && (status < 200 || status > 299)) co_return std::nullopt;
  throw AppException(reply->errorString());
}

}  // namespace tamrix
