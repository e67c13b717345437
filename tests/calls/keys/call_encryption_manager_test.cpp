/*
 * Runs several CallEncryptionManager objects against the loopback key endpoints and checks what
 * they seal, publish and accept from each other. Envelopes go straight from one manager's
 * encryptSignaling to another's decryptSignaling, while key bundles travel through the list that
 * callKeys holds for a call, where a test can alter them between publish and fetch. Managers and
 * the api behind them remember server answers, so tests clear the recorded requests before
 * counting and move clock and apiClock separately to let those answers expire. Passing false to
 * addParty leaves the party's device unregistered.
 */
#include "calls/call_keys_fixture.h"

#include <functional>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// The names come out in the object's own order and arrays compare element by element, so the
// comparisons made with this check the order of the fields as well as their presence.
Json keysOf(const Json& object) {
  Json names = Json::array();
  for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
  return names;
}

class CallEncryptionManagerTest : public CallKeysFixture {};

// Two accounts on the loopback key endpoints: each opens the other's envelopes and installs the
// other's audio key from the bundles, and the service holds ciphertext only.
TEST_F(CallEncryptionManagerTest, TwoManagersSealOpenPublishAndFetchForEachOther) {
  CallParty& a = addParty(0);
  CallParty& b = addParty(1);
  // The device is already registered with its current key, so the sync finds nothing to repair and
  // logs only that the key is up to date.
  runTask(a.manager->ensureKeySyncBeforeCall());
  EXPECT_EQ(a.linesWith("✅ Ключ на сервере актуален"), 1);

  const Json offer{{"type", "offer"}, {"sdp", "v=0 offer of a"}};
  const std::optional<Json> sealed = runTask(a.manager->encryptSignaling(offer, b.userId));
  ASSERT_TRUE(sealed);
  // An exact list, so a field added to the envelope fails here until it has been thought over: it
  // would be readable by the server.
  EXPECT_EQ(keysOf(*sealed), (Json{"e2e_encrypted", "cipher_text", "nonce", "mac", "encrypted_keys",
                                   "encrypted_keys_meta", "sender_id", "signature"}));
  EXPECT_FALSE(QString::fromUtf8(dumpJson(*sealed)).contains("v=0 offer")) << "the server sees ciphertext only";
  EXPECT_EQ(runTask(b.manager->decryptSignaling(*sealed, a.userId)), std::optional<Json>(offer));
  // This device is always a recipient of what it seals.
  EXPECT_EQ(runTask(a.manager->decryptSignaling(*sealed, a.userId)), std::optional<Json>(offer));

  const Json answer{{"type", "answer"}, {"sdp", "v=0 answer of b"}};
  const std::optional<Json> back = runTask(b.manager->encryptSignaling(answer, a.userId));
  ASSERT_TRUE(back);
  EXPECT_EQ(runTask(a.manager->decryptSignaling(*back, b.userId)), std::optional<Json>(answer));

  const auto aKeys = runTask(a.manager->publishCallKeyBundle("call-1", Json(5), {b.userId}, false));
  // A publishes the plain form and B the forward-secrecy form, and only B's bundle has a video
  // key, so the fetches below cover both forms and both a present and an absent video key.
  const auto bKeys = runTask(b.manager->publishCallKeyBundleWithPFS("call-1", Json(5), {a.userId}, false, true));
  ASSERT_TRUE(aKeys && bKeys);
  // A key that is not valid base64 turns into an empty array and fails the size check instead of
  // throwing.
  EXPECT_EQ(crypto::decodeBase64(aKeys->audioKey).value_or(QByteArray()).size(), 32);
  EXPECT_TRUE(bKeys->videoKey);
  ASSERT_EQ(callKeys.bundlesOf("call-1").size(), 2u);
  // The forward-secrecy form is wrapped by the device keys as the plain one: it says so.
  EXPECT_EQ(b.linesWith("🔐 Keys published (e2e_call_pfs_v2, ключи устройств, без forward secrecy"), 1);
  EXPECT_EQ(b.linesWith("PFS: Ключи опубликованы"), 0);
  // Both bundles are searched for the keys of both parties, in the base64 form in which the
  // managers hand them out.
  for (const Json& entry : callKeys.bundlesOf("call-1")) {
    const QString stored = QString::fromUtf8(dumpJson(entry));
    EXPECT_FALSE(stored.contains(aKeys->audioKey) || stored.contains(bKeys->audioKey) ||
                 stored.contains(*bKeys->videoKey));
  }

  // The fetches are crossed as well: A reads with the plain fetch, B with the forward-secrecy one,
  // and each must cope with a list that holds both forms.
  std::vector<Received> atA, atB;
  EXPECT_TRUE(fetchPlain(a, "call-1", atA));
  EXPECT_TRUE(runTask(b.manager->fetchPeerCallKeysWithPFS("call-1", collecting(atB))));
  // Each installs the other's keys and its own (it is a recipient of its own bundle).
  ASSERT_EQ(atA.size(), 2u);
  ASSERT_EQ(atB.size(), 2u);
  const CallKeyRecord bAtA = a.manager->keyRecords().at(b.userId);
  EXPECT_EQ(bAtA.audioKey, bKeys->audioKey);
  EXPECT_EQ(bAtA.videoKey, bKeys->videoKey);
  EXPECT_TRUE(bAtA.authenticated);
  EXPECT_EQ(bAtA.fingerprint.size(), 4);
  EXPECT_EQ(b.manager->keyRecords().at(a.userId).audioKey, aKeys->audioKey);
  EXPECT_EQ(b.manager->keyRecords().at(a.userId).videoKey, std::nullopt);
  EXPECT_EQ(b.linesWith("🔐 Receiver key установлен для " + QString::number(a.userId)), 0)
      << "a plain bundle read by the forward-secrecy fetch is installed without that line";
  EXPECT_EQ(a.linesWith("🔐 Receiver key установлен для " + QString::number(b.userId)), 1);
}

