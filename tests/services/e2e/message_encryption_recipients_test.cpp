// Recipient key resolution against the loopback key endpoints.
#include "services/e2e/message_encryption_fixture.h"
#include "support/pending_task.h"

#include <algorithm>

using namespace std::chrono_literals;
using tamrix::ContactPublicKey;
using tamrix::Json;
using tamrix::LeveledLogger;
using tamrix::MessageEncryptionService;
using tamrix::testing::MessageEncryptionFixture;
using tamrix::testing::publicKeyOf;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

using Recipients = MessageEncryptionFixture;

// The source names the path by which a key entered the list, so one comparison checks path, count
// and order together.
QStringList sourcesOf(const std::vector<ContactPublicKey>& keys) {
  QStringList out;
  for (const auto& k : keys) out << k.source;
  return out;
}

TEST_F(Recipients, DeviceListIsAskedOnceForTheSortedIdsAndKeptFor45Seconds) {
  installOwnKeys();
  // Registering the own device went through the same service, so its requests are cleared before
  // counting.
  service.clearRequests();
  // An empty member list must send nothing at all, not a request with no ids.
  EXPECT_TRUE(resolve(Json::array(), std::nullopt).empty());
  EXPECT_TRUE(service.requests().empty());

  // Sorted as numbers the ids become 3, 7, 12. Sorted as text, 12 would come first.
  const Json members = Json::array({memberMap(7), memberMap(3), memberMap(12)});
  resolve(members, std::nullopt);
  auto posts = service.requestsTo("/api/v1/encryption/keys/batch-devices");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].json()->dump(), R"({"userIds":[3,7,12]})");
  // Another member order is the same request, served from the cache, until 45 s have passed.
  const Json reordered = Json::array({memberMap(12), memberMap(7), memberMap(3)});
  // At 44,999 ms the kept list is still used. One millisecond more makes exactly 45,000, which
  // already counts as expired.
  apiClock.advance(44'999ms);
  resolve(reordered, std::nullopt);
  EXPECT_EQ(service.countOf("POST", "/api/v1/encryption/keys/batch-devices"), 1);
  apiClock.advance(1ms);
  resolve(reordered, std::nullopt);
  EXPECT_EQ(service.countOf("POST", "/api/v1/encryption/keys/batch-devices"), 2);
}

TEST_F(Recipients, AResolutionWhoseServiceWentEndsWithTheRequest) {
  installOwnKeys();
  // The device list never comes: the REST client's own teardown ends the request.
  service.on("POST", "/api/v1/encryption/keys/batch-devices",
             [](const auto&) { return tamrix::testing::FakeResponse::json(Json::object()).after(60000); });
  const Json members = Json::array({memberMap(7)});
  // Started without waiting, so the test can destroy the service and the client while the request
  // is open.
  auto pending = tamrix::testing::startTask(messages->resolveRecipientKeys(
      members, *api, MessageEncryptionService::recipientUserIds(members, me.userId), me.userId));
  // The request has to reach the loopback service first, or the teardown would have no open
  // request to end.
  ASSERT_TRUE(waitUntil([&] { return service.countOf("POST", "/api/v1/encryption/keys/batch-devices") == 1; }));
  logLines.clear();

  // The message service goes first and the client second. Ending the request wakes the resolution
  // when its own service is already gone, so it must touch none of that service's members.
  messages.reset();
  api.reset();
  // There is no waiting here: the task must have finished inside the client's destruction.
  ASSERT_TRUE(pending->done);
  EXPECT_EQ(tamrix::ApiService::errorText(pending->error), "Сервер недоступен");
  // Nothing ran on the destroyed service: no failure line, no fallback to the older key list.
  EXPECT_TRUE(logLines.empty());
  EXPECT_EQ(service.countOf("POST", "/api/v1/encryption/keys/batch"), 0);
}

