#pragma once

#include "core/json.h"
#include "services/call_events/call_phase.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

class Clock;
class RemoteLoggerService;

enum class TonePathState { silent, ringback, inCall, reconnecting };

QString tonePathStateName(TonePathState state);

// Decides from the call's phase changes when the ringback starts and stops and when the
// connection cue plays, and reports every step as a "CALL_TONE event=<event>" remote event.
class TonePathFsm : public QObject {
  Q_OBJECT
public:
  struct Tones {
    std::function<QCoro::Task<void>()> playRingback;
    std::function<QCoro::Task<void>()> stopRingback;
    std::function<QCoro::Task<void>()> playConnectingChirp;
    // The current call id, "" without a call; it may throw.
    std::function<QString()> callId;
  };

  TonePathFsm(Tones tones, RemoteLoggerService& remote, Clock& clock, QObject* parent = nullptr);

  QCoro::Task<void> applyPhase(CallPhase from, CallPhase to);
  QCoro::Task<void> reset();
  TonePathState state() const { return _state; }

private:
  static QCoro::Task<void> _transition(QPointer<TonePathFsm> self, TonePathState next, std::optional<CallPhase> from,
                                       std::optional<CallPhase> to, std::optional<QString> reason);
  void _emit(const QString& event, Json fields, const QString& level = QStringLiteral("i"));
  Json _safeCallId() const;

  Tones _tones;
  RemoteLoggerService& _remote;
  Clock& _clock;
  TonePathState _state = TonePathState::silent;
  std::optional<int64_t> _ringbackStartedAt;
};

}  // namespace tamrix
