/*
 * Gathers what the client and the server know of notification delivery into one JSON map and turns
 * that map into titled sections of toned rows. refresh starts _runLoad, which awaits load, stores
 * the map and emits changed; sections works on the map alone. The coroutines behind loading,
 * sending and switching are static and hold the controller through a QPointer, which they test
 * after waiting, because it may be destroyed meanwhile. A generation number lets only the newest
 * load deliver, while the test push is guarded by its own flag.
 */
#include "features/settings/notification_diagnostics_controller.h"

#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "strings/tr.h"
#include "utils/json_text_form.h"
#include "utils/map_readers.h"

#include <QDateTime>
#include <QPointer>
#include <QSysInfo>

namespace tamrix {

namespace {

const QString kNotificationDiagnosticsDash = QStringLiteral("—");

QString diagnosticsTr(const char* key) { return tamrix::tr(QString::fromLatin1(key)); }

// Folds an empty text into none, so a caller's value_or covers both a missing and an empty value.
std::optional<QString> textOf(const Json& map, const char* key) {
  std::optional<QString> text = mapread::textAt(map, key);
  return text && text->isEmpty() ? std::nullopt : text;
}

}  // namespace

NotificationDiagnosticsController::NotificationDiagnosticsController(Ports ports, QObject* parent)
    : QObject(parent), _ports(std::move(ports)) {
  // The changed signal of this first load goes out before anyone outside can connect, so the
  // creator has to read phase() for the starting state.
  refresh();
}

void NotificationDiagnosticsController::refresh() {
  _result.reset();
  _phase = Phase::loading;
  _data = nullptr;
  // Makes loads still running stale. If load 1 ends after load 2 was started, it compares 1 with 2
  // and drops its result, whichever of them finishes last.
  const uint64_t generation = ++_generation;
  // Sent before the load starts: a QCoro task runs at once up to its first suspension, so a quick
  // load could otherwise report its result ahead of the loading phase.
  Q_EMIT changed();
  _runLoad(QPointer<NotificationDiagnosticsController>(this), generation);
}

QCoro::Task<void> NotificationDiagnosticsController::_runLoad(QPointer<NotificationDiagnosticsController> self,
                                                              uint64_t generation) {
  // Copied before the first wait, while self is known to be alive. The load then works on its own
  // ports and does not need the controller.
  Ports ports = self->_ports;
  std::optional<Json> data;
  try {
    // A failure of the server's view does not arrive here, as load records it in the map. Other
    // exceptions leave data empty, which leads to the failed phase below.
    Json loaded = co_await load(std::move(ports));
    data = std::move(loaded);
  } catch (const std::exception& e) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ Диагностика уведомлений не загружена: ") +
        QString::fromUtf8(e.what()));
  }
  // The pointer is tested first because the generation is read through it.
  if (!self || generation != self->_generation) co_return;
  self->_phase = data && data->is_object() ? Phase::shown : Phase::failed;
  self->_data = data.value_or(Json(nullptr));
  Q_EMIT self->changed();
}

NotificationDiagnosticsController::SystemFacts NotificationDiagnosticsController::thisSystem() {
  SystemFacts facts;
  facts.system = QSysInfo::prettyProductName();
  // The variable is a list separated by colons: "ubuntu:GNOME" becomes "ubuntu, GNOME".
  facts.desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP").replace(QLatin1Char(':'), QStringLiteral(", "));
  if (facts.desktop.isEmpty()) facts.desktop = qEnvironmentVariable("DESKTOP_SESSION");
  facts.session = qEnvironmentVariable("XDG_SESSION_TYPE");
  return facts;
}

// Taking the ports by value keeps them in the coroutine's frame across the waits. An unset port
// gives a negative or empty answer instead of a failure, except that an unset system port falls
// back to thisSystem.
QCoro::Task<Json> NotificationDiagnosticsController::load(Ports ports) {
  const SystemFacts facts = ports.system ? ports.system() : thisSystem();
  Json device =
      Json{{"system", toStd(facts.system)}, {"desktop", toStd(facts.desktop)}, {"session", toStd(facts.session)}};
  bool serviceAnswers = false;
  if (ports.notificationServiceAnswers) serviceAnswers = co_await ports.notificationServiceAnswers();
  bool notificationsGranted = false;
  if (ports.permissionStatuses) {
    const PermissionStatuses statuses = co_await ports.permissionStatuses();
    // A status that is not listed counts as not granted.
    const auto it = statuses.find(QStringLiteral("notification"));
    notificationsGranted = it != statuses.end() && PermissionService::isGrantedStatus(it->second);
  }
  Json map = Json::object();
  map["deviceInfo"] = device;
  map["notificationServiceAnswers"] = serviceAnswers;
  map["notificationsGranted"] = notificationsGranted;
  map["sseConnected"] = ports.sseConnected ? ports.sseConnected() : false;
  const RealtimeState realtime = ports.realtime ? ports.realtime() : RealtimeState{};
  map["realtime"] = Json{
      {"connected", realtime.connected}, {"connecting", realtime.connecting}, {"transport", toStd(realtime.transport)}};
  std::optional<Json> last = ports.lastPush ? ports.lastPush() : std::nullopt;
  // Anything but an object becomes null, so sections meets either a usable push or none.
  map["lastPush"] = last && last->is_object() ? *last : Json(nullptr);
  map["forceSseForeground"] = ports.forceSseForeground ? ports.forceSseForeground() : false;
  // Both keys exist from the start and at most one gets filled. If the port is unset or the answer
  // is not an object, both stay null.
  map["backend"] = nullptr;
  map["backendError"] = nullptr;
  if (ports.fetchBackend) {
    // Caught here so that a server out of reach costs only its own section; the local facts are
    // still shown.
    try {
      Json backend = co_await ports.fetchBackend();
      if (backend.is_object()) map["backend"] = std::move(backend);
    } catch (...) {
      map["backendError"] = toStd(exceptionString(std::current_exception(), QStringLiteral("error")));
    }
  }
  co_return map;
}

