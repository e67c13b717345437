// The real session registers this device's RSA key; the chat-level encryption then finds that
// same device among the server's keys and encrypts for it without a repair.
#include "providers/session/auth_flow_fixture.h"
#include "providers/session/session_identity.h"
#include "services/crypto/crypto_primitives.h"
#include "services/e2e/message_encryption_service.h"
#include "services/keys/contact_keys_service.h"

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::MessageEncryptionService;
using tamrix::OutgoingEncryptionMode;
using tamrix::testing::AuthFlowFixture;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

using SessionRecipients = AuthFlowFixture;

TEST_F(SessionRecipients, TheRegisteredDeviceIsTheSendingDevice) {
  const QString slot = registerDevice();
  ASSERT_FALSE(slot.isEmpty());
  auto* account = server.account(slot);
  ASSERT_NE(account, nullptr);
  // The first RSA keys are made and registered after the deferred start of the session.
  clock.advance(500ms);
  ASSERT_TRUE(waitUntil([&] { return !account->encryptionKeys.empty(); }, 15s));

  // Another member, registered the same way from their own installation.
  const QString peerSlot = server.addAccount(tamrix::crypto::randomBytes(32));
  const auto peerKeys = runTask(encryption->generateRSAKeyPair(), 30s);
  tamrix::ApiService peerApi(
      tamrix::ApiServiceOptions{service.baseUrl(), nullptr, server.issueAccessToken(peerSlot), &apiClock});
  runTask(peerApi.registerOrRepairEncryptionDevice("peer-mac", "Peer", peerKeys["publicKey"]));
  const int64_t peer = server.account(peerSlot)->userId;

  tamrix::SessionIdentity identity(*activeSlot, *auth);
  MessageEncryptionService messages(encryption, tamrix::ContactKeysService(e2eStore), *deviceIds, clock);
  const Json members = Json::array({Json{{"user_id", peer}}, Json{{"user_id", account->userId}}});
  const auto decision = runTask(messages.resolveEncryptionModeForSend(*rest, identity, members));
  EXPECT_EQ(decision.mode, OutgoingEncryptionMode::e2eServer);
  const Json body = runTask(messages.encryptMessageForSending("привет", members, identity, *rest));
  const QString device = runTask(deviceIds->getDeviceId());
  std::vector<std::string> ids;
  for (auto it = body["encrypted_keys"].begin(); it != body["encrypted_keys"].end(); ++it) ids.push_back(it.key());
  EXPECT_EQ(ids, (std::vector<std::string>{std::to_string(peer) + ":peer-mac",
                                           std::to_string(account->userId) + ":" + device.toStdString()}));
  EXPECT_EQ(body["encrypted_keys_meta"][std::to_string(account->userId) + ":" + device.toStdString()]["source"],
            "server_multi_device");
  EXPECT_EQ(service.countOf("POST", "/api/v1/encryption/devices/repair-key"), 0);
}

}  // namespace
