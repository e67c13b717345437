#pragma once

#include "core/json.h"
#include "services/host/permission_service.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

// The notification diagnostics sheet's state: one load of what the client knows of its
// notification channels (the server's view included), a test push and the reliability switch.
// Closing the sheet drops the controller; a load or push still running then changes nothing.
class NotificationDiagnosticsController : public QObject {
  Q_OBJECT
public:
  struct SystemFacts {
    QString system;   // "Debian GNU/Linux 12 (bookworm)"
    QString desktop;  // "GNOME", empty when the session names none
    QString session;  // "wayland", "x11", empty when unknown
  };
  struct RealtimeState {
    bool connected = false;
    bool connecting = false;
    QString transport;  // "QUIC", "WebSocket", empty before a first connection
  };
  // This process's system and desktop, as the environment and the system tell them.
  static SystemFacts thisSystem();

  struct Ports {
    // GET "/notifications/diagnostics"; throws the REST client's failure.
    std::function<QCoro::Task<Json>()> fetchBackend;
    // POST "/notifications/test" with the body; throws on failure.
    std::function<QCoro::Task<void>(Json body)> sendTest;
    std::function<std::optional<Json>()> lastPush;
    std::function<bool()> forceSseForeground;
    std::function<QCoro::Task<void>(bool)> setForceSseForeground;
    // The audited statuses; the notifications row reads "notification" of them.
    std::function<QCoro::Task<PermissionStatuses>()> permissionStatuses;
    std::function<QCoro::Task<void>()> openSettings;
    // This machine: its system, its desktop and session, and whether a notification service
    // answers on the session bus.
    std::function<SystemFacts()> system;
    std::function<QCoro::Task<bool>()> notificationServiceAnswers;
    // The event stream's and the realtime channel's connection state as they stand.
    std::function<bool()> sseConnected;
    std::function<RealtimeState()> realtime;
  };

  enum class Phase { loading, failed, shown };
  enum class Tone { plain, green, orange, red, error };

  struct Row {
    QString label;
    QString value;
    Tone tone = Tone::plain;
    bool operator==(const Row&) const = default;
  };
  struct Section {
    QString title;
    std::vector<Row> rows;
    // The backend's failure text, or "Данных нет" for no last push: shown instead of rows.
    std::optional<QString> note;
    Tone noteTone = Tone::plain;
    bool operator==(const Section&) const = default;
  };

  explicit NotificationDiagnosticsController(Ports ports, QObject* parent = nullptr);

  Phase phase() const { return _phase; }
  const Json& data() const { return _data; }
  bool sending() const { return _sending; }
  const std::optional<QString>& result() const { return _result; }

  // Clears the result line and loads again.
  void refresh();
  // One request at a time; a tap while one runs does nothing.
  void sendTestPush();
  // Stores the switch and loads again.
  void setReliabilityMode(bool on);
  void openSettings();

  // The diagnostics map; fails when a step other than the server's view fails.
  static QCoro::Task<Json> load(Ports ports);
  static std::vector<Section> sections(const Json& data);
  // "2025-03-07 09:05" in local time; "—" for none; a text that is no date-time stays as it is.
  static QString formatTimestamp(const std::optional<QString>& text);
  static Json testPushBody();
  static bool isSuccessLine(const QString& line) { return line.startsWith(QStringLiteral("✅")); }

Q_SIGNALS:
  void changed();

private:
  static QCoro::Task<void> _runLoad(QPointer<NotificationDiagnosticsController> self, uint64_t generation);
  static QCoro::Task<void> _runSend(QPointer<NotificationDiagnosticsController> self);
  static QCoro::Task<void> _runSwitch(QPointer<NotificationDiagnosticsController> self, bool on);

  Ports _ports;
  Phase _phase = Phase::loading;
  Json _data = nullptr;
  bool _sending = false;
  std::optional<QString> _result;
  uint64_t _generation = 0;
};

}  // namespace tamrix
