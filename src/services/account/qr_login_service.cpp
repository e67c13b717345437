/*
 * Turns a scanned text into sign-in data and, once the person agrees, posts this account's sealed
 * package to the server the code names, or to the ambient one. `parse` is the single gate:
 * `recognises` and `tryHandleQrLogin` both rely on it, so they agree on what counts as a code. The
 * approval keeps a fixed order: question, screen check, server check, package, sealing, post.
 * Errors from the later steps are collected as text and shown as one message at the end.
 */
#include "services/account/qr_login_service.h"

#include "config/api_config.h"
#include "core/errors/app_exception.h"
#include "core/wire_platform.h"
#include "logging/logger.h"
#include "services/account/device_link_service.h"
#include "services/api/api_service.h"
#include "utils/map_readers.h"

#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace tamrix {
namespace {

// A blank server counts as none, which later means the ambient server rather than an empty
// address.
std::optional<QString> signInServer(const std::optional<QString>& value) {
  if (!value) return std::nullopt;
  const QString trimmed = value->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return ApiConfig::normalizePublicBaseUrl(trimmed);
}

// The first name present wins even when its value is empty: `session=&session_id=abc` gives an
// empty string, which `parse` then refuses.
std::optional<QString> queryItem(const QUrlQuery& query, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (query.hasQueryItem(QLatin1String(name))) return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
  return std::nullopt;
}

// A device name read from a code is shown in the question: one line, no control characters, and
// not long enough to push the rest of the question out of the dialog.
std::optional<QString> deviceNameOf(const std::optional<QString>& value) {
  if (!value) return std::nullopt;
  QString name;
  // Control and format characters, direction overrides among them, become spaces rather than
  // vanish, so the words around them stay apart; `simplified` then collapses the runs.
  for (const QChar c : *value)
    name += c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ? QLatin1Char(' ') : c;
  name = name.simplified();
  // Sizes are UTF-16 units: 65 become 63 plus the ellipsis, while exactly 64 stay whole.
  if (name.size() > 64) name = name.left(63) + QChar(0x2026);
  if (name.isEmpty()) return std::nullopt;
  return name;
}

}  // namespace

// The ports hold references to the client, storage, tokens and preferences, so those four must
// outlive each approval still running.
QRLoginService::QRLoginService(Ports ports) : _ports(std::move(ports)) {}

std::optional<QRLoginSessionData> QRLoginService::parse(const QString& rawText) {
  const QString text = rawText.trimmed();
  if (text.isEmpty()) return std::nullopt;
  if (text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}'))) {
    const std::optional<Json> json = parseJson(text.toUtf8());
    if (json && json->is_object()) {
      const std::optional<QString> type = mapread::textAt(*json, "type");
      const std::optional<QString> id = mapread::textAt(*json, "session_id");
      const std::optional<QString> secret = mapread::textAt(*json, "secret");
      std::optional<QString> server = mapread::textAt(*json, "server_url");
      if (!server) server = mapread::textAt(*json, "server_base_url");
      if (!server) server = mapread::textAt(*json, "server");
      std::optional<QString> device = mapread::textAt(*json, "device_label");
      if (!device) device = mapread::textAt(*json, "device_name");
      // A missing `type` fails as well, since an empty optional never equals the text. Server and
      // device may be absent.
      if (type == QStringLiteral("qr_login_session") && id && secret)
        return QRLoginSessionData{*id, *secret, signInServer(server), deviceNameOf(device)};
    }
  }
  const QUrl url(text, QUrl::StrictMode);
  if (url.isValid() && url.scheme() == QLatin1String("tamrix") &&
      (url.host() == QLatin1String("qr-login") || url.path() == QLatin1String("/qr-login"))) {
    const QUrlQuery query(url);
    const std::optional<QString> id = queryItem(query, {"session", "session_id"});
    const std::optional<QString> secret = queryItem(query, {"secret"});
    const std::optional<QString> server = queryItem(query, {"server", "server_url", "server_base_url"});
    const std::optional<QString> device = queryItem(query, {"device", "device_label"});
    if (id && secret && !id->isEmpty() && !secret->isEmpty())
      return QRLoginSessionData{*id, *secret, signInServer(server), deviceNameOf(device)};
  }
  return std::nullopt;
}

