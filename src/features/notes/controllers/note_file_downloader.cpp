#include "features/notes/controllers/note_file_downloader.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/notes/controllers/note_file_rules.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

#include <qcoronetworkreply.h>

namespace tamrix {

NoteFileDownloader::NoteFileDownloader(Clock& clock, std::function<std::optional<QString>()> token,
                                       std::chrono::milliseconds stall, QObject* parent)
    : QObject(parent),
      _clock(clock),
      _token(std::move(token)),
      _stall(stall),
      _network(std::make_unique<QNetworkAccessManager>()) {}

NoteFileDownloader::~NoteFileDownloader() = default;

QCoro::Task<std::optional<QByteArray>> NoteFileDownloader::download(QString url) {
  const QUrl target(url, QUrl::StrictMode);
  if (!target.isValid()) throw AppException(QStringLiteral("invalid address"));
  QNetworkRequest request(target);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  if (const std::optional<QString> header = NoteFileRules::authorization(url, _token ? _token() : std::nullopt))
    request.setRawHeader("Authorization", header->toUtf8());
  QPointer<QNetworkReply> reply = _network->get(request);
  // Restarted by every chunk: only a download that stops moving is cut.
  ClockTimer* stall = _clock.createTimer(reply.data());
  stall->setSingleShot(true);
  bool stalled = false;
  QObject::connect(stall, &ClockTimer::timeout, reply.data(), [reply, &stalled] {
    stalled = true;
    if (reply) reply->abort();
  });
  const std::chrono::milliseconds limit = _stall;
  QObject::connect(reply.data(), &QNetworkReply::downloadProgress, stall, [stall, limit] { stall->start(limit); });
  stall->start(limit);
  co_await reply.data();
  if (!reply) throw AppException(QStringLiteral("download cancelled"));
  stall->stop();
  reply->deleteLater();
  if (stalled) throw AppException(QStringLiteral("download stalled"));
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status != 0 && (status < 200 || status > 299)) co_return std::nullopt;
  if (reply->error() != QNetworkReply::NoError) throw AppException(reply->errorString());
  const QByteArray body = reply->readAll();
  co_return body;
}

}  // namespace tamrix