TEST_F(Recipients, EveryDeviceOfEveryMemberInMemberOrderEachOnce) {
  installOwnKeys();
  auto bob = addPeer();
  registerDevice(bob, "bob-phone", publicKeyOf(1));
  registerDevice(bob, "bob-mac", publicKeyOf(2));
  // Bob stands in the list twice, once with a numeric user_id and once with userId as text, and
  // one member has no id. The repeat is folded and the entry without an id skipped, which leaves
  // two keys of Bob and one of this device.
  const Json members = Json::array({memberMap(bob.userId), Json{{"name", "no id"}}, memberMap(me.userId),
                                    Json{{"userId", std::to_string(bob.userId)}}});
  const auto keys = resolve(members, me.userId);
  ASSERT_EQ(keys.size(), 3u);
  // Only the user is checked for the first two keys, so the order of Bob's own devices is left
  // open.
  EXPECT_EQ(keys[0].userId, bob.userId);
  EXPECT_EQ(keys[1].userId, bob.userId);
  EXPECT_EQ(keys[2].userId, me.userId);
  EXPECT_EQ(keys[2].deviceId, deviceId());
  EXPECT_EQ(sourcesOf(keys), QStringList({"server_multi_device", "server_multi_device", "server_multi_device"}));
  for (const auto& k : keys) EXPECT_FALSE(k.isVerified || k.isMutualQrVerified || k.isRemoteTrusted);
}

// One contact, its stored key and its devices on the server: what the contact is encrypted for.
TEST_F(Recipients, TrustOfStoredAndServerKeys) {
  // Stored keys are dated from this moment, so the rows about equal, earlier and later times hold
  // only while the fake server reports this time for its devices.
  const QDateTime serverTime = QDateTime::fromString("2025-01-01T00:00:00.000Z", Qt::ISODateWithMs);
  // One row holds what is stored here, what the server lists and what must come out. The two
  // expected lists run in parallel, one entry for each resolved key.
  struct Case {
    const char* name;
    int storedKey;  // -1: none; else the pair index
    const char* storedSource;
    bool storedVerified;
    int64_t storedVersion;
    qint64 storedSecondsAfterServer;
    std::vector<int> serverKeys;  // pair indices of devices d0, d1, ...
    // Merged into the server's entry for d0 only, so the other devices stay without flags.
    Json d0Extras;
    QStringList expectedSources;
    std::vector<int> expectedKeys;
  };
  // For a verified QR key, a listed and flagged match narrows to one qr_mutual key, an unflagged
  // or unlisted one leaves the server's devices, and with no server key it is used as
  // qr_unilateral. An unverified stored key replaces a listed one only if the same key is listed
  // and its version is higher, or the version is equal and its time later: version 2 wins although
  // it is 100 s older, while version 5 loses when its key is not listed.
  const Case cases[] = {
      {"mutual QR pair narrows to the one device",
       1,
       "qr",
       true,
       1,
       0,
       {1, 2},
       Json{{"is_mutual_qr_verified", true}},
       {"qr_mutual"},
       {1}},
      {"server's mutual flag by its other name",
       1,
       "qr",
       true,
       1,
       0,
       {1, 2},
       Json{{"is_mutual_verified", true}},
       {"qr_mutual"},
       {1}},
      {"server's qr source counts only beside the QR key",
       1,
       "qr",
       true,
       1,
       0,
       {1},
       Json{{"source", "qr_mutual"}},
       {"qr_mutual"},
       {1}},
      {"QR key the server does not flag: server devices",
       1,
       "qr",
       true,
       1,
       0,
       {1, 2},
       Json::object(),
       {"server_multi_device", "server_multi_device"},
       {1, 2}},
      {"QR key not among server keys: server keys only",
       3,
       "qr",
       true,
       1,
       0,
       {1, 2},
       Json{{"is_mutual_qr_verified", true}},
       {"server_multi_device", "server_multi_device"},
       {1, 2}},
      {"QR key and no server key: unilateral", 3, "qr", true, 1, 0, {}, Json::object(), {"qr_unilateral"}, {3}},
      {"server flags without a local QR key verify nothing",
       -1,
       "",
       false,
       1,
       0,
       {1},
       Json{{"is_verified", true}, {"is_mutual_qr_verified", true}, {"source", "qr"}},
       {"server_multi_device"},
       {1}},
      {"unverified stored key, higher version, replaces",
       1,
       "server",
       false,
       2,
       -100,
       {1},
       Json::object(),
       {"server"},
       {1}},
      {"unverified stored key, same version, later, replaces",
       1,
       "server",
       false,
       1,
       1,
       {1},
       Json::object(),
       {"server"},
       {1}},
      {"unverified stored key, same version and time, dropped",
       1,
       "server",
       false,
       1,
       0,
       {1},
       Json::object(),
       {"server_multi_device"},
       {1}},
      {"unverified stored key, older, dropped",
       1,
       "server",
       false,
       1,
       -1,
       {1},
       Json::object(),
       {"server_multi_device"},
       {1}},
      {"server trust flags do not protect a server key",
       1,
       "server",
       false,
       2,
       0,
       {1},
       Json{{"is_verified", true}},
       {"server"},
       {1}},
      {"unverified key of a revoked device is left out",
       3,
       "server",
       false,
       5,
       0,
       {1, 2},
       Json::object(),
       {"server_multi_device", "server_multi_device"},
       {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new account for each row keeps stored keys and devices of earlier rows out. Its new id
    // also means that a device list kept for another row cannot answer the request.
    auto peer = addPeer();
    for (size_t d = 0; d < c.serverKeys.size(); ++d)
      registerDevice(peer, QStringLiteral("d%1").arg(d), publicKeyOf(c.serverKeys[d]));
    if (!c.d0Extras.empty()) server.account(peer.slot)->deviceEntryExtras["d0"] = c.d0Extras;
    if (c.storedKey >= 0)
      storeContactKey(peer.userId, publicKeyOf(c.storedKey), c.storedSource, c.storedVerified, c.storedVersion,
                      serverTime.addSecs(c.storedSecondsAfterServer));
    const auto keys = keysOf(resolve(Json::array({memberMap(peer.userId)}), std::nullopt), peer.userId);
    EXPECT_EQ(sourcesOf(keys), c.expectedSources);
    // The loop indexes expectedKeys by position in keys, so a different count must stop here. It
    // ends the whole test, and later rows do not run.
    ASSERT_EQ(keys.size(), c.expectedKeys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].publicKey, publicKeyOf(c.expectedKeys[i]));
      // Verified are the mutual pair and a server device whose key this device confirmed by QR;
      // nothing the server says makes a key verified.
      const bool mutual = keys[i].source == QLatin1String("qr_mutual");
      // With stored pair 1 and server pairs 1 and 2, the first key counts as confirmed and the
      // second does not. With stored pair 3 and no server key this is false, so a qr_unilateral
      // key is not a verified recipient.
      const bool listed = std::find(c.serverKeys.begin(), c.serverKeys.end(), c.storedKey) != c.serverKeys.end();
      const bool confirmedHere = listed && QLatin1String(c.storedSource) == QLatin1String("qr") &&
                                 keys[i].publicKey == publicKeyOf(c.storedKey);
      EXPECT_EQ(MessageEncryptionService::isMutualQrVerifiedKey(keys[i]), mutual);
      EXPECT_EQ(MessageEncryptionService::isVerifiedRecipientKey(keys[i]), mutual || confirmedHere)
          << keys[i].publicKey.left(40).toStdString();
    }
    // The stored contact key was saved without a device id, so the d0 in the result has to come
    // from the server's entry.
    if (c.expectedSources == QStringList{"qr_mutual"}) {
      EXPECT_EQ(keys[0].deviceId, "d0");
    }
  }
}

