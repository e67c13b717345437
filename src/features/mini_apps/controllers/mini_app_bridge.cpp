/*
 * Connects an embedded web page with the host program. injectionScript gives the page its launch
 * data and the functions it calls; what the page posts arrives in handleMessage, which checks the
 * origin and turns it into a signal or a capability request. runCapability awaits the host's reply
 * and sends it back through deliverScript, where the request id finds the waiting promise. All
 * scripts for the page leave through the runScript signal, and a stopped bridge neither takes
 * messages nor delivers answers.
 */
#include "features/mini_apps/controllers/mini_app_bridge.h"

#include "calls/audio/voice_persona_service.h"
#include "core/errors/app_exception.h"
#include "features/mini_apps/data/mini_apps_host_api.h"
#include "utils/json_text_form.h"
#include "utils/map_readers.h"

#include <QCoroTask>
#include <QNetworkAccessManager>

namespace tamrix {

namespace {

// A JSON text as a script's literal: the line and paragraph separators, valid inside a JSON
// string but line ends of a script to an engine before ES2019, go escaped, as JSON may write them.
QString jsonText(const Json& value) {
  QString text = QString::fromUtf8(dumpJson(value));
  // Works on the finished JSON, where these characters can stand only inside strings, so the
  // escape leaves the value unchanged.
  text.replace(QChar(0x2028), QLatin1String("\\u2028"));
  text.replace(QChar(0x2029), QLatin1String("\\u2029"));
  return text;
}

// `stopped` and `pending` point into the bridge, so they may be read only after `bridge` has
// proved to be alive. That is why the pointer comes first in both checks below.
QCoro::Task<void> runCapability(QPointer<MiniAppBridge> bridge, MiniAppsHostApi api, QString requestId, QString scope,
                                Json payload, QPointer<VoicePersonaService> persona, bool* stopped, int* pending) {
  std::optional<QString> error;
  Json answer;
  try {
    answer = co_await api.requestCapability(scope, payload);
    if (!bridge || *stopped) co_return;
    // The persona is applied before the page hears of the success, so a page that reacts at once
    // meets the new state.
    if (scope == QStringLiteral("voice:persona:set") && persona) persona->applyFromHostCapabilityResponse(answer);
  } catch (const AppException& failure) {
    error = failure.toString();
  } catch (const std::exception& failure) {
    error = QString::fromUtf8(failure.what());
  }
  // The exception paths skip the check inside the try block, so it is made again here for them.
  if (!bridge || *stopped) co_return;
  --*pending;
  Q_EMIT bridge->runScript(MiniAppBridge::deliverScript(requestId, error, error ? Json() : answer));
}

}  // namespace

MiniAppBridge::MiniAppBridge(MiniAppLaunchSession session, Ports ports, QObject* parent)
    : QObject(parent), _session(std::move(session)), _ports(std::move(ports)) {
  // The host's capability requests go out on a plain client that lives as long as the page.
  if (!_ports.network && _ports.ownClient) _ports.network = new QNetworkAccessManager(this);
}

// Lowercases scheme and host and leaves out a default port: HTTPS on 443 has no port in the
// result, HTTPS on 8443 ends in ":8443". Path and query are dropped.
std::optional<QString> MiniAppBridge::originOf(const QUrl& url) {
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  QString origin = scheme + QStringLiteral("://") + url.host().toLower();
  const int port = url.port();
  const bool defaultPort =
      (scheme == QStringLiteral("http") && port == 80) || (scheme == QStringLiteral("https") && port == 443);
  if (port != -1 && !defaultPort) origin += QLatin1Char(':') + QString::number(port);
  return origin;
}

// Compares whole strings, so entries of the list must be written as originOf writes them: lower
// case, no default port, no slash at the end.
bool MiniAppBridge::originAllowed(const QUrl& url, const QStringList& allowedOrigins) {
  const std::optional<QString> origin = originOf(url);
  return origin && allowedOrigins.contains(*origin, Qt::CaseSensitive);
}

// May run more than once in the same page, since getContext sends it again. The launch data is
// then replaced and the ready event fires anew, but the bridge object is created only if missing,
// because a new one would lose the promises still pending.
QString MiniAppBridge::injectionScript() const {
  Json launch = Json::object();
  launch["sessionToken"] = toStd(_session.sessionToken);
  // A context that is no object becomes an empty one, so the page can read fields from it without
  // a test.
  launch["context"] = _session.context.is_object() ? _session.context : Json::object();
  const QString encoded = jsonText(launch);
  // The launch JSON is put in as a script literal. arg treats a percent sign followed by a digit
  // as a place marker, so none may be added to the script text. On the page, an id is removed
  // before its promise is settled, and an answer with an unknown id is ignored.
  return QStringLiteral(R"JS((function () {
  var launch = %1;
  window.Tamrix = window.Tamrix || {};
  window.Tamrix.launch = launch;
  window.Tamrix.postMessage = function (message) { TamrixHost.postMessage(JSON.stringify(message)); };
  if (!window.__tmxMiniAppBridge) {
    window.__tmxMiniAppBridge = {
      pending: {},
      deliver: function (id, err, data) {
        var entry = window.__tmxMiniAppBridge.pending[id];
        if (!entry) return;
        delete window.__tmxMiniAppBridge.pending[id];
        if (err !== undefined && err !== null && String(err) !== '') entry.reject(new Error(String(err)));
        else entry.resolve(data);
      },
      requestFromHost: function (scope, payload) {
        return new Promise(function (resolve, reject) {
          var id = 'r-' + Date.now() + '-' + Math.floor(Math.random() * 1000000000);
          window.__tmxMiniAppBridge.pending[id] = { resolve: resolve, reject: reject };
          try {
            TamrixHost.postMessage(JSON.stringify({ method: 'requestCapability', requestId: id, scope: scope,
                                                    payload: payload || {} }));
          } catch (error) {
            delete window.__tmxMiniAppBridge.pending[id];
            reject(error);
          }
        });
      }
    };
  }
  window.tmx = window.tmx || {};
  window.tmx.requestCapability = function (scope, payload) {
    return window.__tmxMiniAppBridge.requestFromHost(String(scope), payload || {});
  };
  window.dispatchEvent(new CustomEvent('tamrix:ready', { detail: window.Tamrix.launch }));
})();)JS")
      .arg(encoded);
}

