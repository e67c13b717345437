/*
 * Plays the call service towards the call screen: a test sets the state and media, and the
 * screen's requests end up in public counters and lists. Most in-call actions run through one
 * coroutine, _act, which counts the action by name, waits if the name is held, and then throws if
 * a failure is set for it. Arguments worth checking are recorded before that step, so they are
 * there even when the action is held or fails. Starting a call, hangup() and the visibility calls
 * bypass it.
 */
#pragma once

#include "core/errors/app_exception.h"
#include "features/calls/controllers/call_screen_port.h"

#include <QCoroSignal>
#include <QString>

#include <map>
#include <vector>

namespace tamrix::testing {

// The call screen's port over a call the test sets, recording what the screen asks: the calls
// it starts, its hang-ups and its visibility, with the generations the call service keeps.
class RecordingCallScreenPort final : public CallScreenPort {
  Q_OBJECT
public:
  struct InviteRequest {
    std::vector<int64_t> userIds;
    std::vector<QString> slotIds;
  };
  struct Start {
    int64_t chatId = 0;
    QString title;
    Json members;
    bool withVideo = false;
    QString chatType;
  };

  CallScreenCallState state;
  std::vector<Start> starts;
  int hangups = 0;
  int generation = 0;
  bool visible = false;
  std::vector<int> clears;  // the generations the screens asked to clear
  QString minimizeTarget = QStringLiteral("/?tab=0");
  int minimizes = 0;

  // The call changes as the service would tell it.
  void set(CallScreenCallState next) {
    state = std::move(next);
    Q_EMIT changed();
  }

  CallScreenCallState callState() const override { return state; }
  void startCallFromChat(int64_t chatId, const QString& title, const Json& members, bool withVideo,
                         const QString& chatType) override {
    starts.push_back({chatId, title, members, withVideo, chatType});
  }
  QCoro::Task<void> hangup() override {
    // Counted apart from hangupCall(), which goes through _act. Entries in `held` or `failures`
    // therefore have no effect on this one.
    ++hangups;
    co_return;
  }
  int setCallScreenVisible(bool shown) override {
    visible = shown;
    // Hiding takes a new generation just as showing does, so any earlier number becomes stale.
    return ++generation;
  }
  bool clearCallScreenVisibleIfGeneration(int asked) override {
    clears.push_back(asked);
    // A screen may clear only what it set last. If one screen got 1 and a second then got 2, a
    // late clear with 1 is recorded but leaves the flag alone, while a clear with 2 hides.
    if (asked != generation) return false;
    visible = false;
    return true;
  }
  bool isCallScreenVisible() const override { return visible; }
  QString minimizeToApp() override {
    ++minimizes;
    return minimizeTarget;
  }

  // The active-call side: what the view shows, each action counted by name, and the actions a
  // test makes fail (their error text) or hold until `release()`.
  CallScreenMedia mediaState;
  bool host = false;
  QString returnLocation = QStringLiteral("/?tab=0");
  std::map<QString, int> calls;
  std::map<QString, QString> failures;
  std::set<QString> held;
  std::vector<std::pair<QString, Json>> feedback;
  std::vector<InviteRequest> invites;
  std::vector<int64_t> reinvited = {};
  std::vector<bool> fallbackAnswers;
  std::vector<Json> contactPages;  // each load takes the next page, the last one repeats
  int contactLoads = 0;
  int contactSyncs = 0;
  QString apiBase = QStringLiteral("https://api.example.test");

  void setMedia(CallScreenMedia next) {
    mediaState = std::move(next);
    Q_EMIT changed();
  }
  // Lets every held action go on.
  void release() { Q_EMIT released(); }
  int count(const QString& name) const {
    const auto it = calls.find(name);
    return it == calls.end() ? 0 : it->second;
  }

