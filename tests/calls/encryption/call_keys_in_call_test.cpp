#include "calls/encryption/call_keys_in_call_fixture.h"
#include "services/crypto/crypto_primitives.h"
#include "support/open_requests.h"

#include <algorithm>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

class CallKeysInCallTest : public CallKeysInCallFixture {
protected:
  bool annaHasKeysOfBoris() {
    return anna->manager->hasKeyForParticipant(boris->userId) &&
           webrtc.cryptorManager().hasKey(QString::number(boris->userId));
  }
  bool borisHasKeysOfAnna() {
    return boris->manager->hasKeyForParticipant(anna->userId) &&
           borisWebrtc.cryptorManager().hasKey(QString::number(anna->userId));
  }
};

// A placed and an accepted call with frame encryption on: each side publishes its bundle for the
// other, fetches the other's, installs it as that peer's receiver key and its own as the sender
// key, and both report the call as secure; the key service holds ciphertext only.
TEST_F(CallKeysInCallTest, BothPartiesPublishFetchAndInstallEachOthersKeysAndReportSecure) {
  const QString callId = callAndAccept();
  ASSERT_TRUE(waitUntil([&] { return annaHasKeysOfBoris() && borisHasKeysOfAnna(); }, 15s))
      << calls->log().lines().join('\n').toStdString();
  EXPECT_GE(annaSaid(QStringLiteral("🔐 Sender key установлен")), 1);
  EXPECT_GE(borisSaid(QStringLiteral("🔐 Sender key установлен")), 1);
  EXPECT_FALSE(borisCalls->keyExchange().ownCallAudioKey().isEmpty());
  const QString annaOwn = calls->keyExchange().ownCallAudioKey();
  EXPECT_EQ(boris->manager->keyRecords().at(anna->userId).audioKey, annaOwn);
  EXPECT_TRUE(webrtc.cryptorManager().hasKey(QString::number(anna->userId))) << "the own sender key";
  for (const Json& entry : callKeys.bundlesOf(callId))
    EXPECT_FALSE(QString::fromUtf8(dumpJson(entry)).contains(annaOwn));

  for (CallService* side : {calls.get(), borisCalls.get()}) {
    EXPECT_EQ(side->verifiedParticipantCount(), 1);
    EXPECT_TRUE(side->isE2EVerified());
    EXPECT_EQ(callEncryptionStateName(side->encryptionStatusState()), QStringLiteral("secure"));
  }
  EXPECT_EQ(calls->encryptionStatusDescription(), QStringLiteral("Шифрование активно, ключи получены с сервера"));

  runTask(calls->hangup(), 5s);
  EXPECT_TRUE(calls->keyExchange().ownCallAudioKey().isEmpty()) << "the call's keys end with it";
}

// Boris's notice that his bundle is there comes while Anna's fetch is out, its GET answered from a
// listing without that bundle: Anna fetches once more after that answer and installs his key, where
// the key manager's refusal of a second fetch while one runs used to lose the notice.
TEST_F(CallKeysInCallTest, AKeyNoticeWhileAFetchIsOutIsFetchedAfterIt) {
  const QString callId = callAndAccept();
  ASSERT_TRUE(waitUntil([&] { return annaHasKeysOfBoris() && borisHasKeysOfAnna(); }, 15s));
  ASSERT_TRUE(networkWorkEnded({anna->api.get(), boris->api.get()}, &service));
  anna->manager->clear();
  std::vector<Json>& listed = callKeys.bundlesOf(callId);
  std::vector<Json> borisBundles;
  std::erase_if(listed, [&](const Json& entry) {
    if (entry.value("user_id", Json()) != boris->userId) return false;
    borisBundles.push_back(entry);
    return true;
  });
  ASSERT_FALSE(borisBundles.empty());
  const QByteArray annas = "Bearer " + anna->api->token().value_or(QString()).toUtf8();
  const auto annasGets = [&] {
    const auto requests = service.requestsTo(QStringLiteral("/api/v1/encryption/calls/%1/keys").arg(callId));
    return int(std::count_if(requests.begin(), requests.end(), [&](const RecordedRequest& request) {
      return request.method == QLatin1String("GET") && request.header("Authorization") == annas;
    }));
  };
  const int fetched = annasGets();
  const auto annaFetches = [&] { return annasGets() - fetched; };
  auto slowKeys = std::make_shared<AnswerHold>();
  callKeys.holdAnswersBy(slowKeys);
  auto first = calls->keyExchange().fetchPeerCallKeys();
  ASSERT_TRUE(waitUntil([&] { return annaFetches() == 1 && slowKeys->waiting() >= 1; }));
  listed.insert(listed.end(), borisBundles.begin(), borisBundles.end());
  auto notice = calls->keyExchange().fetchPeerCallKeys();
  callKeys.holdAnswersBy(nullptr);
  slowKeys->release();
  runTask(std::move(first), 10s);
  runTask(std::move(notice), 10s);
  EXPECT_EQ(annaFetches(), 2) << "one fetch more, not one per asker";
  EXPECT_TRUE(annaHasKeysOfBoris());
}