// What a third account, or a service that lies about publishers, hands over is not taken as
// another participant's keys or messages.
TEST_F(CallEncryptionManagerTest, ForgedBundlesAndEnvelopesOfAThirdAccountAreRefused) {
  CallParty& a = addParty(0);
  CallParty& b = addParty(1);
  CallParty& c = addParty(2);
  // The order of publishing matters: B comes before C, so index 0 of call-1 is B's bundle and
  // index 1 is C's when they are picked out below.
  ASSERT_TRUE(runTask(b.manager->publishCallKeyBundle("call-1", Json(), {a.userId}, false)));
  ASSERT_TRUE(runTask(b.manager->publishCallKeyBundle("call-2", Json(), {a.userId}, false)));
  ASSERT_TRUE(runTask(c.manager->publishCallKeyBundle("call-1", Json(), {a.userId}, false)));
  // These are copies, since the loop below replaces the stored list for call-1 in every case.
  const Json genuine = callKeys.bundlesOf("call-1").at(0);
  const Json ofOtherCall = callKeys.bundlesOf("call-2").at(0);
  const Json byC = callKeys.bundlesOf("call-1").at(1);

  // C's own bundle re-signed over B's plaintext is impossible without B's key; C can only sign
  // with its own, which is what a forged signature is here.
  auto resignedByC = [&] {
    Json entry = genuine;
    // The signature itself is well formed, but it was made by C over C's bundle, so it fits
    // neither B's key nor B's content.
    entry["metadata"]["signature"] = byC["metadata"]["signature"];
    return entry;
  };
  // installs is the expected result of the fetch and of the key lookup, authenticated tells
  // whether the signature proved the publisher, and icons whether the published fingerprint was
  // kept. The last two are looked at only when installs is true.
  struct Case {
    const char* name;
    std::function<Json()> entry;
    bool installs;
    bool authenticated;
    bool icons;
  };
  const std::vector<Case> cases = {
      {"genuine", [&] { return genuine; }, true, true, true},
      {"listed under C's account",
       [&] {
         // Only the account in the listing changes. The content still belongs to B, so the
         // mismatch alone must refuse the entry.
         Json e = genuine;
         e["user_id"] = c.userId;
         return e;
       },
       false, false, false},
      {"C's bundle listed under B",
       [&] {
         Json e = byC;
         e["user_id"] = b.userId;
         return e;
       },
       false, false, false},
      {"signature of another key", resignedByC, false, false, false},
      {"bundle of another call", [&] { return ofOtherCall; }, false, false, false},
      {"unsigned",
       [&] {
         // A missing signature is not treated like a wrong one: the keys are installed, but the
         // record is marked as not authenticated.
         Json e = genuine;
         e["metadata"].erase("signature");
         return e;
       },
       true, false, true},
      {"icons that are not the bundle's",
       [&] {
         // Wrong icons cost only the icons. The keys are installed and the signature still
         // verifies, so it does not cover the fingerprint list.
         Json e = genuine;
         e["metadata"]["fingerprint"] = Json{"🍎", "🍎", "🍎", "🍎"};
         return e;
       },
       true, true, false},
      {"user id as decimal text",
       [&] {
         // An id written as decimal text counts as the same account, so nothing else about the
         // entry changes.
         Json e = genuine;
         e["user_id"] = std::to_string(b.userId);
         return e;
       },
       true, true, true},
      {"fingerprint not a list",
       [&] {
         // A fingerprint of the wrong type refuses the whole entry, unlike a list with the wrong
         // icons, which is merely dropped.
         Json e = genuine;
         e["metadata"]["fingerprint"] = "🍎🍎🍎🍎";
         return e;
       },
       false, false, false},
  };
  for (const Case& c2 : cases) {
    // Without this, a key installed by an earlier case would still be there and hide a refusal in
    // the next one.
    a.manager->clear();
    callKeys.bundlesOf("call-1") = {c2.entry()};
    std::vector<Received> received;
    EXPECT_TRUE(runTask(a.manager->fetchPeerCallKeysWithPFS("call-1", collecting(received))) == c2.installs) << c2.name;
    EXPECT_EQ(a.manager->hasKeyForParticipant(b.userId), c2.installs) << c2.name;
    EXPECT_FALSE(a.manager->hasKeyForParticipant(c.userId)) << c2.name;
    // A refused bundle leaves no record, and at() below would throw for it.
    if (!c2.installs) continue;
    const CallKeyRecord record = a.manager->keyRecords().at(b.userId);
    EXPECT_EQ(record.authenticated, c2.authenticated) << c2.name;
    // The icons are dropped in two places, the record's own list and its metadata, so that a
    // reader of either one cannot show icons that failed the check.
    EXPECT_EQ(record.fingerprint.size(), c2.icons ? 4 : 0) << c2.name;
    EXPECT_EQ(record.metadata["fingerprint"].size(), c2.icons ? 4u : 0u) << c2.name;
  }

  // Envelopes: C's is accepted as C's, never as B's, and B's is never C's.
  const Json hello{{"type", "ice-candidate"}, {"candidate", "c1"}};
  const std::optional<Json> fromC = runTask(c.manager->encryptSignaling(hello, a.userId));
  const std::optional<Json> fromB = runTask(b.manager->encryptSignaling(hello, a.userId));
  ASSERT_TRUE(fromC && fromB);
  EXPECT_EQ(runTask(a.manager->decryptSignaling(*fromC, c.userId)), std::optional<Json>(hello));
  // The second argument is the sender named by the server. It must agree with the sender inside
  // the envelope, or nothing is opened.
  EXPECT_EQ(runTask(a.manager->decryptSignaling(*fromC, b.userId)), std::nullopt) << "the server stamped B on C's";
  Json claimingB = *fromC;
  // Now the outer sender and the server agree on B, so the refusal has to come from the signature,
  // and once that is erased, from the sender named inside the sealed message.
  claimingB["sender_id"] = b.userId;
  EXPECT_EQ(runTask(a.manager->decryptSignaling(claimingB, b.userId)), std::nullopt) << "C signs as itself only";
  claimingB.erase("signature");
  EXPECT_EQ(runTask(a.manager->decryptSignaling(claimingB, b.userId)), std::nullopt)
      << "unsigned, the sealed message still names C";
  Json resealedForC = *fromB;
  EXPECT_EQ(runTask(c.manager->decryptSignaling(resealedForC, b.userId)), std::nullopt)
      << "C is no recipient of B's envelope for A";
  Json unsignedFromB = *fromB;
  unsignedFromB.erase("signature");
  EXPECT_EQ(runTask(a.manager->decryptSignaling(unsignedFromB, b.userId)), std::optional<Json>(hello))
      << "an unsigned envelope bound to its sender still passes";
}

