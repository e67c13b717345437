/*
 * Talks to the cloud backup endpoints over HTTP. A call builds its request with _request, sends it
 * with _send and passes the reply through _decodeJson, which throws on an error status or an
 * unusable body; a download checks the status itself, because its body is raw bytes. Setup, status
 * and upload use the account token. Authentication sends the slot id and cloud password instead,
 * and the session token it returns is what a download needs.
 */
#include "services/backup/cloud_backup_service.h"

#include "core/wire_platform.h"
#include "services/account/token_manager.h"
#include "utils/json_text_form.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace tamrix {
namespace {

// Cuts at either kind of separator, so "a/b\c.tmxb" gives "c.tmxb" on every platform. Without one
// both searches give -1 and the whole text stays; a trailing separator gives an empty name.
QString lastSegment(const QString& text) {
  const qsizetype cut = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
  return text.mid(cut + 1);
}

// "." and ".." contain no separator, so they pass lastSegment, yet they name directories.
bool isUsableName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

}  // namespace

CloudBackupService::CloudBackupService(TokenManager& tokens, Options options)
    : _tokens(tokens), _options(std::move(options)) {}

// Falls back in steps: a filename of "../" leaves nothing, so an id of "a/7" gives
// "cloud-backup-7.tmxb", and without a usable id the name is "cloud-backup-download.tmxb".
QString CloudBackupService::downloadFileName(const CloudBackupEntry& entry) {
  const QString name = lastSegment(entry.filename);
  if (isUsableName(name)) return name;
  const QString id = lastSegment(entry.id);
  return QStringLiteral("cloud-backup-") + (isUsableName(id) ? id : QStringLiteral("download")) +
         QStringLiteral(".tmxb");
}

QCoro::Task<QNetworkRequest> CloudBackupService::_request(QString path, std::optional<QString> bearer, bool json,
                                                          bool accountToken) {
  QNetworkRequest request(QUrl(_options.baseUrl() + path, QUrl::StrictMode));
  if (json) request.setRawHeader("Content-Type", "application/json");
  std::optional<QString> token = bearer;
  // A given bearer wins over the account token, even when empty; in that case the request goes out
  // without an Authorization header.
  if (!token && accountToken) token = co_await _tokens.getToken();
  if (token && !token->isEmpty()) request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
  // Redirects are not followed, so the token and body are not sent on to another address. A 3xx
  // reply fails the callers' status check instead.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(static_cast<int>(std::chrono::milliseconds(kCallTimeout).count()));
  co_return request;
}

QCoro::Task<CloudBackupService::Reply> CloudBackupService::_send(QNetworkRequest request, QByteArray verb,
                                                                 QByteArray body) {
  // The deleter uses deleteLater, as Qt asks for replies that may still have events pending, and
  // it runs on every way out, exceptions included.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
      verb == "GET" ? _http.get(request) : _http.post(request, body), [](QNetworkReply* r) { r->deleteLater(); });
  co_await reply.get();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // No status means no HTTP answer arrived, as with a refused connection. A reply with an error
  // status is returned normally, for the caller to judge.
  if (!status.isValid()) throw AppException(reply->errorString());
  Reply result{status.toInt(), reply->readAll()};
  co_return result;
}

// Throws on every path; the callers depend on that and do not return after it. The server's
// message and code are used if the body has an "error" object, otherwise the text carries the
// status number.
void CloudBackupService::_throwApiError(const Reply& reply) {
  const std::optional<Json> body = parseJson(reply.body);
  if (body && body->is_object() && body->contains("error") && (*body)["error"].is_object()) {
    const Json& error = (*body)["error"];
    const QString message = error.contains("message") && !error["message"].is_null()
                                ? jsonTextOrEmpty(error["message"])
                                : QStringLiteral("Ошибка cloud backup");
    std::optional<QString> code;
    if (error.contains("code") && !error["code"].is_null()) code = jsonTextOrEmpty(error["code"]);
    throw CloudBackupException(message, code, reply.status);
  }
  throw CloudBackupException(QStringLiteral("Ошибка cloud backup (") + QString::number(reply.status) + QLatin1Char(')'),
                             std::nullopt, reply.status);
}

Json CloudBackupService::_decodeJson(const Reply& reply) {
  // The status is checked before the body is parsed, so an HTML error page is reported by its
  // status and not as broken JSON.
  if (reply.status < 200 || reply.status > 299) _throwApiError(reply);
  const std::optional<Json> body = parseJson(reply.body);
  if (!body) throw AppException(QStringLiteral("FormatException: ответ cloud backup не JSON"));
  if (!body->is_object()) throw CloudBackupException(QStringLiteral("Некорректный ответ cloud backup"));
  return *body;
}

QCoro::Task<void> CloudBackupService::setupAccess(QString cloudPassword) {
  QNetworkRequest request = co_await _request(QStringLiteral("/backups/cloud/access/setup"), std::nullopt, true, true);
  const Json body{{"cloud_password", cloudPassword.toStdString()}};
  const Reply reply = co_await _send(request, "POST", dumpJson(body));
  // Called only for its checks: the content of a successful answer is not used, but it still has
  // to be a JSON object.
  _decodeJson(reply);
}