// Boris announces over the relay that he reads the v2 forward-secrecy bundle: Anna's next
// publication for him takes that format.
TEST_F(CallKeysInCallTest, APeersAnnouncedV2BundleCapabilityChoosesTheFormatOfTheNextPublication) {
  const QString callId = callAndAccept();
  ASSERT_TRUE(waitUntil([&] { return annaHasKeysOfBoris() && borisHasKeysOfAnna(); }, 15s));
  const auto annasFormat = [&] {
    for (const Json& entry : callKeys.bundlesOf(callId))
      if (entry.value("user_id", Json()) == anna->userId) return entry["metadata"].value("format", std::string());
    return std::string();
  };
  EXPECT_EQ(annasFormat(), "e2e_call_pfs_v1");
  borisCalls->signaling().sendSignalingMessage(
      Json{{"type", "transport-capabilities"}, {"supports_quic", false}, {"pfs_bundle_v2", true}}, anna->userId);
  ASSERT_TRUE(waitUntil([&] { return calls->keyExchange().shouldUsePfsBundleV2ForTargets({boris->userId}); }));
  calls->keyExchange().maybePublishCallKeys(true);
  EXPECT_TRUE(waitUntil([&] { return annasFormat() == "e2e_call_pfs_v2"; }));
}

// The ratchet salt every client derives for a call, and the v2 bundle only for a target set that
// all announced it.
TEST_F(CallKeysInCallTest, SaltAndBundleFormatFollowTheCallAndItsTargets) {
  EXPECT_EQ(CallKeyExchange::deriveRatchetSaltFromCallId(QStringLiteral("abc")).toHex(),
            QByteArray("183dadd89c359bfa54eb302497b103f9"));
  struct Case {
    const char* what;
    std::set<int64_t> targets;
    std::map<int64_t, bool> capable;
    bool v2;
  } cases[] = {
      {"no targets", {}, {{7, true}}, false},
      {"one target that never announced", {7}, {}, false},
      {"one target announced false", {7}, {{7, false}}, false},
      {"all announced", {7, 8}, {{7, true}, {8, true}}, true},
      {"one of two announced", {7, 8}, {{7, true}}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CallKeyExchange::shouldUsePfsBundleV2ForTargetsStatic(c.targets, c.capable), c.v2) << c.what;
}

// Direct key exchange over the call's relay: Boris's answer is signed with his identity key and
// Anna takes it only as its signature and her verified record of Boris allow.
TEST_F(CallKeysInCallTest, DirectKeyExchangeOverTheRelayTakesOnlyWhatTheIdentityKeyVouchesFor) {
  callAndAccept();
  DirectKeyExchange& direct = calls->directKeys();

  // No verified identity record of Boris: a valid answer, unverified.
  std::optional<ContactPublicKey> first = runTask(direct.requestPublicKeyDirect(boris->userId), 10s);
  ASSERT_TRUE(first) << calls->log().lines().join('\n').toStdString();
  EXPECT_EQ(first->publicKey, boris->publicKey);
  EXPECT_EQ(first->source, QStringLiteral("direct_unverified"));
  EXPECT_FALSE(first->isVerified);
  EXPECT_EQ(first->deviceId, boris->deviceId());

  // Boris's identity key verified by QR here: the answer is verified.
  storeVerifiedIdentity(*anna, *borisIdentity, boris->userId);
  std::optional<ContactPublicKey> verified = runTask(direct.requestPublicKeyDirect(boris->userId), 10s);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->source, QStringLiteral("direct_verified"));
  EXPECT_TRUE(verified->isVerified);

  // Another identity key verified for Boris: a correctly signed answer under Boris's own key is
  // refused and nothing is stored.
  runTask(anna->contacts.deleteContactPublicKey(boris->userId));
  storeVerifiedIdentity(*anna, *borisIdentity, boris->userId, QString::fromLatin1(crypto::randomBytes(32).toBase64()));
  EXPECT_FALSE(runTask(direct.requestPublicKeyDirect(boris->userId), 10s));
  EXPECT_FALSE(runTask(anna->contacts.getContactPublicKey(boris->userId)));
  EXPECT_GE(annaSaid(QStringLiteral("отклонён: identity key не совпадает")), 1);

  // Two requests at once: one message on the wire, one answer for both.
  const int before = borisSaid(QStringLiteral("📥 Получен запрос публичного ключа от "));
  storeVerifiedIdentity(*anna, *borisIdentity, boris->userId);
  auto one = direct.requestPublicKeyDirect(boris->userId);
  auto two = direct.requestPublicKeyDirect(boris->userId);
  std::optional<ContactPublicKey> a = runTask(std::move(one), 10s);
  std::optional<ContactPublicKey> b = runTask(std::move(two), 10s);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(borisSaid(QStringLiteral("📥 Получен запрос публичного ключа от ")), before + 1);
  EXPECT_EQ(annaSaid(QStringLiteral("⏳ Уже есть pending запрос ключа для ")), 1);
}

