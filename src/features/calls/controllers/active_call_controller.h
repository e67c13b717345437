#pragma once

#include "features/calls/controllers/active_call_controls_model.h"
#include "features/calls/controllers/active_call_layout.h"
#include "features/calls/controllers/active_call_vm.h"
#include "features/calls/controllers/call_screen_port.h"
#include "features/calls/controllers/invite_participants_selection.h"
#include "features/calls/controllers/sticky_active_speaker.h"

#include <QCoroTask>
#include <QObject>
#include <QPointF>
#include <QPointer>

#include <functional>
#include <optional>

namespace tamrix {

class Clock;

// The logic of the active-call view (no widgets): the view model it rebuilds its tiles on, the
// busy flags of every control and what each tap does, the audio route, the incoming row's accept
// and reply, the invite flow, the participant menu's actions, the picture-in-picture tile's
// state and the sticky speaker. Hang-up and decline are the frame's (`CallScreenController`),
// which owns the hang-up flag they share.
class ActiveCallController : public QObject {
  Q_OBJECT
public:
  struct Ports {
    CallScreenPort* calls = nullptr;
    // The invite sheet; none when the user closes it without a choice.
    std::function<QCoro::Task<std::optional<InviteParticipantsSelection>>()> pickParticipants;
    // The reply dialog; none when cancelled. Then the message's send through the chat.
    std::function<QCoro::Task<std::optional<QString>>()> askReply;
    std::function<QCoro::Task<void>(int64_t chatId, QString text)> sendMessage;
    std::function<void(int64_t chatId, QString title, QString type)> openChat;
    // The frame's hang-up, hang-up flag and decline.
    std::function<void()> hangup;
    std::function<bool()> hangingUp;
    std::function<QCoro::Task<void>(QString callId)> decline;
  };

  ActiveCallController(Ports ports, Clock& clock, QObject* parent = nullptr);

  const ActiveCallVm& vm() const { return _vm; }
  // The clock the screen's timers and animations run on.
  Clock& clock() const { return _clock; }
  CallScreenPort* port() const { return _calls; }
  const CallScreenMedia& media() const { return _media; }
  CallScreenCallState call() const;

  // Busy flags.
  bool isTogglingAudio() const { return _isTogglingAudio; }
  bool isTogglingVideo() const { return _isTogglingVideo; }
  bool isSwitchingCamera() const { return _isSwitchingCamera; }
  bool isChangingAudioRoute() const { return _isChangingAudioRoute; }
  bool isInvitingParticipants() const { return _isInvitingParticipants; }

  // The incoming row replaces the active one while an invite rings.
  bool showsIncomingRow() const;
  std::vector<ActiveCallControlsModel::Item> controls() const;
  // A tap on a control of either row.
  void activate(ActiveCallControlsModel::Kind kind);
  // The route menu's choice.
  void chooseAudioRoute(const CallAudioDevice& device);
  // Set by the view: the route control wants its menu (more than two outputs).
  std::function<void()> onOpenRouteMenu;

  QCoro::Task<void> inviteParticipants();
  // The long-press menu of a peer's avatar: only the host of a group call has one.
  struct ParticipantMenuItem {
    enum class Kind { remove, reinvite };
    Kind kind;
    QString label;
    bool destructive = false;
    bool operator==(const ParticipantMenuItem&) const = default;
  };
  std::vector<ParticipantMenuItem> participantMenuItems(CallScreenPresence presence) const;
  QCoro::Task<void> reinviteFromMenu(int64_t userId, QString name);
  QCoro::Task<void> removeFromMenu(int64_t userId, QString name);

  // Picture-in-picture.
  bool isPipHidden() const { return _pipHidden; }
  bool isPipSwapped() const { return _pipSwapped; }
  std::optional<QPointF> pipOffset() const { return _pipOffset; }
  void tapPip();
  void setPipHidden(bool hidden);
  void dragPip(const ActiveCallLayout::PipInput& input, QPointF delta);
  ActiveCallLayout::Stage stage() const { return ActiveCallLayout::stage(_media, _pipSwapped); }

  // The active-speaker layout's main participant; a tapped thumbnail takes it at once.
  int64_t activeSpeaker();
  void pinSpeaker(int64_t userId);

Q_SIGNALS:
  // The view model changed: tiles and rows rebuild.
  void vmChanged();
  // Phase, status text, running time or a busy flag changed: only the status widgets repaint.
  void statusChanged();
  // Who speaks, who is muted here or how each peer is connected changed: the avatars' rings and
  // waves follow, the tiles stay.
  void activityChanged();

private:
  void _refresh();
  void _afterFrame();
  void _toggleMic();
  void _toggleVideo();
  void _tapRoute();
  void _hint(const QString& text);
  static QCoro::Task<void> _guarded(QPointer<ActiveCallController> self, bool ActiveCallController::*flag,
                                    std::function<QCoro::Task<void>(CallScreenPort*)> action);
  static QCoro::Task<void> _setRoute(QPointer<ActiveCallController> self, CallAudioDevice device);
  static QCoro::Task<void> _accept(QPointer<ActiveCallController> self, CallInvite invite);
  static QCoro::Task<void> _reply(QPointer<ActiveCallController> self, CallInvite invite);

  Ports _ports;
  QPointer<CallScreenPort> _calls;
  Clock& _clock;
  CallScreenMedia _media;
  CallScreenCallState _call;
  ActiveCallVm _vm;
  bool _isTogglingAudio = false;
  bool _isTogglingVideo = false;
  bool _isSwitchingCamera = false;
  bool _isChangingAudioRoute = false;
  bool _isInvitingParticipants = false;
  bool _pipHidden = false;
  bool _pipSwapped = false;
  bool _swapCheckQueued = false;
  std::optional<QPointF> _pipOffset;
  StickyActiveSpeaker _sticky;
};

}  // namespace tamrix
