// The send decision, the body of an outgoing text, the group summary and the plaintext rule.
#include "services/crypto/encryption_required_exception.h"
#include "services/e2e/message_encryption_fixture.h"

using namespace std::chrono_literals;
using tamrix::ChatEncryptionPolicyEntry;
using tamrix::EncryptionRequiredException;
using tamrix::GroupComposeSecuritySummary;
using tamrix::Json;
using tamrix::OutgoingEncryptionDecision;
using tamrix::OutgoingEncryptionMode;
using tamrix::testing::MessageEncryptionFixture;
using tamrix::testing::publicKeyOf;
using tamrix::testing::runTask;

namespace {

using SendMode = MessageEncryptionFixture;

// Runs the send path from the choice of mode to the finished JSON body, using the fixture's fake
// server, keys and identity. A test installs own keys, adds peers, devices or stored contact keys,
// and then asks for the decision, the group summary or the body. On a plaintext fallback the
// decision's reason returns in the body, or in the exception when the policy entry forbids plain
// text. Own keys have to be installed first, because without them the members' keys do not matter.
const ChatEncryptionPolicyEntry kAllowsPlaintext(false, false);

// Returns the names in iteration order, so comparing the result also checks the order of the
// fields. The list expected further down is not alphabetical, which works only because Json keeps
// insertion order.
std::vector<std::string> keysOfMap(const Json& map) {
  std::vector<std::string> out;
  for (auto it = map.begin(); it != map.end(); ++it) out.push_back(it.key());
  return out;
}

// installOwnKeys() is deliberately not called here, so the reason is the sender's own missing_keys
// and no member is named in the decision.
TEST_F(SendMode, WithoutOwnPrivateKeyEverythingGoesPlain) {
  const auto decision = runTask(messages->resolveEncryptionModeForSend(*api, identity, Json::array({memberMap(5)})));
  EXPECT_EQ(decision,
            (OutgoingEncryptionDecision{OutgoingEncryptionMode::plaintextFallback, "missing_keys", {}, false}));
  const auto summary =
      runTask(messages->resolveGroupComposeSecuritySummary(*api, identity, Json::array({memberMap(5)})));
  // The same state reads differently in the two results: the decision falls back to plain text,
  // while the summary reports encryption as unavailable.
  EXPECT_EQ(summary.mode, OutgoingEncryptionMode::encryptionUnavailable);
  EXPECT_EQ(summary.reason, "missing_keys");
  // The list holds one member, yet two are counted and both lack keys. In the group test below the
  // current user is already in the list, and four entries count as four.
  EXPECT_EQ(summary.memberCount, 2);
  EXPECT_EQ(summary.missingKeyCount, 2);
}

TEST_F(SendMode, MembersWithoutKeysAreNamedAndThePlainBodyCarriesTheReason) {
  installOwnKeys();
  // The peer gets no registered device, so there is no public key for him and the reason becomes
  // missing_user_key.
  auto bob = addPeer();
  struct Case {
    Json member;
    QString label;
  };
  // The label is the name if there is one, then the email, then "user" with the id. A name that is
  // not a string is turned into text instead of being skipped, so 17 gives "17".
  const Case cases[] = {
      {Json{{"user_id", bob.userId}, {"name", "Боб"}, {"email", "bob@example.org"}}, "Боб"},
      {Json{{"user_id", bob.userId}, {"email", "bob@example.org"}}, "bob@example.org"},
      {Json{{"user_id", bob.userId}, {"name", 17}}, "17"},
      {Json{{"user_id", bob.userId}}, QStringLiteral("user %1").arg(bob.userId)},
  };
  for (const Case& c : cases) {
    // The current user is in the list too but has keys, so the decision must name the peer alone.
    const Json members = Json::array({c.member, memberMap(me.userId)});
    const auto decision = runTask(messages->resolveEncryptionModeForSend(*api, identity, members));
    EXPECT_EQ(decision, (OutgoingEncryptionDecision{
                            OutgoingEncryptionMode::plaintextFallback, "missing_user_key", {c.label}, true}));
  }
  const Json members = Json::array({memberMap(bob.userId, "Боб"), memberMap(me.userId)});
  // Comparing the whole dump fixes the field order and also proves that no further field, such as
  // an empty key map, gets into a plain body.
  const Json body = runTask(messages->encryptMessageForSending("привет", members, identity, *api, kAllowsPlaintext));
  EXPECT_EQ(body.dump(), R"({"text":"привет","encrypted":false,"encryption_mode":"plaintext_fallback",)"
                         R"("encryption_fallback_reason":"missing_user_key"})");
  // Exactly one line, although the loop above already resolved the same member under the same
  // name: resolving alone does not log this, sending does.
  EXPECT_EQ(linesWith(tamrix::LeveledLogger::Level::info,
                      "ℹ️ Не хватает E2E ключей для: Боб. Отправляю без "
                      "шифрования."),
            1);

  // An empty member list has a mode and reason of its own. With an entry that allows plain text it
  // still produces a body instead of an exception.
  const Json none = runTask(messages->encryptMessageForSending("x", Json::array(), identity, *api, kAllowsPlaintext));
  EXPECT_EQ(none["encryption_mode"], "encryption_unavailable");
  EXPECT_EQ(none["encryption_fallback_reason"], "missing_members");
}

TEST_F(SendMode, AForbiddingPolicyRaisesUnlessTheUserConfirmed) {
  installOwnKeys();
  auto bob = addPeer();
  const Json members = Json::array({memberMap(bob.userId), memberMap(me.userId)});
  struct Case {
    ChatEncryptionPolicyEntry entry;
    bool confirmed;
    bool raises;
  };
  // It raises only when the entry's first flag is true, the second is false and the user has not
  // confirmed. Changing any one of these lets the plain body through, as the last three rows show
  // one by one.
  const Case cases[] = {
      {ChatEncryptionPolicyEntry(), false, true},
      {ChatEncryptionPolicyEntry(true, false), true, false},
      {ChatEncryptionPolicyEntry(true, true), false, false},
      {ChatEncryptionPolicyEntry(false, false), false, false},
  };
  for (const Case& c : cases) {
    // Both outcomes are checked in one loop: getting past the call means nothing was raised, and
    // the handler means the opposite. An exception of another type is not caught and fails the
    // test.
    try {
      const Json body =
          runTask(messages->encryptMessageForSending("секрет", members, identity, *api, c.entry, c.confirmed));
      EXPECT_FALSE(c.raises);
      EXPECT_EQ(body["text"], "секрет");
    } catch (const EncryptionRequiredException& error) {
      EXPECT_TRUE(c.raises);
      EXPECT_EQ(error.reason(), "missing_user_key");
    }
  }
  // The default entry is the secure one.
  EXPECT_THROW(runTask(messages->encryptMessageForSending("x", Json::array(), identity, *api)),
               EncryptionRequiredException);
}

TEST_F(SendMode, OnlyTheCurrentUserEncryptsAsLocallyVerifiedAndDecryptsBack) {
  installOwnKeys();
  // No contact key is stored for the current user, and the mode is still the locally verified one:
  // the user's own devices need no QR check.
  const Json members = Json::array({memberMap(me.userId)});
  const auto decision = runTask(messages->resolveEncryptionModeForSend(*api, identity, members));
  EXPECT_EQ(decision.mode, OutgoingEncryptionMode::e2eLocalVerified);
  // No policy entry is passed, so the strict default applies and a fallback would throw here
  // instead of returning a plain body.
  const Json body = runTask(messages->encryptMessageForSending("сам себе", members, identity, *api));
  EXPECT_EQ(keysOfMap(body),
            (std::vector<std::string>{"encrypted", "encrypted_text", "nonce", "mac", "encrypted_keys",
                                      "encrypted_keys_meta", "encrypted_keys_format", "encryption_mode"}));
  EXPECT_EQ(body["encryption_mode"], "e2e_local_verified");
  EXPECT_EQ(body["encrypted_keys_format"], "v2");
  // Wrapped keys are stored under "userId:deviceId", so user 7 on device "abc" would be found
  // under "7:abc". Without this entry the sending device could not read its own message back.
  const std::string keyId = std::to_string(me.userId) + ":" + deviceId().toStdString();
  ASSERT_TRUE(body["encrypted_keys"].contains(keyId));
  const QString plain = runTask(
      encryption->decryptMessage(*tamrix::jsonString(body["encrypted_text"]), *tamrix::jsonString(body["nonce"]),
                                 *tamrix::jsonString(body["mac"]), *tamrix::jsonString(body["encrypted_keys"][keyId])));
  EXPECT_EQ(plain, "сам себе");
  // The second resolution of the send came from the device-list cache.
  EXPECT_EQ(service.countOf("POST", "/api/v1/encryption/keys/batch-devices"), 1);
}

TEST_F(SendMode, ServerFlagsAloneGiveServerModeAndAMutualQrPairGivesLocalVerified) {
  installOwnKeys();
  auto bob = addPeer();
  registerDevice(bob, "bob-mac", publicKeyOf(1));
  // These flags are only the server's word. With no matching contact key stored on this side, they
  // give e2eServer and not the locally verified mode.
  server.account(bob.slot)->deviceEntryExtras["bob-mac"] = Json{{"is_mutual_verified", true}, {"is_verified", true}};
  const Json members = Json::array({memberMap(bob.userId), memberMap(me.userId)});
  auto decision = runTask(messages->resolveEncryptionModeForSend(*api, identity, members));
  EXPECT_EQ(decision, (OutgoingEncryptionDecision{OutgoingEncryptionMode::e2eServer, "server_keys", {}, true}));
  const Json body = runTask(messages->encryptMessageForSending("hi", members, identity, *api));
  EXPECT_EQ(body["encryption_mode"], "e2e_server");
  EXPECT_FALSE(body.contains("text"));
  EXPECT_FALSE(body.contains("encryption_fallback_reason"));

  // The stored key equals the one the peer's device registered, and the server flags set above
  // still stand. The two together raise the mode.
  storeContactKey(bob.userId, publicKeyOf(1), "qr", true);
  decision = runTask(messages->resolveEncryptionModeForSend(*api, identity, members));
  EXPECT_EQ(decision.mode, OutgoingEncryptionMode::e2eLocalVerified);
}

TEST_F(SendMode, GroupSummaryCountsVerifiedServerAndMissingMembers) {
  installOwnKeys();
  auto verified = addPeer();
  auto serverOnly = addPeer();
  // This peer never registers a device, and one such member is enough to turn the whole group to
  // plaintextFallback.
  auto keyless = addPeer();
  registerDevice(verified, "v", publicKeyOf(1));
  server.account(verified.slot)->deviceEntryExtras["v"] = Json{{"is_mutual_qr_verified", true}};
  storeContactKey(verified.userId, publicKeyOf(1), "qr", true);
  registerDevice(serverOnly, "s", publicKeyOf(2));
  const Json members = Json::array(
      {memberMap(me.userId), memberMap(verified.userId), memberMap(serverOnly.userId), memberMap(keyless.userId)});
  const auto summary = runTask(messages->resolveGroupComposeSecuritySummary(*api, identity, members));
  // Of the 4 members, 2 are verified (the current user and the QR-checked peer), 1 has only server
  // keys and 1 has none: 2 + 1 + 1 = 4.
  EXPECT_EQ(summary, (GroupComposeSecuritySummary{OutgoingEncryptionMode::plaintextFallback, "missing_user_key", 4, 2,
                                                  1, 1, true}));
  const auto empty =
      runTask(messages->resolveGroupComposeSecuritySummary(*api, tamrix::ManualIdentity(), Json::array()));
  EXPECT_EQ(empty, (GroupComposeSecuritySummary{OutgoingEncryptionMode::encryptionUnavailable, "missing_members", 0, 0,
                                                0, 0, false}));
}

}  // namespace