  CallScreenMedia media() const override { return mediaState; }
  bool isHost() const override { return host; }
  QString consumeReturnLocation() override {
    ++calls[QStringLiteral("consumeReturnLocation")];
    // The location is handed out once; a second call gets the default "/?tab=0" unless the test
    // sets it again.
    return std::exchange(returnLocation, QStringLiteral("/?tab=0"));
  }
  QCoro::Task<void> cancelCall() override { return _act(QStringLiteral("cancelCall")); }
  QCoro::Task<void> hangupCall() override { return _act(QStringLiteral("hangupCall")); }
  QCoro::Task<void> toggleAudio() override { return _act(QStringLiteral("toggleAudio")); }
  QCoro::Task<void> toggleVideo() override { return _act(QStringLiteral("toggleVideo")); }
  QCoro::Task<bool> enableVideoInCall() override {
    auto acting = _act(QStringLiteral("enableVideoInCall"));
    // A failure set for this action is rethrown here, so true is returned only when the action
    // went through.
    co_await acting;
    co_return true;
  }
  QCoro::Task<void> switchCamera() override { return _act(QStringLiteral("switchCamera")); }
  QCoro::Task<void> setAudioRouteOption(CallAudioDevice device) override {
    routes.push_back(device.id);
    return _act(QStringLiteral("setAudioRouteOption"));
  }
  QCoro::Task<void> acceptInvite(CallInvite, bool) override { return _act(QStringLiteral("acceptInvite")); }
  QCoro::Task<void> declineInviteById(QString) override { return _act(QStringLiteral("declineInviteById")); }
  QCoro::Task<void> inviteParticipantsToCall(std::vector<int64_t> userIds, std::vector<QString> slotIds) override {
    invites.push_back({std::move(userIds), std::move(slotIds)});
    return _act(QStringLiteral("inviteParticipantsToCall"));
  }
  QCoro::Task<std::vector<int64_t>> reinviteParticipantsInCall(std::vector<int64_t>) override {
    auto acting = _act(QStringLiteral("reinviteParticipantsInCall"));
    co_await acting;
    std::vector<int64_t> out = reinvited;
    co_return out;
  }
  QCoro::Task<void> removeParticipantFromCall(int64_t) override {
    return _act(QStringLiteral("removeParticipantFromCall"));
  }
  QCoro::Task<void> setPeerLocallyMuted(int64_t userId, bool muted) override {
    // The set changes before the action runs, so it stays changed if the action fails, and
    // changed() is not emitted for it.
    if (muted)
      mediaState.locallyMuted.insert(userId);
    else
      mediaState.locallyMuted.erase(userId);
    return _act(QStringLiteral("setPeerLocallyMuted"));
  }
  QCoro::Task<void> answerFallbackQuestion(bool goOnUnencrypted) override {
    fallbackAnswers.push_back(goOnUnencrypted);
    return _act(QStringLiteral("answerFallbackQuestion"));
  }
  QCoro::Task<void> sendCallFeedback(QString callId, Json body, std::chrono::milliseconds) override {
    feedback.emplace_back(callId, body);
    return _act(QStringLiteral("sendCallFeedback"));
  }
  QCoro::Task<Json> loadContactsForUi(bool) override {
    // The page is taken before any wait, so overlapping loads get different pages even when
    // released together. With two pages, the third load has index 2, cut to 1, and repeats the
    // last page. With none, the result is an empty array, and the check keeps size() - 1 from
    // wrapping around.
    const size_t page = size_t(contactLoads++);
    auto acting = _act(QStringLiteral("loadContactsForUi"));
    co_await acting;
    Json out = contactPages.empty() ? Json::array() : contactPages[std::min(page, contactPages.size() - 1)];
    co_return out;
  }
  QCoro::Task<void> syncContactsWithServer(bool) override {
    ++contactSyncs;
    return _act(QStringLiteral("syncContactsWithServer"));
  }
  QString apiBaseUrl() const override { return apiBase; }

  std::vector<QString> routes;

Q_SIGNALS:
  void released();

private:
  // The name is taken by value because the coroutine needs it after suspending. QCoro tasks start
  // at once, so the count rises even if the caller never awaits the task.
  QCoro::Task<void> _act(QString name) {
    ++calls[name];
    // One release() wakes the actions waiting at that moment. The name stays in `held`, so a later
    // call waits again until the test removes it or releases once more.
    if (held.count(name)) co_await qCoro(this, &RecordingCallScreenPort::released);
    // Looked up after the wait, so a test can hold an action, decide that it fails, and then
    // release it.
    const auto failure = failures.find(name);
    if (failure != failures.end()) throw AppException(failure->second);
  }
};

}  // namespace tamrix::testing
