/*
 * Checks how a chat's encryption policy is read from raw JSON, changed by copying and written
 * back. An entry holds two flags, and a policy holds one entry for each of the four message kinds.
 * Input of the wrong shape or type falls back to the strict values: encryption required, no
 * plaintext on failure.
 */
#include "services/crypto/chat_encryption_policy.h"

#include "services/crypto/encryption_required_exception.h"

#include <gtest/gtest.h>

using tamrix::ChatEncryptionPolicy;
using tamrix::ChatEncryptionPolicyEntry;
using tamrix::ChatPolicyMessageType;
using tamrix::Json;

namespace {

TEST(ChatEncryptionPolicyEntry, ReadsOnlyBooleansAndDecidesPlaintext) {
  struct Case {
    const char* raw;
    bool require;
    bool allow;
    // Plaintext may go out when encryption is not required or when the fallback is allowed, so
    // false/false and true/true both give true.
    bool allowsPlaintext;
  };
  // Values are not coerced: 0 and "false" leave encryption required, and 1 and "true" do not allow
  // the fallback. Only real JSON booleans change a flag.
  const Case cases[] = {
      {"null", true, false, false},
      {"{}", true, false, false},
      {R"({"require_encryption": false})", false, false, true},
      {R"({"require_encryption": 0})", true, false, false},
      {R"({"require_encryption": "false", "allow_plaintext_on_failure": "true"})", true, false, false},
      {R"({"require_encryption": true, "allow_plaintext_on_failure": true})", true, true, true},
      {R"({"allow_plaintext_on_failure": 1})", true, false, false},
      {R"([false, true])", true, false, false},
  };
  for (const Case& c : cases) {
    const auto entry = ChatEncryptionPolicyEntry::fromRaw(Json::parse(c.raw));
    EXPECT_EQ(entry.requireEncryption(), c.require) << c.raw;
    EXPECT_EQ(entry.allowPlaintextOnFailure(), c.allow) << c.raw;
    EXPECT_EQ(entry.allowsPlaintext(), c.allowsPlaintext) << c.raw;
  }
  // The secure default forbids plaintext.
  EXPECT_FALSE(ChatEncryptionPolicyEntry().allowsPlaintext());
}

TEST(ChatEncryptionPolicyEntry, CopyWithKeepsWhatIsNotGiven) {
  const ChatEncryptionPolicyEntry entry(false, true);
  EXPECT_EQ(entry.copyWith(), entry);
  EXPECT_EQ(entry.copyWith(true), ChatEncryptionPolicyEntry(true, true));
  // The nullopt skips the first flag, so require stays false and only the fallback changes from
  // true to false.
  EXPECT_EQ(entry.copyWith(std::nullopt, false), ChatEncryptionPolicyEntry(false, false));
  EXPECT_EQ(entry.toJson().dump(), R"({"require_encryption":false,"allow_plaintext_on_failure":true})");
}

TEST(ChatEncryptionPolicy, RawValuesThatAreNoMapsGiveSecureDefaults) {
  // Covers a policy that is no object as well as one whose entries are none; either way the
  // affected kinds get the default entry.
  const char* raws[] = {"null", "{}", R"({"text": 1, "image": "x", "file": [], "voice": true})", R"("policy")"};
  for (const char* raw : raws) {
    const auto policy = ChatEncryptionPolicy::fromRaw(Json::parse(raw));
    EXPECT_EQ(policy, ChatEncryptionPolicy::secureDefaults()) << raw;
    EXPECT_EQ(policy.entries().size(), 4u) << raw;
  }
  // Each flag defaults by itself: voice gives only the first and text only the second, and the
  // other keeps its strict value. The kind left out gets a full default entry.
  const auto mixed = ChatEncryptionPolicy::fromRaw(
      Json::parse(R"({"voice": {"require_encryption": false}, "text": {"allow_plaintext_on_failure": true}})"));
  EXPECT_EQ(mixed.forType(ChatPolicyMessageType::voice), ChatEncryptionPolicyEntry(false, false));
  EXPECT_EQ(mixed.forType(ChatPolicyMessageType::text), ChatEncryptionPolicyEntry(true, true));
  EXPECT_EQ(mixed.forType(ChatPolicyMessageType::file), ChatEncryptionPolicyEntry());
}

TEST(ChatEncryptionPolicy, ToJsonWritesAllFourKindsInOrder) {
  const ChatEncryptionPolicy onlyImage({{ChatPolicyMessageType::image, ChatEncryptionPolicyEntry(false, false)}});
  // Comparing the dumped text pins the key order too. The kinds missing from the constructor are
  // written with defaults, and alphabetical sorting would put file first.
  EXPECT_EQ(onlyImage.toJson().dump(), R"({"text":{"require_encryption":true,"allow_plaintext_on_failure":false},)"
                                       R"("image":{"require_encryption":false,"allow_plaintext_on_failure":false},)"
                                       R"("file":{"require_encryption":true,"allow_plaintext_on_failure":false},)"
                                       R"("voice":{"require_encryption":true,"allow_plaintext_on_failure":false}})");
  // Read back and written again, the form is unchanged.
  EXPECT_EQ(ChatEncryptionPolicy::fromRaw(onlyImage.toJson()).toJson(), onlyImage.toJson());
}

TEST(ChatEncryptionPolicy, CopyWithTypeLeavesTheOriginal) {
  const auto original = ChatEncryptionPolicy::secureDefaults();
  const auto changed = original.copyWithType(ChatPolicyMessageType::file, ChatEncryptionPolicyEntry(true, true));
  EXPECT_EQ(original.forType(ChatPolicyMessageType::file), ChatEncryptionPolicyEntry());
  // The new entry still requires encryption; plaintext is allowed here through the fallback flag
  // alone.
  EXPECT_TRUE(changed.forType(ChatPolicyMessageType::file).allowsPlaintext());
  EXPECT_FALSE(changed.forType(ChatPolicyMessageType::text).allowsPlaintext());
}

TEST(EncryptionRequiredException, NamesTheReason) {
  const tamrix::EncryptionRequiredException error(QStringLiteral("missing_user_key"));
  EXPECT_EQ(error.reason(), "missing_user_key");
  EXPECT_TRUE(error.message().contains("missing_user_key"));
}

}  // namespace