TEST_F(CallEncryptionManagerTest, EnvelopesThatAreNotSealedOrIncompleteOpenAsTheRulesSay) {
  CallParty& a = addParty(0);
  CallParty& b = addParty(1);
  const std::optional<Json> sealed = runTask(b.manager->encryptSignaling(Json{{"type", "offer"}}, a.userId));
  ASSERT_TRUE(sealed);
  // A plaintext that is a list, sealed the same way for A.
  const auto recipients = runTask(b.manager->loadRecipientKeys({a.userId}));
  // Sealed directly with B's encryption service, this envelope is complete but unsigned. A missing
  // signature alone does not refuse an envelope, so the failure must come from the content being a
  // list.
  const EncryptMessageResult list = runTask(b.encryption->encryptMessageWithMeta("[1,2]", recipients));
  Json listEnvelope{{"e2e_encrypted", true},
                    {"cipher_text", toStd(list.encryptedText)},
                    {"nonce", toStd(list.nonce)},
                    {"mac", toStd(list.mac)},
                    {"encrypted_keys", list.encryptedKeys},
                    {"encrypted_keys_meta", list.encryptedKeysMeta},
                    {"sender_id", b.userId}};
  Json noNonce = *sealed;
  noNonce.erase("nonce");
  struct Case {
    const char* name;
    Json payload;
    std::optional<Json> opened;
    const char* logLine;
  };
  // The marker has to be the boolean true. As text it does not count, and the payload is returned
  // as it came, like one without a marker.
  const Json plainText{{"e2e_encrypted", "true"}, {"type", "offer"}};
  const Json plain{{"type", "offer"}};
  const std::vector<Case> cases = {
      {"no marker", plain, plain, nullptr},
      {"marker as text", plainText, plainText, nullptr},
      {"no nonce", noNonce, std::nullopt,
       "⚠️ E2E Signaling: неполные данные для расшифровки"},
      {"plaintext is a list", listEnvelope, std::nullopt, "⚠️ E2E Signaling decrypt error: "},
  };
  for (const Case& c : cases) {
    // Each case counts its own log lines, so those of the case before must go first.
    a.log.clear();
    EXPECT_EQ(runTask(a.manager->decryptSignaling(c.payload, b.userId)), c.opened) << c.name;
    if (c.logLine) {
      EXPECT_EQ(a.linesWith(c.logLine), 1) << c.name;
    }
  }
}