// What an answer that is not the asked one does: a missing nonce is a mismatch, a changed `ts`
// fails the signature, a missing signature is refused; none of them stores a key.
TEST_F(CallKeysInCallTest, TamperedDirectAnswersCompleteWithNothingAndStoreNothing) {
  callAndAccept();
  DirectKeyExchange& direct = calls->directKeys();
  struct Case {
    const char* what;
    std::function<void(Json&)> tamper;
    const char* line;
  } cases[] = {
      {"no nonce", [](Json& m) { m.erase("nonce"); }, "nonce mismatch"},
      {"ts changed", [](Json& m) { m["ts"] = "2000-01-01T00:00:00.000"; }, "подпись не прошла проверку"},
      {"no signature", [](Json& m) { m.erase("signature"); }, "подпись не прошла проверку"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Anna asks; Boris's real answer is caught on its way and replayed to Anna altered.
    std::optional<Json> answer;
    auto& callbacks = channel->callbacks();
    auto deliver = callbacks.onMessage;
    callbacks.onMessage = [&](const Json& message) {
      if (message.value("type", "") == "public_key_response" && !answer) {
        answer = message;
        return;
      }
      deliver(message);
    };
    auto asking = direct.requestPublicKeyDirect(boris->userId);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10s));
    callbacks.onMessage = deliver;
    Json altered = *answer;
    c.tamper(altered);
    runTask(calls->handleSignalingMessage(altered));
    EXPECT_FALSE(runTask(std::move(asking), 5s));
    EXPECT_GE(annaSaid(QString::fromUtf8(c.line)), 1);
    EXPECT_FALSE(runTask(anna->contacts.getContactPublicKey(boris->userId)));
  }
}

// A frame key that did not come in time starts one direct exchange per peer and call; provisional
// and non-numeric participant ids start none.
TEST_F(CallKeysInCallTest, AKeyWaitTimeoutAsksThePeerOnceAndIgnoresIdsThatAreNoUsers) {
  callAndAccept();
  DirectKeyExchange& direct = calls->directKeys();
  const int asked = borisSaid(QStringLiteral("📥 Получен запрос публичного ключа от "));
  for (const char* id : {"pending_3", "x", "0", "-4"}) direct.handleE2EEKeyWaitTimeout(id, "t1", "c1");
  EXPECT_TRUE(direct.directKeyExchangePeers().empty());
  // Boris's key record is held: the key is installed again, nobody is asked.
  ASSERT_TRUE(waitUntil([&] { return annaHasKeysOfBoris(); }, 15s));
  direct.handleE2EEKeyWaitTimeout(QString::number(boris->userId), "t1", "c1");
  EXPECT_EQ(annaSaid(QStringLiteral("🔐 Receiver key переустановлен для peer=")), 1);
  EXPECT_TRUE(direct.directKeyExchangePeers().empty());

  // Without a record: one exchange, stored; a second time-out asks nobody.
  anna->manager->clear();
  direct.handleE2EEKeyWaitTimeout(QString::number(boris->userId), "t1", "c1");
  direct.handleE2EEKeyWaitTimeout(QString::number(boris->userId), "t2", "c2");
  ASSERT_TRUE(waitUntil([&] { return annaSaid(QStringLiteral("обновлён (direct)")) == 1; }, 10s));
  EXPECT_EQ(borisSaid(QStringLiteral("📥 Получен запрос публичного ключа от ")), asked + 1);
  EXPECT_TRUE(runTask(anna->contacts.getContactPublicKey(boris->userId)));
}

}  // namespace

