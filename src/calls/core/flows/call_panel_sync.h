#pragma once

#include "calls/core/state/call_session_state.h"
#include "calls/models/call_audio_device.h"
#include "core/json.h"
#include "services/chat/chat_api_service.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tamrix {

namespace platform {
class HostChannel;
}
class CallLog;
class CallSessionReadout;
class Clock;

// The host's floating call window on "com.tamrix.app/call_window": the call service shows it the
// first time a call has a status, sends it the whole state on every change while it is shown, and
// carries out what the user presses on it ("callPanelAction"). The payload travels as an ordered
// `Json` inside the `QVariant`, so the host reads the keys in the order they were written (a
// `QVariantMap` would sort them). The window stays marked shown for the rest of the process, so a
// later call's first payload is an update.
class CallPanelSync : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kChannel = "call_window";
  static constexpr int64_t kAcceptTransitionMs = 12'000;
  static constexpr int64_t kMetricsIntervalMs = 2'000;
  static constexpr int kBriefLines = 20;
  static constexpr std::chrono::milliseconds kRedialFetchTimeout{8'000};
  // The names a group call's window is titled with, before "и ещё N".
  static constexpr int kTitleNames = 2;

  // Runs of one serialised call control.
  struct ControlCounts {
    int success = 0;
    int dropped = 0;
    int failed = 0;
    int64_t totalLatencyMs = 0;
  };

  // What the panel's actions ask of the call; an empty one is a control this build lacks and its
  // action does nothing.
  struct Controls {
    std::function<QCoro::Task<void>(CallInvite invite, bool withVideo)> acceptInvite;
    std::function<QCoro::Task<void>(QString callId)> declineInviteById;  // tells the server
    std::function<QCoro::Task<void>()> hangup;
    std::function<QCoro::Task<void>()> cancelCall;
    std::function<QCoro::Task<void>(bool muted)> setMicrophoneMuted;
    std::function<QCoro::Task<void>()> toggleMute;
    std::function<QCoro::Task<void>(bool on)> setSpeakerphoneOn;
    std::function<QCoro::Task<void>()> toggleSpeaker;
    std::function<QCoro::Task<void>(CallAudioDevice output)> setAudioRouteOption;
    // GET of a server path with a time-out (the chat a redial reads).
    std::function<QCoro::Task<Json>(QString endpoint, std::chrono::milliseconds timeout)> get;
    std::function<void(int64_t chatId, QString title, Json members, bool withVideo, QString chatType)>
        startCallFromChat;
    // The chat service's send, which encrypts the text wherever the chat's policy asks for it.
    std::function<QCoro::Task<Json>(int64_t chatId, QString text, ChatSendOptions options)> sendMessage;
    // The per-peer call quality scores of the media side.
    std::function<QCoro::Task<std::vector<double>>()> qualityScores;
    // The camera and video, the video call screen, and the members of the call.
    std::function<QCoro::Task<void>()> toggleVideo;
    std::function<QCoro::Task<void>()> switchCamera;
    std::function<void(QString reason)> openVideoSurface;
    std::function<QCoro::Task<void>(std::vector<int64_t> userIds)> inviteParticipants;
    std::function<void()> showInviteSheet;
    // The call screen over this call (the window's encryption line opens it).
    std::function<void()> openCallScreen;
    // The chips the call screen's header shows for the call's keys and media, as
    // `{"text", "tone", "icon"}` maps; none: the window shows no encryption line.
    std::function<Json()> securityChips;
    // The name of the sound server's output the call plays to when none is chosen: empty when
    // the server has none (or none answers), none while it was not asked yet.
    std::function<std::optional<QString>()> systemOutputName;
    // Asks the sound server again (a call begins); its answer comes later.
    std::function<void()> refreshSystemOutput;
    // Whether the call screen shows the call now.
    std::function<bool()> callScreenShown;
    std::function<QCoro::Task<void>(int64_t userId)> removeParticipant;
  };

  struct Ports {
    platform::HostChannel* host = nullptr;  // none: no panel in this process
    const CallSessionState* state = nullptr;
    CallSessionReadout* readout = nullptr;
    CallLog* log = nullptr;
    Clock* clock = nullptr;
    std::function<QString()> outgoingStatusHint;
    std::function<std::map<QString, ControlCounts>()> controlCounters;
    Controls controls;
  };

  explicit CallPanelSync(Ports ports, QObject* parent = nullptr);
  ~CallPanelSync() override;

  // The controls the service does not hold itself (the microphone, the audio output, the quick
  // reply's chat) are filled in by the window's graph after the service is built.
  Controls& controls() { return _p.controls; }

  // Sends the payload of `phase` when there is a status for it.
  void sync(CallPhase phase);
  bool shown() const { return _shown; }

  // The accept of an invite marks the switch through idle so the window says "connecting".
  void markAcceptTransition(const QString& callId);
  void clearAcceptTransition(const QString& callId);

  std::optional<QString> deriveStatus(CallPhase phase);
  Json buildPayload(CallPhase phase, const QString& status);
  const QString& connectionQuality() const { return _quality; }
  const QString& diagnostics() const { return _diagnostics; }

  // Whether a status is one of a call that is over.
  static bool isOverStatus(const QString& status);
  static QString diagnosticsFromLogs(const QStringList& lines);
  static QStringList briefLogs(const QStringList& lines);
  static QString qualityText(const std::vector<double>& scores);
  Json controlsTelemetrySnapshot() const;

  // One "callPanelAction" of the host; runs to its end (tests await it).
  QCoro::Task<void> handleAction(QVariant arguments);
  QCoro::Task<void> refreshMetrics();

private:
  void _ensureListener();
  bool _acceptTransitionActive();
  // The window's title: the call's, or for a group call its participants' names.
  QString _title() const;
  // The output the call plays to, as the window names it.
  QString _deviceSource() const;
  Json _activeSpeaker() const;
  QCoro::Task<void> _redial();
  QCoro::Task<void> _sendQuickReply(QString text);
  QCoro::Task<void> _declineOrEnd(bool hangupWhenLive);

  Ports _p;
  bool _listenerInstalled = false;
  bool _readySent = false;
  bool _shown = false;
  QString _lastStatus;
  QString _quality = QStringLiteral("Качество: —");
  QString _diagnostics = QStringLiteral("Диагностика: ожидание");
  bool _metricsInFlight = false;
  std::optional<int64_t> _lastMetricsMs;
  std::optional<QString> _acceptCallId;
  std::optional<int64_t> _acceptMarkedMs;
};

}  // namespace tamrix