TEST_F(CallEncryptionManagerTest, ABurstForOnePeerAsksTheServerOnceAndAnUnregisteredDeviceSealsNothing) {
  CallParty& a = addParty(0);
  CallParty& b = addParty(1);
  // Adding the parties makes requests of its own, and the counts below must start from zero.
  service.clearRequests();
  int sealed = 0;
  std::vector<QCoro::Task<void>> burst;
  auto sealOne = [](CallEncryptionManager* manager, int64_t target, int index, int* count) -> QCoro::Task<void> {
    auto sealing = manager->encryptSignaling(Json{{"type", "ice-candidate"}, {"index", index}}, target);
    const std::optional<Json> envelope = co_await sealing;
    if (envelope) ++*count;
  };
  // Each task starts running when it is created, so the twenty calls overlap and must share one
  // device lookup instead of sending one each.
  for (int i = 0; i < 20; ++i) burst.push_back(sealOne(a.manager.get(), b.userId, i, &sealed));
  ASSERT_TRUE(waitUntil([&] { return sealed == 20; }, 30s));
  // At 11 s the peer's keys are still remembered, so this envelope adds no request and both counts
  // stay at 1.
  clock.advance(std::chrono::milliseconds(11'000));
  ASSERT_TRUE(runTask(a.manager->encryptSignaling(Json{{"type", "ice-candidate"}}, b.userId)));
  EXPECT_EQ(countOf("POST", "/encryption/keys/batch-devices"), 1);
  EXPECT_EQ(countOf("GET", "/encryption/devices/my"), 1);
  // This makes 12,001 ms in all, just past the 12 s for which the manager keeps a peer's keys. The
  // api has a remembered answer of its own on apiClock, so both clocks must move before a second
  // request shows.
  clock.advance(std::chrono::milliseconds(1'001));
  apiClock.advance(std::chrono::milliseconds(6'000));
  ASSERT_TRUE(runTask(a.manager->encryptSignaling(Json{{"type", "ice-candidate"}}, b.userId)));
  EXPECT_EQ(countOf("POST", "/encryption/keys/batch-devices"), 2) << "after 12 s the peer's keys are read again";

  CallParty& lone = addParty(2, false);
  service.clearRequests();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(runTask(lone.manager->encryptSignaling(Json{{"type", "x"}}, b.userId)), std::nullopt);
  // The answer that the own key is not on the server is remembered too: three attempts cost one
  // request, though each attempt logs its refusal.
  EXPECT_EQ(countOf("GET", "/encryption/devices/my"), 1);
  EXPECT_EQ(
      lone.linesWith(
          "⚠️ E2E Signaling: мой ключ не на сервере — E2E signaling недоступен"),
      3);
}

// An envelope sealed for this device alone is one the peer cannot open: a peer without a device
// key gets none, so the send path refuses (strict) or sends plain, and the peer is found once it
// registers a device.
TEST_F(CallEncryptionManagerTest, APeerWithoutADeviceKeyGetsNoEnvelopeUntilItRegistersOne) {
  CallParty& a = addParty(0);
  CallParty& late = addParty(1, false);
  const Json offer{{"type", "offer"}, {"sdp", "v=0 for a late peer"}};
  EXPECT_EQ(runTask(a.manager->encryptSignaling(offer, late.userId)), std::nullopt);
  EXPECT_EQ(a.linesWith(QStringLiteral("⚠️ E2E Signaling: нет ключа для user=%1").arg(late.userId)), 1);
  EXPECT_EQ(a.linesWith("🔐 E2E Signaling: зашифровано"), 0);

  runTask(late.api->registerOrRepairEncryptionDevice(late.deviceId(), QStringLiteral("Call Test"), late.publicKey));
  apiClock.advance(std::chrono::milliseconds(6'000));  // past the coalesced batch-devices answer
  // The manager's clock has not moved since the refusal, so had the manager remembered the empty
  // answer, it would still apply and this call would return nothing.
  const std::optional<Json> sealed = runTask(a.manager->encryptSignaling(offer, late.userId));
  ASSERT_TRUE(sealed) << "the keyless answer was not kept";
  EXPECT_EQ(runTask(late.manager->decryptSignaling(*sealed, a.userId)), std::optional<Json>(offer));
}

TEST_F(CallEncryptionManagerTest, RecipientsAreThisDeviceForThisUserAndQrTrustOnlyBesideAServerDevice) {
  CallParty& a = addParty(0);
  CallParty& b = addParty(1);
  // Another device of A, listed by the server, is never a recipient.
  runTask(a.api->registerOrRepairEncryptionDevice("other-device", "Other", callRsaPair(2)["publicKey"]));

  service.clearRequests();
  // An empty list returns before anything is asked of the server, and it does not count as
  // verified: with no keys checked, allKeysQrVerified stays false.
  EXPECT_TRUE(runTask(a.manager->loadRecipientKeys({})).empty());
  EXPECT_EQ(service.requests().size(), 0u);
  EXPECT_FALSE(a.manager->allKeysQrVerified());

  const auto self = runTask(a.manager->loadRecipientKeys({a.userId}));
  ASSERT_EQ(self.size(), 1u);
  EXPECT_EQ(self[0].publicKey, a.publicKey);
  EXPECT_EQ(self[0].source, QStringLiteral("self"));
  EXPECT_EQ(self[0].deviceId, a.deviceId());

  // B's key confirmed by QR here, and listed by the server as mutually verified only by source.
  auth.account(b.slot)->deviceEntryExtras[b.deviceId()] = Json{{"source", "qr_mutual"}};
  // The scanned key equals the one the server lists for B, which is the case that gives full trust
  // and no mismatch warning.
  storeScannedKey(a, b, b.publicKey);
  const auto withB = runTask(a.manager->loadRecipientKeys({b.userId}));
  ASSERT_EQ(withB.size(), 2u);
  // The list also holds this device, so B's entry is looked up by user and not by position.
  const auto bKey =
      std::find_if(withB.begin(), withB.end(), [&](const ContactPublicKey& k) { return k.userId == b.userId; });
  ASSERT_NE(bKey, withB.end());
  EXPECT_EQ(bKey->source, QStringLiteral("qr_mutual"));
  EXPECT_TRUE(bKey->isMutualQrVerified);
  EXPECT_EQ(bKey->deviceId, b.deviceId());
  EXPECT_TRUE(a.manager->allKeysQrVerified());
  EXPECT_FALSE(a.manager->hasKeyMismatchWarning());

  // A scanned key the server does not list: still a recipient, and a warning.
  CallParty& c = addParty(2);
  // C's device is listed by the server with its own key, so the key stored as scanned here differs
  // from it. It must appear exactly once among the recipients, and the warning must name C.
  storeScannedKey(a, c, callRsaPair(3)["publicKey"]);
  const auto withC = runTask(a.manager->loadRecipientKeys({c.userId}));
  EXPECT_EQ(std::count_if(withC.begin(), withC.end(),
                          [&](const ContactPublicKey& k) { return k.publicKey == callRsaPair(3)["publicKey"]; }),
            1);
  EXPECT_TRUE(a.manager->hasKeyMismatchWarning());
  EXPECT_EQ(a.manager->keyMismatchUserId(), c.userId);
  EXPECT_FALSE(a.manager->allKeysQrVerified());

  EXPECT_TRUE(runTask(a.manager->checkAndUpdateVerificationStatus({a.userId, b.userId, c.userId})))
      << "both keys were scanned here, whatever the server lists";
  CallParty& d = addParty(3);
  EXPECT_FALSE(runTask(a.manager->checkAndUpdateVerificationStatus({b.userId, d.userId})));
  // B was asked about in the same call and has a scanned key, so only D is left in the set.
  EXPECT_EQ(a.manager->unverifiedParticipantIds(), std::set<int64_t>{d.userId});
  EXPECT_TRUE(a.manager->hasUnverifiedParticipants());
  // Clearing takes back the warning and the verified state, so neither carries over into another
  // call.
  a.manager->clear();
  EXPECT_FALSE(a.manager->hasKeyMismatchWarning());
  EXPECT_FALSE(a.manager->allKeysQrVerified());
}

TEST_F(CallEncryptionManagerTest, ThePublishedBodyTheFetchEdgesAndARepublishKeepingTheKeys) {
  CallParty& a = addParty(0);
  CallParty& b = addParty(1);
  CallParty& c = addParty(2);
  const auto first = runTask(a.manager->publishCallKeyBundle("call-1", Json("chat-9"), {b.userId}, false));
  ASSERT_TRUE(first);
  const Json body = service.requestsTo("/api/v1/encryption/calls/call-1/keys").back().json().value_or(Json());
  EXPECT_EQ(keysOf(body), (Json{"device_id", "key_version", "audio_key", "video_key", "metadata"}));
  EXPECT_EQ(body["device_id"], toStd(a.deviceId()));
  EXPECT_EQ(body["key_version"], 1);
  // The audio_key field holds a fixed text and not the call's key, which travels sealed in the
  // metadata.
  EXPECT_EQ(body["audio_key"], "ZW5jcnlwdGVk");
  EXPECT_TRUE(body["video_key"].is_null());
  EXPECT_EQ(keysOf(body["metadata"]), (Json{"format", "cipher_text", "nonce", "mac", "encrypted_keys",
                                            "encrypted_keys_meta", "participants", "fingerprint", "signature"}));
  EXPECT_EQ(body["metadata"]["format"], "e2e_call_v1");
  // The publisher is a recipient of its own bundle but is not listed among the participants.
  EXPECT_EQ(body["metadata"]["participants"], Json::array({b.userId}));

  // A participant joins: the same keys, wrapped for the new set.
  const auto again = runTask(a.manager->publishCallKeyBundle("call-1", Json("chat-9"), {b.userId, c.userId}, false));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->audioKey, first->audioKey);
  std::vector<Received> atC;
  EXPECT_TRUE(runTask(c.manager->fetchPeerCallKeysWithPFS("call-1", collecting(atC))));
  ASSERT_EQ(atC.size(), 1u);
  // C joined after the first publish and still gets the first audio key, so those already in the
  // call need not change theirs.
  EXPECT_EQ(atC[0].audioKey, first->audioKey);

  // Two entries of one user: the first that opens is the one installed.
  callKeys.bundlesOf("call-1").push_back(callKeys.bundlesOf("call-1").front());
  std::vector<Received> atB;
  EXPECT_TRUE(fetchPlain(b, "call-1", atB));
  EXPECT_EQ(atB.size(), 1u);

  // A list with nothing for this device ends the plain fetch at once.
  CallParty& d = addParty(3);
  service.clearRequests();
  std::vector<Received> atD;
  EXPECT_TRUE(fetchPlain(d, "call-1", atD));
  EXPECT_TRUE(atD.empty());
  // A list that has entries, though none for D, is a final answer with a true result; only an
  // empty list is worth asking for again.
  EXPECT_EQ(countOf("GET", "/encryption/calls/call-1/keys"), 1);

  // No bundle at all: eleven requests on the retry waits, then false.
  service.clearRequests();
  std::vector<Received> none;
  const int64_t before = clock.monotonicMs();
  EXPECT_FALSE(fetchPlain(d, "call-empty", none));
  EXPECT_EQ(countOf("GET", "/encryption/calls/call-empty/keys"), 11);
  // Eleven requests have ten waits between them, and this is their sum on the manager's clock, so
  // a change to the retry schedule shows up here.
  EXPECT_EQ(clock.monotonicMs() - before, 13'650);
  EXPECT_FALSE(runTask(d.manager->fetchPeerCallKeys("null", collecting(none))));
}

TEST_F(CallEncryptionManagerTest, KeySyncRegistersAMissingDeviceAndRepairsADifferentKey) {
  CallParty& a = addParty(0, false);
  runTask(a.manager->ensureKeySyncBeforeCall());
  EXPECT_EQ(a.linesWith("🔄 Устройство не найдено на сервере — регистрируем..."), 1);
  EXPECT_EQ(auth.account(a.slot)->encryptionKeys.at(a.deviceId()), a.publicKey);
  // The own-key answer stays undecided: the first envelope asks the server again, and finds it.
  CallParty& b = addParty(1);
  service.clearRequests();
  EXPECT_TRUE(runTask(a.manager->encryptSignaling(Json{{"type", "offer"}}, b.userId)));
  EXPECT_EQ(countOf("GET", "/encryption/devices/my"), 1);

  // The server now holds another key under the same device id, so envelopes sealed for this device
  // could not be opened. The sync must put the local key back and leave the local one alone.
  auth.account(a.slot)->encryptionKeys[a.deviceId()] = callRsaPair(3)["publicKey"];
  runTask(a.manager->ensureKeySyncBeforeCall());
  EXPECT_EQ(a.linesWith("✅ Серверный public_key приведён к локальному (repair-key/register)"), 1);
  EXPECT_EQ(auth.account(a.slot)->encryptionKeys.at(a.deviceId()), a.publicKey);
}

TEST(CallEncryptionManagerIcons, FourStableIconsFromTheTable) {
  const QStringList icons = CallEncryptionManager::fingerprintIcons(QStringLiteral("{\"call_id\":\"c\"}"));
  ASSERT_EQ(icons.size(), 4);
  // The same text must give the same icons each time, or a receiver could not compare the
  // published icons with those of the bundle it opened.
  EXPECT_EQ(icons, CallEncryptionManager::fingerprintIcons(QStringLiteral("{\"call_id\":\"c\"}")));
  // SHA-256("") begins e3 b0 c4 42 98 fc 1c: bytes 0, 2, 4, 6 mod 48 are 35, 4, 8 and 28.
  const QStringList empty = CallEncryptionManager::fingerprintIcons(QString());
  EXPECT_EQ(empty, (QStringList{QString::fromUcs4(U"\U0001F9FF"), QString::fromUcs4(U"\U0001F353"),
                                QString::fromUcs4(U"\U0001F951"), QString::fromUcs4(U"\U0001F377")}));
}

}  // namespace
