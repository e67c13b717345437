#pragma once

#include "calls/call_log_tally.h"
#include "calls/core/call_incoming_fixture.h"
#include "calls/encryption/call_encryption_status.h"
#include "calls/encryption/call_key_exchange.h"
#include "calls/encryption/direct_key_exchange.h"
#include "calls/webrtc/e2ee_state_manager.h"
#include "services/keys/identity_keys_service.h"
#include "services/keys/key_service.h"

#include <memory>

namespace tamrix::testing {

// Anna's and Boris's call services with frame encryption on, each with its own call key manager
// on the loopback key endpoints, its own identity key and contact key stores, its WebRTC
// service's frame cryptors, and the loopback relay between them.
class CallKeysInCallFixture : public CallIncomingFixture {
protected:
  void SetUp() override {
    CallIncomingFixture::SetUp();
    callsHere.announceKeyBundles(callKeys);
    for (CallParty* party : {anna, boris}) {
      party->prefs->setBool(QStringLiteral("calls_enable_media_frame_e2ee"), true);
      party->prefs->setBool(QStringLiteral("calls_enable_pfs"), true);
    }
    annaIdentity = KeyService::createIsolated(anna->e2eStore, anna->prefs.get());
    borisIdentity = KeyService::createIsolated(boris->e2eStore, boris->prefs.get());
    runTask(annaIdentity->generateKeyPair());
    runTask(borisIdentity->generateKeyPair());
    rebuild();
  }
  void TearDown() override {
    borisCalls.reset();
    calls.reset();
    CallIncomingFixture::TearDown();
  }

  // Both services again, as after a restart, with the key collaborators filled in.
  void rebuild() {
    calls.reset();
    borisCalls.reset();
    build();
    auto annaParts = takeCollaborators(
        *anna, *channel, webrtc, *permissions, annaIdentity.get(),
        [this] { return std::optional<int64_t>(anna->userId); }, [this] { return std::optional<QString>(anna->slot); });
    calls = std::make_unique<CallService>(std::move(annaParts));
    buildBoris();
    auto borisParts = takeCollaborators(
        *boris, *borisChannel, borisWebrtc, *borisPermissions, borisIdentity.get(), [this] { return borisUser; },
        [this] { return borisSlot; });
    borisCalls = std::make_unique<CallService>(std::move(borisParts));
    annaLog = std::make_unique<CallLogTally>(calls->log());
    borisLog = std::make_unique<CallLogTally>(borisCalls->log());
    clock.advance(std::chrono::milliseconds(0));
  }
  // Every line of the call UI logs (which keep only the latest on screen).
  int annaSaid(const QString& part) const { return annaLog->count(part); }
  int borisSaid(const QString& part) const { return borisLog->count(part); }

  CallService::Collaborators takeCollaborators(CallParty& p, CallSignalingService& signaling, WebRTCService& rtc,
                                               PermissionService& perms, KeyService* identity,
                                               std::function<std::optional<int64_t>()> userId,
                                               std::function<std::optional<QString>()> slotId) {
    ApiService* api = p.api.get();
    // The service built before on this channel listened to it; the new one takes over.
    signaling.callbacks().onMessage = {};
    CallService::Collaborators c{*p.api,
                                 *p.deviceIds,
                                 probe,
                                 clock,
                                 signaling,
                                 p.manager.get(),
                                 &remoteLogger(),
                                 CallJoinFlow::Account{std::move(userId), std::move(slotId)},
                                 [api] { return api->token(); },
                                 CallMediaPorts{},
                                 CallSignalingSender::Transport{},
                                 {},
                                 {},
                                 p.prefs.get(),
                                 {},
                                 CallMediaAccess::webRtcPorts(rtc, perms, nullptr),
                                 nullptr};
    c.webrtc = &rtc;
    c.keyStores = DirectKeyExchange::Keys{p.encryption.get(), identity, &p.e2eStore, &p.contacts};
    return c;
  }

  // `of` holds `whose` identity key as verified by a QR scan (or the given other key).
  void storeVerifiedIdentity(CallParty& of, KeyService& whose, int64_t whoseId, std::optional<QString> other = {}) {
    IdentityPublicKeyRecord record;
    record.userId = whoseId;
    record.identityPublicKey = other.value_or(runTask(whose.getPublicKeyBase64()).value_or(QString()));
    record.isVerified = true;
    record.source = QStringLiteral("qr");
    runTask(IdentityKeysService(of.e2eStore).saveIdentityKey(record));
  }

  // Anna calls Boris, Boris accepts, and both sit in the call on the relay.
  QString callAndAccept() {
    const QString callId = placeCall(directChat());
    const CallInvite invite = polledInvite();
    runTask(borisCalls->acceptInvite(invite, false), 15s);
    EXPECT_TRUE(waitUntil([&] { return callsHere.relayPeers(callId) == 2; }));
    return callId;
  }
  CallInvite polledInvite() {
    EXPECT_TRUE(pollSettled());
    EXPECT_TRUE(advanceWhenArmedFor(clock, CallIncomingPoller::kUnhealthyInterval));
    EXPECT_TRUE(waitUntil([&] { return bs().phase == CallPhase::ringingIn; }));
    return bs().pendingInvite.value_or(CallInvite{});
  }

  std::unique_ptr<CallLogTally> annaLog;
  std::unique_ptr<CallLogTally> borisLog;
  std::unique_ptr<KeyService> annaIdentity;
  std::unique_ptr<KeyService> borisIdentity;
};

}  // namespace tamrix::testing