// Error and id are written as JSON strings, so quotes or line breaks in them can't end the literal
// early. The leading test makes the call do nothing in a page that has no bridge object.
QString MiniAppBridge::deliverScript(const QString& id, const std::optional<QString>& error, const Json& data) {
  const QString idText = jsonText(Json(toStd(id)));
  const QString errorText = error ? jsonText(Json(toStd(*error))) : QStringLiteral("null");
  const QString dataText = error || data.is_null() ? QStringLiteral("null") : jsonText(data);
  // The three texts are filled in by one arg call, which doesn't look for markers inside the
  // inserted text. Chained calls would alter an answer that contains "%2" or "%3".
  return QStringLiteral("window.__tmxMiniAppBridge && window.__tmxMiniAppBridge.deliver(%1, %2, %3);")
      .arg(idText, errorText, dataText);
}

void MiniAppBridge::handleMessage(const QString& text, const QUrl& mainFrameUrl) {
  // The page's address is tested for each message, because the page may have navigated since the
  // last one.
  if (_stopped || !allows(mainFrameUrl)) return;
  const std::optional<Json> decoded = parseJson(text.toUtf8());
  // Malformed input is dropped without a reply; the lookups below rely on `message` being an
  // object.
  if (!decoded || !decoded->is_object()) return;
  const Json& message = *decoded;
  const QString method = mapread::textOrEmpty(message, "method");
  const Json payload = message.value("payload", Json());
  if (method == QStringLiteral("close")) {
    Q_EMIT closeRequested();
  } else if (method == QStringLiteral("sendMessageDraft")) {
    // The draft is not passed on: a text only closes the container.
    if (payload.is_object() && !mapread::textOrEmpty(payload, "text").trimmed().isEmpty()) Q_EMIT closeRequested();
  } else if (method == QStringLiteral("getContext")) {
    Q_EMIT runScript(injectionScript());
  } else if (method == QStringLiteral("requestCapability")) {
    // Reading a missing key with [] from a const object is not allowed, so presence is tested
    // first.
    if (!message.contains("requestId") || !message.contains("scope")) return;
    const auto requestId = jsonTextForm(message["requestId"]);
    const auto scope = jsonTextForm(message["scope"]);
    if (!requestId || !scope) return;
    _requestCapability(*requestId, *scope, payload);
  }
}

void MiniAppBridge::_requestCapability(QString requestId, QString scope, Json payload) {
  if (!_ports.network) return;
  // Counted before the start, because the coroutine runs at once until it first suspends and
  // lowers the count itself when it ends.
  ++_pending;
  MiniAppsHostApi api(*_ports.network, _ports.publicBaseUrl, _session.sessionToken);
  api.endWith(this);
  // The API object moves into the coroutine and so lives as long as the request. A payload that is
  // no object is sent as an empty one.
  runCapability(QPointer<MiniAppBridge>(this), std::move(api), std::move(requestId), std::move(scope),
                payload.is_object() ? payload : Json::object(), QPointer<VoicePersonaService>(_ports.voicePersona),
                &_stopped, &_pending);
}

}  // namespace tamrix