// Gives four sections in a fixed order: device, permissions and channels, backend, last push.
// Values that are missing turn into dashes, zero or a negative status, so an incomplete map still
// yields the full layout.
std::vector<NotificationDiagnosticsController::Section> NotificationDiagnosticsController::sections(const Json& d) {
  std::vector<Section> out;
  // The key is tested before it is read, since reading a missing key of a const JSON object is
  // undefined.
  const Json device = d.is_object() && d.contains("deviceInfo") ? d["deviceInfo"] : Json::object();
  Section deviceSection{diagnosticsTr("diag_device"), {}, std::nullopt, Tone::plain};
  deviceSection.rows.push_back(
      {QStringLiteral("Система"), textOf(device, "system").value_or(kNotificationDiagnosticsDash)});
  QString desktop = textOf(device, "desktop").value_or(kNotificationDiagnosticsDash);
  // The session is added in brackets, as in "GNOME (wayland)"; without one the brackets are left
  // out too.
  if (const std::optional<QString> session = textOf(device, "session"))
    desktop += QStringLiteral(" (") + *session + QLatin1Char(')');
  deviceSection.rows.push_back({QStringLiteral("Рабочий стол"), desktop});
  deviceSection.rows.push_back(
      mapread::isTrue(d, "notificationServiceAnswers")
          ? Row{QStringLiteral("Служба уведомлений"), QStringLiteral("Отвечает"), Tone::green}
          : Row{QStringLiteral("Служба уведомлений"), QStringLiteral("Не отвечает"), Tone::orange});
  out.push_back(std::move(deviceSection));

  Section channels{diagnosticsTr("diag_permissions_channels"), {}, std::nullopt, Tone::plain};
  channels.rows.push_back(mapread::isTrue(d, "notificationsGranted")
                              ? Row{diagnosticsTr("diag_notifications"), diagnosticsTr("status_allowed"), Tone::green}
                              : Row{diagnosticsTr("diag_notifications"), diagnosticsTr("status_denied"), Tone::red});
  channels.rows.push_back(mapread::isTrue(d, "sseConnected")
                              ? Row{diagnosticsTr("diag_sse_connection"), diagnosticsTr("status_active"), Tone::green}
                              : Row{diagnosticsTr("diag_sse_connection"), diagnosticsTr("status_no"), Tone::orange});
  const Json realtime = mapread::present(d, "realtime") ? d["realtime"] : Json::object();
  const QString transport = textOf(realtime, "transport").value_or(QString());
  // The separator belongs to the transport: "QUIC" gives "QUIC, подключён", an empty transport
  // just "подключён".
  const QString over = transport.isEmpty() ? QString() : transport + QStringLiteral(", ");
  // Connected is tested first and wins if both flags are set.
  channels.rows.push_back(
      mapread::isTrue(realtime, "connected")
          ? Row{QStringLiteral("Канал реального времени"), over + QStringLiteral("подключён"), Tone::green}
      : mapread::isTrue(realtime, "connecting")
          ? Row{QStringLiteral("Канал реального времени"), over + QStringLiteral("подключается"), Tone::orange}
          : Row{QStringLiteral("Канал реального времени"), diagnosticsTr("status_no"), Tone::orange});
  out.push_back(std::move(channels));

  Section backend{QStringLiteral("Backend"), {}, std::nullopt, Tone::plain};
  // An error replaces the rows altogether, so no count is shown that could pass for the server's
  // answer.
  if (const std::optional<QString> error = textOf(d, "backendError")) {
    backend.note = *error;
    backend.noteTone = Tone::error;
  } else {
    // Each level falls back to an empty object, so an answer without "sse" or "fcm", or no answer
    // at all, leads to a dash and a count of 0.
    const Json server = mapread::present(d, "backend") ? d["backend"] : Json::object();
    const Json sse = mapread::present(server, "sse") ? server["sse"] : Json::object();
    const Json fcm = mapread::present(server, "fcm") ? server["fcm"] : Json::object();
    backend.rows.push_back(
        {diagnosticsTr("diag_sse_connections"), textOf(sse, "connections").value_or(kNotificationDiagnosticsDash)});
    const Json* devices = mapread::present(fcm, "devices");
    const size_t deviceCount = devices && devices->is_array() ? devices->size() : 0;
    backend.rows.push_back({diagnosticsTr("diag_devices_count"), QString::number(deviceCount)});
    // Lists three devices at most, while the row above gives the full count: seven devices show
    // "7" and three rows.
    for (size_t i = 0; i < std::min<size_t>(3, deviceCount); ++i) {
      const Json& entry = (*devices)[i];
      // Falls from the name to the id to a fixed word. Since textOf drops empty texts, an empty
      // name moves on as well.
      const QString name =
          textOf(entry, "deviceName").value_or(textOf(entry, "deviceId").value_or(QStringLiteral("Device")));
      backend.rows.push_back(
          {name, tamrix::tr(QStringLiteral("seen_at_named"),
                            {{QStringLiteral("time"), formatTimestamp(textOf(entry, "lastSeenAt"))}})});
    }
  }
  out.push_back(std::move(backend));

  Section last{diagnosticsTr("diag_last_push"), {}, std::nullopt, Tone::plain};
  const Json* push = mapread::present(d, "lastPush");
  if (!push || !push->is_object()) {
    last.note = diagnosticsTr("diag_no_data");
  } else {
    last.rows.push_back({diagnosticsTr("diag_time"), formatTimestamp(textOf(*push, "ts"))});
    last.rows.push_back({diagnosticsTr("diag_source"), textOf(*push, "source").value_or(kNotificationDiagnosticsDash)});
    last.rows.push_back({diagnosticsTr("diag_type"), textOf(*push, "type").value_or(kNotificationDiagnosticsDash)});
  }
  out.push_back(std::move(last));
  return out;
}

