#pragma once

#include "calls/call_log_tally.h"
#include "calls/core/call_core_fixture.h"
#include "calls/core/call_service.h"
#include "calls/core/flows/call_hangup_flow.h"
#include "calls/core/flows/call_start_flow.h"
#include "calls/core/state/pending_hangup_queue.h"
#include "calls/signaling/call_signaling_service.h"
#include "config/quic_routing_config.h"
#include "logging/remote_logger_service.h"
#include "platform/host_channel.h"
#include "services/host/permission_service.h"
#include "support/fake_host.h"

#include <memory>
#include <utility>
#include <vector>

namespace tamrix::testing {

// Anna's call service over the loopback call server on both hosts, capturing from GStreamer test
// sources, asking the scriptable host for permissions; Boris is the account she calls.
class CallPlacingFixture : public CallCoreFixture {
protected:
  void SetUp() override {
    CallCoreFixture::SetUp();
    ApiConfig::setPinnedToBaseUrl(true);
    anna = &addParty(0);
    boris = &addParty(1);
    host.answer("macos_permissions", "requestMediaPermissions", QVariantMap{{"microphone", "granted"}});
    for (const char* method : {"callPanelReady", "showCallWindow", "updateCallWindow"})
      host.answer("call_window", method, QVariant());
    permissions = std::make_unique<PermissionService>(hostChannel, *anna->prefs, clock);
    build();
  }
  void TearDown() override {
    calls.reset();
    channel.reset();
    CallCoreFixture::TearDown();
  }

  // A service over Anna's preferences, as after a restart of the program.
  void build() {
    calls.reset();
    channel = std::make_unique<CallSignalingService>(*anna->api, channelClock);
    CallParty* p = anna;
    ApiService* api = p->api.get();
    CallMediaPorts media;
    media.applyTones = [this](CallPhase, CallPhase to) {
      tones.emplace_back(to, calls ? calls->state().phase : CallPhase::idle);
    };
    calls = std::make_unique<CallService>(
        CallService::Collaborators{*p->api,
                                   *p->deviceIds,
                                   probe,
                                   clock,
                                   *channel,
                                   nullptr,
                                   &remoteLogger(),
                                   CallJoinFlow::Account{[p] { return std::optional<int64_t>(p->userId); },
                                                         [p] { return std::optional<QString>(p->slot); }},
                                   [api] { return api->token(); },
                                   media,
                                   CallSignalingSender::Transport{},
                                   {},
                                   {},
                                   p->prefs.get(),
                                   {},
                                   CallMediaAccess::webRtcPorts(webrtc, *permissions, nullptr),
                                   &hostChannel});
    written = std::make_unique<CallLogTally>(calls->log());
  }

  static Json member(const CallParty& party, const QString& avatar = {}) {
    Json m{{"user_id", party.userId}, {"slot_id", toStd(party.slot)}, {"display_name", "x"}};
    if (!avatar.isEmpty()) m["avatar_url"] = toStd(avatar);
    return m;
  }
  int64_t directChat() { return chats.createChat(anna->slot, {boris->slot}, QStringLiteral("direct")); }
  // Anna calls Boris and the start runs to its end.
  QString placeCall(int64_t chatId) {
    runTask(calls->starts().startCallFromChat(chatId, QStringLiteral("T"), Json::array({member(*anna), member(*boris)}),
                                              false, QStringLiteral("direct")));
    return calls->state().currentCallId();
  }
  std::vector<Json> bodiesOf(FakeService& on, const QString& path) const {
    std::vector<Json> bodies;
    for (const auto& request : on.requestsTo(path)) bodies.push_back(request.json().value_or(Json()));
    return bodies;
  }
  // Counted as written: a call that connects writes more lines than its log keeps.
  bool logged(const QString& part) const { return written->has(part); }

  CallParty* anna = nullptr;
  CallParty* boris = nullptr;
  ManualClock channelClock;
  platform::HostChannel hostChannel;
  FakeHost host{hostChannel, clock};
  std::unique_ptr<PermissionService> permissions;
  // The GStreamer test sources every party of these calls captures from.
  static CallMediaSources testSources() {
    return CallMediaSources{QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.2"),
                            QStringLiteral("videotestsrc is-live=true"), QStringLiteral("fakesink sync=false")};
  }
  WebRTCService webrtc{testSources(), clock, remoteLogger()};
  std::unique_ptr<CallSignalingService> channel;
  std::unique_ptr<CallService> calls;
  std::unique_ptr<CallLogTally> written;  // after `calls`: it goes first
  // Each tone change with the phase the call was in when it came.
  std::vector<std::pair<CallPhase, CallPhase>> tones;
};

}  // namespace tamrix::testing