TEST_F(Recipients, OwnAccountKeepsEveryDeviceEvenWhenMutuallyVerified) {
  installOwnKeys(0);
  registerDevice(me, "my-phone", publicKeyOf(1));
  // For a contact, this flag beside the scanned key would narrow the list to that single device.
  // For the own account that would leave out this device, which then could not read its own
  // message.
  server.account(me.slot)->deviceEntryExtras["my-phone"] = Json{{"is_mutual_qr_verified", true}};
  storeContactKey(me.userId, publicKeyOf(1), "qr", true);
  const auto keys = resolve(Json::array({memberMap(me.userId)}), me.userId);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(sourcesOf(keys), QStringList({"server_multi_device", "server_multi_device"}));
}

TEST_F(Recipients, SendingDeviceIsAddedOrRepairedOnce) {
  installOwnKeys(0, false);
  auto bob = addPeer();
  registerDevice(bob, "bob-mac", publicKeyOf(1));
  const Json members = Json::array({memberMap(bob.userId), memberMap(me.userId)});

  // The server does not know this device: the entry is added at the end.
  auto keys = resolve(members, me.userId);
  EXPECT_EQ(sourcesOf(keys), QStringList({"server_multi_device", "local", "local_current_device"}));
  EXPECT_EQ(keys.back().deviceId, deviceId());
  EXPECT_EQ(keys.back().publicKey, publicKeyOf(0));

  // The server lists this device with another key: the own key, one version higher, and one repair.
  registerDevice(me, deviceId(), publicKeyOf(2));
  // The kept device list still lacks this device. Letting it expire makes the next call ask again
  // and see the other key.
  apiClock.advance(45s);
  keys = resolve(members, me.userId);
  const auto mine = keysOf(keys, me.userId);
  // The own key takes the place of the stale entry and does not stand beside it.
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].source, "local_current_device_repaired");
  EXPECT_EQ(mine[0].publicKey, publicKeyOf(0));
  EXPECT_EQ(mine[0].version, 2);
  // The repair may still be under way when the resolution returns, so the test waits for it before
  // reading the server's state.
  ASSERT_TRUE(waitUntil([&] { return service.countOf("POST", "/api/v1/encryption/devices/repair-key") == 1; }));
  EXPECT_EQ(server.account(me.slot)->encryptionKeys[deviceId()], publicKeyOf(0));
  const Json body = *service.requestsTo("/api/v1/encryption/devices/repair-key")[0].json();
  EXPECT_EQ(body["deviceType"], "macos");
  EXPECT_EQ(body["deviceName"], "Test Mac");

  // Sends within the 45 s the device list is kept meet the same stale key: each uses the own key,
  // none posts the repair again.
  for (int send = 0; send < 3; ++send) {
    // The kept list still names pair 2 although the server is already repaired, so each pass meets
    // the mismatch again.
    const auto again = keysOf(resolve(members, me.userId), me.userId);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].publicKey, publicKeyOf(0));
  }
  // Another stale key on the server is another repair, and only that one.
  registerDevice(me, deviceId(), publicKeyOf(3));
  apiClock.advance(45s);
  EXPECT_EQ(keysOf(resolve(members, me.userId), me.userId)[0].publicKey, publicKeyOf(0));
  // Waits for the key itself to change back, so the count below is read after the second repair
  // has taken effect.
  ASSERT_TRUE(waitUntil([&] { return server.account(me.slot)->encryptionKeys[deviceId()] == publicKeyOf(0); }));
  // One repair for pair 2 and one for pair 3 make two, so the three sends in between added none.
  EXPECT_EQ(service.countOf("POST", "/api/v1/encryption/devices/repair-key"), 2);
}