QString NotificationDiagnosticsController::formatTimestamp(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return kNotificationDiagnosticsDash;
  QDateTime at = QDateTime::fromString(*text, Qt::ISODateWithMs);
  if (!at.isValid()) at = QDateTime::fromString(*text, Qt::ISODate);
  if (!at.isValid()) return *text;
  // The conversion matters for times given in UTC: "2025-03-07T09:05:00Z" shows as 12:05 on a
  // machine at UTC+3.
  return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

Json NotificationDiagnosticsController::testPushBody() {
  return Json{{"type", "chat_message"},
              {"title", "Tamrix test"},
              {"body", toStd(tamrix::tr(QStringLiteral("push_delivery_check")))}};
}

void NotificationDiagnosticsController::sendTestPush() {
  if (_sending) return;
  // Raised before the coroutine starts, so a second tap during the request is turned away above.
  // The earlier result is cleared with it and does not stand beside the running request.
  _sending = true;
  _result.reset();
  Q_EMIT changed();
  _runSend(QPointer<NotificationDiagnosticsController>(this));
}

QCoro::Task<void> NotificationDiagnosticsController::_runSend(QPointer<NotificationDiagnosticsController> self) {
  std::optional<QString> failure;
  try {
    // An unset port is turned into an exception, so it ends in the same result line as a failed
    // request.
    if (!self->_ports.sendTest) throw AppException(QStringLiteral("Сервер недоступен"));
    auto send = self->_ports.sendTest(testPushBody());
    co_await send;
  } catch (...) {
    // Catching everything ensures the flag is lowered below; if an exception escaped, _sending
    // would stay true and block further test pushes.
    failure = exceptionString(std::current_exception(), QStringLiteral("error"));
  }
  if (!self) co_return;
  // The leading mark is more than decoration: isSuccessLine tells success from failure by it.
  self->_result = failure ? QStringLiteral("❌ ") +
                                tamrix::tr(QStringLiteral("send_error_named"), {{QStringLiteral("error"), *failure}})
                          : QStringLiteral("✅ ") + diagnosticsTr("test_push_sent");
  self->_sending = false;
  Q_EMIT self->changed();
}

void NotificationDiagnosticsController::setReliabilityMode(bool on) {
  _runSwitch(QPointer<NotificationDiagnosticsController>(this), on);
}

QCoro::Task<void> NotificationDiagnosticsController::_runSwitch(QPointer<NotificationDiagnosticsController> self,
                                                                bool on) {
  // A store that fails is logged, and the reload below follows all the same, so the switch shows
  // what the forceSseForeground port reports and not what was tapped.
  if (self->_ports.setForceSseForeground) {
    try {
      auto store = self->_ports.setForceSseForeground(on);
      co_await store;
    } catch (const std::exception& e) {
      AppLogger::instance().w(QStringLiteral("⚠️ force_sse_foreground_v1 не сохранён: ") +
                              QString::fromUtf8(e.what()));
    }
  }
  if (self) self->refresh();
}

void NotificationDiagnosticsController::openSettings() {
  // Nothing waits for the returned task, so its outcome is not reported here.
  if (_ports.openSettings) _ports.openSettings();
}

}  // namespace tamrix
