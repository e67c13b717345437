#pragma once

#include "calls/core/call_placing_fixture.h"
#include "calls/core/call_service_activity.h"
#include "calls/core/flows/call_accept_flow.h"
#include "calls/core/flows/call_incoming_flow.h"
#include "calls/core/flows/call_incoming_poller.h"
#include "calls/core/flows/call_signaling_dispatcher.h"
#include "calls/core/flows/call_status_poller.h"

#include <memory>
#include <vector>

namespace tamrix::testing {

// Anna's call service (the caller) and Boris's (the callee) on the loopback call server, each
// with its own signaling channel and the same test clock. Boris's active account is what
// `borisUser` and `borisSlot` say, so a test can make an invite's account switch land well or
// badly; his microphone probes are counted.
class CallIncomingFixture : public CallPlacingFixture {
protected:
  void SetUp() override {
    CallPlacingFixture::SetUp();
    borisUser = boris->userId;
    borisSlot = boris->slot;
    borisPermissions = std::make_unique<PermissionService>(hostChannel, *boris->prefs, clock);
    buildBoris();
  }
  void TearDown() override {
    borisCalls.reset();
    borisChannel.reset();
    CallPlacingFixture::TearDown();
  }

  void buildBoris() {
    borisCalls.reset();
    borisChannel = std::make_unique<CallSignalingService>(*boris->api, channelClock);
    ApiService* api = boris->api.get();
    CallMediaAccess::Ports media = CallMediaAccess::webRtcPorts(borisWebrtc, *borisPermissions, nullptr);
    auto open = media.openCapture;
    media.openCapture = [this, open](bool audio, bool video) {
      ++microphoneProbes;
      open(audio, video);
    };
    CallService::Collaborators c{*boris->api,
                                 *boris->deviceIds,
                                 probe,
                                 clock,
                                 *borisChannel,
                                 nullptr,
                                 &remoteLogger(),
                                 CallJoinFlow::Account{[this] { return borisUser; }, [this] { return borisSlot; }},
                                 [api] { return api->token(); },
                                 borisMedia,
                                 CallSignalingSender::Transport{},
                                 {},
                                 {},
                                 boris->prefs.get(),
                                 {},
                                 std::move(media),
                                 borisHost};
    c.cachedChat = [this](int64_t chatId) -> QCoro::Task<std::optional<Json>> {
      const auto it = borisChatList.find(chatId);
      co_return it == borisChatList.end() ? std::nullopt : std::optional<Json>(it->second);
    };
    c.switchToAccount = [this](QString slot) -> QCoro::Task<bool> {
      ++switches;
      switchedTo = slot;
      if (switchLandsOn) {
        borisSlot = switchLandsOn->first;
        borisUser = switchLandsOn->second;
      }
      if (onSwitch) onSwitch();
      auto copied = switchSucceeds;
      co_return copied;
    };
    borisCalls = std::make_unique<CallService>(std::move(c));
    borisWritten = std::make_unique<CallLogTally>(borisCalls->log());
    QObject::connect(borisCalls.get(), &CallService::statusChanged, [this](const CallStatusUi& status) {
      if (borisPhases.empty() || borisPhases.back() != status.phase) borisPhases.push_back(status.phase);
    });
    // The poll each service makes as it starts.
    clock.advance(std::chrono::milliseconds(0));
  }
  // Boris's poll in flight has answered and scheduled the next.
  ::testing::AssertionResult pollSettled() {
    if (waitUntil([&] {
          const CallIncomingPoller& poll = borisCalls->incomingPoll();
          return !poll.checking() && poll.nextPollAtMs() && *poll.nextPollAtMs() > clock.monotonicMs();
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "Boris's incoming poll did not settle";
  }

  // An invite of Anna's as the event payload names it.
  CallInvite inviteOf(const QString& callId, int64_t chatId, Json extra = Json::object()) {
    Json payload{{"call_id", toStd(callId)},  {"chat_id", chatId},
                 {"caller_id", anna->userId}, {"caller_slot_id", toStd(anna->slot)},
                 {"caller_name", "Anna"},     {"call_type", "direct"},
                 {"owner_host", "127.0.0.1"}};
    for (const auto& [key, value] : extra.items()) payload[key] = value;
    return *parseCallInvitePayload(payload, QString(), clock.nowUtc());
  }
  // Anna starts a direct call to Boris on the server; the invite Boris would get.
  std::pair<QString, CallInvite> annaCallsBoris(int64_t chatId, Json extra = Json::object()) {
    const QString id = callsHere.startCall(anna->slot, chatId);
    return {id, inviteOf(id, chatId, std::move(extra))};
  }
  // Counted as written, as `logged` is.
  bool borisLogged(const QString& part) const { return borisWritten->has(part); }
  const CallSessionState& bs() const { return borisCalls->state(); }
  int requestsTo(const QString& path) const { return static_cast<int>(service.requestsTo(path).size()); }

  std::optional<int64_t> borisUser;
  std::optional<QString> borisSlot;
  std::optional<std::pair<QString, int64_t>> switchLandsOn;
  bool switchSucceeds = true;
  std::function<void()> onSwitch;  // what else the switch changes (the REST client's token)
  int switches = 0;
  QString switchedTo;
  int microphoneProbes = 0;
  std::vector<CallPhase> borisPhases;
  std::map<int64_t, Json> borisChatList;       // the chats Boris's chat list has stored, by id
  platform::HostChannel* borisHost = nullptr;  // Boris's floating call window; none: no window
  CallMediaPorts borisMedia;                   // what Boris's call releases its devices through
  std::unique_ptr<PermissionService> borisPermissions;
  WebRTCService borisWebrtc{testSources(), clock, remoteLogger()};
  std::unique_ptr<CallSignalingService> borisChannel;
  std::unique_ptr<CallService> borisCalls;
  std::unique_ptr<CallLogTally> borisWritten;  // after `borisCalls`: it goes first
};

}  // namespace tamrix::testing
