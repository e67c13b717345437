#pragma once

#include "features/calls/controllers/call_screen_port.h"
#include "navigation/navigation_context.h"

#include <QPointer>

#include <functional>

namespace tamrix {

class ApiService;
class CallAudioManager;
class CallService;
class ContactsService;
class WebRTCService;

// What the active-call view reaches besides the call service; any may be absent.
struct CallScreenPortSources {
  ApiService* api = nullptr;
  ContactsService* contacts = nullptr;
  CallAudioManager* audio = nullptr;
  // The textures its renderer paints the call's WebRTC video into.
  const WebRTCService* webrtc = nullptr;
};

// The call screen's port over the window's call service. It keeps the call screen's visibility
// generation: each screen that shows itself takes a new one, and only the newest may hide it.
class CallServiceScreenPort final : public CallScreenPort {
  Q_OBJECT
public:
  using Sources = CallScreenPortSources;

  // `navigation`: the window's router and size, for the way back from a minimised call.
  CallServiceScreenPort(CallService& calls, std::function<NavigationContext()> navigation, Sources sources = {},
                        QObject* parent = nullptr);

  CallScreenCallState callState() const override;
  void startCallFromChat(int64_t chatId, const QString& title, const Json& members, bool withVideo,
                         const QString& chatType) override;
  QCoro::Task<void> hangup() override;
  int setCallScreenVisible(bool visible) override;
  bool clearCallScreenVisibleIfGeneration(int generation) override;
  bool isCallScreenVisible() const override;
  QString minimizeToApp() override;

  CallScreenMedia media() const override;
  QCoro::Task<void> cancelCall() override;
  QCoro::Task<void> hangupCall() override;
  bool isHost() const override;
  QString consumeReturnLocation() override;
  QCoro::Task<void> toggleAudio() override;
  QCoro::Task<void> toggleVideo() override;
  QCoro::Task<bool> enableVideoInCall() override;
  QCoro::Task<void> switchCamera() override;
  QCoro::Task<void> setAudioRouteOption(CallAudioDevice device) override;
  QCoro::Task<void> acceptInvite(CallInvite invite, bool withVideo) override;
  QCoro::Task<void> declineInviteById(QString callId) override;
  QCoro::Task<void> inviteParticipantsToCall(std::vector<int64_t> userIds, std::vector<QString> slotIds) override;
  QCoro::Task<std::vector<int64_t>> reinviteParticipantsInCall(std::vector<int64_t> userIds) override;
  QCoro::Task<void> removeParticipantFromCall(int64_t userId) override;
  QCoro::Task<void> setPeerLocallyMuted(int64_t userId, bool muted) override;
  QCoro::Task<void> answerFallbackQuestion(bool goOnUnencrypted) override;
  std::optional<QString> takeMicRecoveryUserHint() override;
  QCoro::Task<void> sendCallFeedback(QString callId, Json body, std::chrono::milliseconds timeout) override;
  QCoro::Task<Json> loadContactsForUi(bool refreshInBackground) override;
  QCoro::Task<void> syncContactsWithServer(bool force) override;
  QString apiBaseUrl() const override;
  std::map<QString, QString> avatarHeaders(const QString& url) const override;

private:
  QPointer<CallService> _calls;
  std::function<NavigationContext()> _navigation;
  Sources _sources;
  QPointer<CallAudioManager> _audio;
  std::set<int64_t> _locallyMuted;
  int _generation = 0;
  bool _visible = false;
};

}  // namespace tamrix