TEST_F(Recipients, WithoutCurrentUserIdTheCurrentUserStepsAreSkipped) {
  installOwnKeys(0, false);
  auto bob = addPeer();
  registerDevice(bob, "bob-mac", publicKeyOf(1));
  // The own device is unknown to the server here too, but without a user id there is no account to
  // add it to, so Bob's key is the only result.
  const auto keys = resolve(Json::array({memberMap(bob.userId)}), std::nullopt);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].userId, bob.userId);
  EXPECT_EQ(service.countOf("POST", "/api/v1/encryption/devices/repair-key"), 0);
}

TEST_F(Recipients, NoKeysAnywhereFallsBackToThePerUserListAndStoresIt) {
  installOwnKeys(0, false);
  auto bob = addPeer();
  const Json members = Json::array({memberMap(bob.userId), memberMap(me.userId)});
  // Bob has an account but no device yet, so neither the device list nor the older list has a key
  // for him.
  auto keys = resolve(members, me.userId);
  // Nothing known: only this device's own entry.
  EXPECT_EQ(sourcesOf(keys), QStringList({"local", "local_current_device"}));
  // The number of calls to the older list is left open, while the warning about falling back must
  // appear exactly once.
  EXPECT_GE(service.countOf("POST", "/api/v1/encryption/keys/batch"), 1);
  EXPECT_EQ(linesWith(LeveledLogger::Level::warning, "fallback на старую логику"), 1);

  // A server that answers nothing useful for the device list still has the per-user list.
  registerDevice(bob, "bob-mac", publicKeyOf(1));
  // The reply arrives, but its devices field holds a text where a list belongs, so it cannot be
  // used.
  service.onJson("POST", "/api/v1/encryption/keys/batch-devices", Json{{"devices", "broken"}});
  // The same two ids would otherwise be answered from the kept list, and the broken reply would
  // not be met.
  apiClock.advance(45s);
  keys = keysOf(resolve(members, me.userId), bob.userId);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].source, "server");
  // A key from the per-user list belongs to the user as a whole and names no device.
  EXPECT_FALSE(keys[0].deviceId);
  // This warning tells a device list that failed from one that was merely empty, as in the first
  // half.
  EXPECT_EQ(linesWith(LeveledLogger::Level::warning, "Ошибка multi-device API"), 1);
}

}  // namespace
