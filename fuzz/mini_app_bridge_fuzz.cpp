// The mini app bridge's messages from web content (`MiniAppBridge::handleMessage`): any text a
// page posts to `TamrixHost`, from its own origin and from a page that navigated elsewhere. Only a
// close or a draft with text closes the container, only "getContext" is answered (with the
// injection script), and nothing at all is done for a page off the app's origins. The replies the
// bridge writes back as scripts run in a JavaScript engine: the request id and the error text a
// page chose arrive at its `deliver` exactly as they were, in one call, whatever they hold; the
// injection script with the input as the launch context runs and hands the page its token.

#include "features/mini_apps/controllers/mini_app_bridge.h"
#include "fuzz_support.h"
#include "utils/json_text_form.h"

#include <QJSEngine>
#include <QJSValue>

#include <memory>

namespace {

using tamrix::Json;
using tamrix::MiniAppBridge;

const QUrl kPage(QStringLiteral("https://app.example.org/start"));

// An engine of its own for each input: one kept for the run holds what it made in pages it maps
// itself, which the leak check does not read, and every string it ever held looked leaked.
std::unique_ptr<QJSEngine> current;

QJSEngine& engine() { return *current; }

// A script the engine refused, reported with the engine's own words.
void checkRan(const QJSValue& result, const QString& script) {
  if (result.isError())
    std::fprintf(stderr, "%s\nin: %s\n", qPrintable(result.toString()), qPrintable(script.left(400)));
  TAMRIX_FUZZ_CHECK(!result.isError());
}

// Runs a reply script against a page whose `deliver` records what it was given.
QJSValue runReply(const QString& script) {
  QJSEngine& js = engine();
  js.evaluate(QStringLiteral(
      "var window = { __tmxMiniAppBridge: { calls: [], deliver: function (id, err, data) {"
      " window.__tmxMiniAppBridge.calls.push([id, err, data]); } } };"));
  checkRan(js.evaluate(script), script);
  return js.evaluate(QStringLiteral("window.__tmxMiniAppBridge.calls"));
}

void checkReply(const QString& id, const std::optional<QString>& error, const Json& data) {
  const QJSValue calls = runReply(MiniAppBridge::deliverScript(id, error, data));
  TAMRIX_FUZZ_CHECK(calls.property(QStringLiteral("length")).toInt() == 1);
  const QJSValue call = calls.property(0);
  TAMRIX_FUZZ_CHECK(call.property(0).isString() && call.property(0).toString() == id);
  if (error) {
    TAMRIX_FUZZ_CHECK(call.property(1).isString() && call.property(1).toString() == *error);
    TAMRIX_FUZZ_CHECK(call.property(2).isNull());
  } else {
    TAMRIX_FUZZ_CHECK(call.property(1).isNull());
  }
}

void checkInjection(const Json& context) {
  tamrix::MiniAppLaunchSession session;
  session.allowedOrigins = {QStringLiteral("https://app.example.org")};
  session.sessionToken = QStringLiteral("token-\u2028'\"</script>");
  session.context = context;
  const MiniAppBridge bridge(session, {});
  QJSEngine& js = engine();
  js.evaluate(QStringLiteral(
      "var window = { dispatchEvent: function () {} }; var TamrixHost = { postMessage: function () {} };"
      "function CustomEvent(name, init) { this.type = name; this.detail = init.detail; }"));
  checkRan(js.evaluate(bridge.injectionScript()), bridge.injectionScript());
  TAMRIX_FUZZ_CHECK(js.evaluate(QStringLiteral("window.Tamrix.launch.sessionToken")).toString() ==
                    session.sessionToken);
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  current = std::make_unique<QJSEngine>();
  const QString text = QString::fromUtf8(tamrix::fuzz::bytesOf(data, size));
  tamrix::MiniAppLaunchSession session;
  session.launchUrl = kPage.toString();
  session.allowedOrigins = {QStringLiteral("https://app.example.org")};
  session.sessionToken = QStringLiteral("token-1");
  MiniAppBridge bridge(session, {});
  int closes = 0;
  QStringList scripts;
  QObject::connect(&bridge, &MiniAppBridge::closeRequested, [&closes] { ++closes; });
  QObject::connect(&bridge, &MiniAppBridge::runScript, [&scripts](const QString& s) { scripts << s; });

  // A page that navigated away is not heard, whatever it says.
  bridge.handleMessage(text, QUrl(QStringLiteral("https://elsewhere.example.org/start")));
  bridge.handleMessage(text, QUrl(QStringLiteral("https://app.example.org.elsewhere.example/")));
  TAMRIX_FUZZ_CHECK(closes == 0 && scripts.isEmpty());

  bridge.handleMessage(text, kPage);
  const std::optional<Json> message = tamrix::parseJson(text.toUtf8());
  const bool isObject = message && message->is_object();
  const QString method = isObject && message->contains("method") && (*message)["method"].is_string()
                             ? tamrix::toQString((*message)["method"].get<std::string>())
                             : QString();
  TAMRIX_FUZZ_CHECK(closes <= 1);
  if (closes == 1)
    TAMRIX_FUZZ_CHECK(method == QLatin1String("close") || method == QLatin1String("sendMessageDraft"));
  TAMRIX_FUZZ_CHECK(scripts.size() <= 1);
  if (!scripts.isEmpty()) {
    TAMRIX_FUZZ_CHECK(method == QLatin1String("getContext"));
    TAMRIX_FUZZ_CHECK(scripts.front() == bridge.injectionScript());
  }
  // No network here: a capability request waits on nothing.
  TAMRIX_FUZZ_CHECK(bridge.pendingRequests() == 0);

  // The reply to this page's request, with the page's own id, an error text and its payload.
  if (isObject) {
    const QString id = message->contains("requestId") ? tamrix::jsonTextForm((*message)["requestId"]).value_or(text)
                                                      : text;
    std::optional<QString> error;
    if (message->contains("error")) error = tamrix::jsonTextForm((*message)["error"]).value_or(QString());
    checkReply(id, error, message->value("payload", Json()));
    if (message->contains("context") && (*message)["context"].is_object()) checkInjection((*message)["context"]);
  } else {
    checkReply(text, text, Json());
  }
  current.reset();
  return 0;
}