namespace {

// Boris cannot decrypt Anna and tells her over the relay: Anna is asked about Boris alone, and on
// her consent only what she sends to Boris goes out unencrypted; she tells nobody back. A notice
// that names someone else changes nothing.
TEST_F(CallKeysInCallTest, APeersFallbackNoticeAsksAboutThatPeerOnlyAndIsNotAnsweredBack) {
  callAndAccept();
  ASSERT_TRUE(waitUntil([&] { return annaHasKeysOfBoris() && borisHasKeysOfAnna(); }, 15s));
  const Json aboutSomeoneElse{
      {"type", "e2e_fallback_notify"}, {"participant_id", boris->userId + 100}, {"reason", "key_decryption_failed"}};
  borisChannel->send(aboutSomeoneElse);
  ASSERT_TRUE(waitUntil([&] { return annaSaid(QStringLiteral("⚠️ e2e_fallback_notify отклонён")) == 1; }));
  EXPECT_FALSE(calls->pendingFallbackConfirmation());

  borisCalls->encryptionStatus().notifyE2EFallback(anna->userId, QStringLiteral("key_decryption_failed"));
  ASSERT_TRUE(waitUntil([&] { return calls->pendingFallbackConfirmation(); }));
  EXPECT_EQ(calls->pendingFallbackParticipantId(), boris->userId);
  EXPECT_EQ(calls->pendingFallbackReason(), QStringLiteral("key_decryption_failed"));
  runTask(calls->confirmFallbackToPlain());
  EXPECT_FALSE(calls->pendingFallbackConfirmation());
  EXPECT_EQ(annaSaid(QStringLiteral("🔓 Пользователь подтвердил fallback → отключаем шифрование для ") +
                     QString::number(boris->userId)),
            1);
  EXPECT_FALSE(webrtc.cryptorManager().hasKey(QString::number(boris->userId)));
  EXPECT_TRUE(webrtc.cryptorManager().hasKey(QString::number(anna->userId))) << "the own key stays for the others";
  EXPECT_EQ(callEncryptionStateName(calls->encryptionStatusState()), QStringLiteral("fallback"));
  EXPECT_EQ(annaSaid(QStringLiteral("📤 Отправляем e2e_fallback_notify")), 0);
  EXPECT_EQ(borisSaid(QStringLiteral("Получено e2e_fallback_notify")), 0);
}

}  // namespace

namespace {

// Anna scanned a key of Boris's that none of his devices holds: the key manager reports the
// mismatch, and Anna asks Boris for his key directly, once, and stores what he answers.
TEST_F(CallKeysInCallTest, AKeyMismatchOfAQrVerifiedContactAsksThatContactDirectlyOnce) {
  storeScannedKey(*anna, *boris, callRsaPair(2)[QStringLiteral("publicKey")]);
  callAndAccept();
  ASSERT_TRUE(waitUntil([&] { return anna->manager->hasKeyMismatchWarning(); }, 15s));
  ASSERT_TRUE(waitUntil(
      [&] {
        return annaSaid(QStringLiteral("🔄 Direct Key Exchange: запрашиваем ключ напрямую у ") +
                        QString::number(boris->userId) + QStringLiteral(" (mismatch)")) == 1;
      },
      15s));
  ASSERT_TRUE(waitUntil([&] { return annaSaid(QStringLiteral("обновлён (direct)")) == 1; }, 10s));
  EXPECT_EQ(borisSaid(QStringLiteral("📥 Получен запрос публичного ключа от ")), 1);
  EXPECT_EQ(calls->directKeys().directKeyExchangePeers(), std::set<int64_t>{boris->userId});
}

}  // namespace