QCoro::Task<CloudBackupAccessStatus> CloudBackupService::getAccessStatus() {
  QNetworkRequest request = co_await _request(QStringLiteral("/backups/cloud/access/status"), std::nullopt, true, true);
  const QByteArray noBody;
  const Reply reply = co_await _send(request, "GET", noBody);
  const Json json = _decodeJson(reply);
  CloudBackupAccessStatus status;
  status.slotId = json.contains("slot_id") ? jsonTextOrEmpty(json["slot_id"]) : QString();
  // Only a JSON true counts; a missing value, a null or the text "true" means not configured.
  status.configured = json.contains("configured") && json["configured"].is_boolean() && json["configured"].get<bool>();
  co_return status;
}

QCoro::Task<CloudBackupAuthResult> CloudBackupService::authenticate(QString slotId, QString cloudPassword) {
  QNetworkRequest request = co_await _request(QStringLiteral("/backups/cloud/auth"), std::nullopt, true, false);
  const Json body{{"slot_id", slotId.toStdString()}, {"cloud_password", cloudPassword.toStdString()}};
  const Reply reply = co_await _send(request, "POST", dumpJson(body));
  const Json json = _decodeJson(reply);
  CloudBackupAuthResult result;
  // Elements that are not objects are passed over, and a missing list gives no backups rather than
  // an error.
  if (json.contains("backups") && json["backups"].is_array())
    for (const Json& item : json["backups"])
      if (item.is_object()) result.backups.append(CloudBackupEntry::fromJson(item));
  // The server's form of the slot id is preferred; the one passed in stands when the answer has
  // none.
  result.slotId = json.contains("slot_id") && !json["slot_id"].is_null() ? jsonTextOrEmpty(json["slot_id"]) : slotId;
  result.sessionToken = json.contains("session_token") ? jsonTextOrEmpty(json["session_token"]) : QString();
  co_return result;
}

QCoro::Task<CloudBackupEntry> CloudBackupService::uploadPreparedBackup(PreparedBackupPackage package,
                                                                       std::optional<QString> comment) {
  QNetworkRequest request = co_await _request(QStringLiteral("/backups/cloud"), std::nullopt, true, true);
  Json body = Json::object();
  // The container is already encrypted; base64 is there because JSON cannot carry raw bytes, and
  // it makes them about a third larger.
  body["encrypted_backup_base64"] = package.bytes.toBase64().toStdString();
  body["filename"] = package.filename.toStdString();
  body["mime_type"] = "application/octet-stream";
  // A missing comment is sent as an explicit null, as is the version below, whereas the metadata
  // object leaves such keys out.
  body["comment"] = comment ? Json(comment->toStdString()) : Json();
  body["backup_version"] = package.metadata.backupVersion;
  body["app_version"] = package.metadata.appVersion ? Json(package.metadata.appVersion->toStdString()) : Json();
  body["device_label"] = wire::kClientPlatform;
  body["is_auto"] = false;
  body["metadata"] = package.metadata.toJson();
  const Reply reply = co_await _send(request, "POST", dumpJson(body));
  const Json json = _decodeJson(reply);
  if (!json.contains("backup") || !json["backup"].is_object())
    throw CloudBackupException(QStringLiteral("Cloud backup не вернул metadata"));
  CloudBackupEntry entry = CloudBackupEntry::fromJson(json["backup"]);
  co_return entry;
}

QCoro::Task<DownloadedCloudBackup> CloudBackupService::downloadBackup(CloudBackupEntry entry, QString sessionToken) {
  // Encoding keeps the id within one path segment: "a/b" becomes "a%2Fb".
  const QString id = QString::fromLatin1(QUrl::toPercentEncoding(entry.id));
  QNetworkRequest request = co_await _request(QStringLiteral("/backups/cloud/") + id + QStringLiteral("/download"),
                                              sessionToken, false, false);
  // Replaces the timeout set by _request, so it has to come after that call.
  request.setTransferTimeout(static_cast<int>(std::chrono::milliseconds(kDownloadTimeout).count()));
  const QByteArray noBody;
  const Reply reply = co_await _send(request, "GET", noBody);
  if (reply.status < 200 || reply.status > 299) _throwApiError(reply);

  // Each download gets a folder of its own (0700), so a name the server chose can neither leave it
  // nor meet another file.
  QDir().mkpath(_options.downloadRoot);
  QTemporaryDir folder(_options.downloadRoot + QStringLiteral("/cloud-XXXXXX"));
  if (!folder.isValid()) throw AppException(QStringLiteral("Не удалось создать папку для загрузки"));
  // The folder must outlive this object, since the caller is given a path inside it.
  folder.setAutoRemove(false);
  const QString path = folder.path() + QLatin1Char('/') + downloadFileName(entry);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(reply.body) != reply.body.size() || !file.commit())
    throw AppException(QStringLiteral("Не удалось записать ") + path + QStringLiteral(": ") + file.errorString());
  DownloadedCloudBackup downloaded{entry, path};
  co_return downloaded;
}

}  // namespace tamrix
