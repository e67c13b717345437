#pragma once

#include "calls/qos/call_qos_policy.h"
#include "calls/qos/call_startup_mode.h"
#include "core/json.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class Clock;
class ClockTimer;

// The first 12 seconds of a call: while the window runs, adaptive policy changes wait in its
// deferred slot and the ICE configuration may lean on relays. It holds the call's start-up mode,
// the ten first-value start-up metrics and the request id the quality report names.
class CallStartupWindow : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kWindow{12000};
  static constexpr std::array<const char*, 10> kMetricKinds{
      "first_rtp",         "first_audio",     "remote_track_added",  "first_inbound_rtp",      "first_non_zero_audio",
      "playout_started",   "audio_route_nudge", "ice_restart_started", "ice_restart_offer_sent", "connected_media"};

  // What the mode is computed from, and where the window writes.
  struct Ports {
    std::function<bool()> vpnPresent;
    std::function<bool()> directCall;
    std::function<QString()> networkType;
    std::function<bool()> forceRelay;  // the applied policy's
    std::function<bool()> withVideo;
    // The signaling token's retry streak, its grace deadline and the call token's issue time and
    // lifetime begin afresh with a window (and at its reset).
    std::function<void()> resetTokenState;
    std::function<void(const QString& line)> log;
    // `CALL_STARTUP_METRIC` with the call id for logs, the phase and the route hint.
    std::function<void(const QString& kind, int64_t elapsedMs)> reportMetric;
    // The probe's start and the entry into connecting, the references of the elapsed time.
    std::function<std::optional<QDateTime>()> probeStartedAt;
    std::function<std::optional<QDateTime>()> connectingSince;
  };

  CallStartupWindow(Clock& clock, Ports ports, QObject* parent = nullptr);

  void startStartupWindow(const QString& entry);
  // The call's teardown: everything of the window goes, the mode returns to "standard".
  void stopStartupWindow();
  bool isStartupWindowActive() const;
  void refreshStartupMode(const QString& reason);
  const CallStartupModeSnapshot& startupMode() const { return _mode; }

  void markStartupMetric(int64_t elapsedMs, const QString& kind);
  std::optional<int64_t> metric(const QString& kind) const;
  int64_t startupElapsedMsNow(std::optional<QDateTime> at = std::nullopt) const;

  const std::optional<QDateTime>& startedAt() const { return _startedAt; }
  const std::optional<QDateTime>& endsAt() const { return _endsAt; }
  const std::optional<QString>& requestId() const { return _requestId; }

  // The policy frozen while the window runs, with its source; a later one replaces it.
  void deferPolicy(const CallQosPolicy& policy, const QString& source);
  struct Deferred {
    CallQosPolicy policy;
    QString source;
  };
  // Takes the deferred policy out of the slot.
  std::optional<Deferred> takeDeferred();
  bool hasDeferred() const { return _deferred.has_value(); }

Q_SIGNALS:
  // The 12 s are over; the owner applies what waited.
  void completed();

private:
  static int _kindIndex(const QString& kind);
  void _clearMetrics();
  void _onTimeout();

  Clock& _clock;
  Ports _p;
  CallStartupModeSnapshot _mode;
  std::optional<QDateTime> _startedAt;
  std::optional<QDateTime> _endsAt;
  std::optional<QString> _requestId;
  ClockTimer* _timer = nullptr;
  std::array<std::optional<int64_t>, kMetricKinds.size()> _metrics{};
  std::optional<Deferred> _deferred;
};

}  // namespace tamrix