QString QRLoginService::confirmationText(const QRLoginSessionData& data, const QString& currentServer) {
  // The code may come from any picture: the person is told who asks, through whose server, and
  // what that device gets.
  const QString host = QUrl(data.serverUrl.value_or(currentServer)).host();
  // An address in which QUrl finds no host, such as one without a scheme, is shown as it stands,
  // so the question still names a server.
  const QString server = host.isEmpty() ? data.serverUrl.value_or(currentServer) : host;
  const QString device = data.deviceName
                             ? QStringLiteral("Другое устройство («") + *data.deviceName + QStringLiteral("»)")
                             : QStringLiteral("Другое устройство");
  return device + QStringLiteral(" просит войти в этот аккаунт через сервер ") + server +
         QStringLiteral(". Оно получит ваш аккаунт со всеми ключами шифрования. Подтвердить вход?");
}

// True means the code was dealt with, not that the device got in: a refusal, a foreign server and
// a failed post all end in true.
QCoro::Task<bool> QRLoginService::tryHandleQrLogin(QString text) {
  const std::optional<QRLoginSessionData> data = parse(text);
  if (!data) co_return false;
  // The frame keeps its own ports: the window's registry that owns this service may drop it while
  // the question is open, and nothing after the first wait may reach the service itself.
  const Ports ports = _ports;

  const bool confirmed = co_await ports.confirm(QStringLiteral("Подключить устройство?"),
                                                confirmationText(*data, ports.api.resolvedBaseUrl()));
  if (!confirmed || !ports.stillShown()) co_return true;

  DeviceLinkService ambient(ports.api, ports.storage, ports.tokens, ports.preferences);
  // Runs before the package is built, so no account data goes to a server that `isOwnServerUrl`
  // refuses. A code without a server means the ambient one and needs no check.
  if (data->serverUrl && !ambient.isOwnServerUrl(*data->serverUrl)) {
    ports.error(QStringLiteral("Этот QR-код относится к серверу, которым это приложение не пользуется"));
    co_return true;
  }

  QString failure;
  try {
    // A client of its own for the code's server, so the ambient client keeps its address; it
    // borrows the ambient token because this account does the approving.
    ApiService::Options options;
    options.baseUrl = data->serverUrl.value_or(ports.api.baseUrl());
    auto client = std::make_unique<ApiService>(options);
    client->setToken(ports.api.token());
    DeviceLinkService links(*client, ports.storage, ports.tokens, ports.preferences);
    const QString deviceId = co_await ports.deviceId();
    const QString deviceName = co_await ports.deviceName();
    const Json package = co_await links.buildAccountPackage();
    AppLogger::instance().w(
        QStringLiteral("QR_LOGIN_APPROVE: encrypted package source built"),
        Json{{"sessionIdLen", data->sessionId.size()}, {"serverOverride", data->serverUrl.has_value()}});
    const QString sealed = DeviceLinkService::encryptAccountPackage(package, data->secret);
    AppLogger::instance().w(QStringLiteral("QR_LOGIN_APPROVE: encrypted package attached"),
                            Json{{"encryptedPackageLen", sealed.size()}});
    Json body = Json::object();
    body["session_id"] = data->sessionId.toStdString();
    body["secret"] = data->secret.toStdString();
    body["encrypted_package"] = sealed.toStdString();
    body["device_info"] = Json{{"deviceId", deviceId.toStdString()},
                               {"deviceName", deviceName.toStdString()},
                               {"deviceType", wire::kClientPlatform},
                               {"platform", wire::kClientPlatform}};
    ApiService::PostOptions post;
    post.baseUrlOverride = data->serverUrl;
    co_await client->post(QStringLiteral("/auth/qr-session/approve"), body, post);
  } catch (...) {
    failure = exceptionString(std::current_exception(), QStringLiteral("unknown"));
    // An empty `failure` marks success below, so an error without text needs a word of its own.
    if (failure.isEmpty()) failure = QStringLiteral("unknown");
  }
  // The person may have left during the post; the approval may stand, and only its message is
  // dropped.
  if (!ports.stillShown()) co_return true;
  if (failure.isEmpty()) {
    ports.success(QStringLiteral("✅ Устройство подключено"));
  } else if (failure.contains(QLatin1String("[409]"))) {
    ports.error(failure.toLower().contains(QStringLiteral("уже использ"))
                    ? QStringLiteral("QR-сессия уже использована. Обновите QR на втором устройстве.")
                    : QStringLiteral("Конфликт QR-сессии (409). Обновите QR и повторите попытку."));
  } else {
    ports.error(QStringLiteral("Ошибка подключения: ") + failure);
  }
  co_return true;
}

}  // namespace tamrix
