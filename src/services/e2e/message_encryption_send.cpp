/*
 * Decides whether an outgoing text leaves encrypted or plain, and builds the JSON fields of its
 * body to match. _decide does the judging: it looks at the device's own keys, the member list and
 * the keys resolved for the members, and returns the mode together with those keys.
 * resolveEncryptionModeForSend hands out just the verdict, while encryptMessageForSending acts on
 * it by sealing the text, throwing, or returning it as it is. resolveGroupComposeSecuritySummary
 * runs the key resolution itself to count members by coverage, and ranks missing, server and
 * verified keys in the same order as _decide.
 */
#include "logging/perf_trace.h"
#include "services/crypto/encryption_required_exception.h"
#include "services/e2e/message_encryption_service.h"
#include "services/storage/current_identity.h"

#include <map>
#include <set>

// The send decision of an outgoing text, its body fields, and the key coverage of a group.
namespace tamrix {
namespace {

// The pointer leads into members, so it is good only while that array lives unchanged. When an id
// occurs twice, the first entry wins.
const Json* memberWithId(const Json& members, int64_t userId) {
  if (!members.is_array()) return nullptr;
  for (const Json& m : members) {
    if (MessageEncryptionService::resolveMemberUserId(m) == userId) return &m;
  }
  return nullptr;
}

// A present value as text: a text as it is, anything else in its JSON form.
std::optional<QString> presentText(const Json& map, const char* key) {
  if (!map.is_object()) return std::nullopt;
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  return QString::fromStdString(it->dump());
}

}  // namespace

// Falls back from name to email to the bare id, so a member 42 with neither, or no longer in the
// list, is shown as "user 42". The labels keep the order of missing.
QStringList MessageEncryptionService::_missingLabels(const Json& members, const std::vector<int64_t>& missing) {
  QStringList labels;
  for (int64_t id : missing) {
    const Json* m = memberWithId(members, id);
    std::optional<QString> label;
    if (m) label = presentText(*m, "name");
    if (m && !label) label = presentText(*m, "email");
    labels << label.value_or(QStringLiteral("user ") + QString::number(id));
  }
  return labels;
}

QCoro::Task<MessageEncryptionService::Decided> MessageEncryptionService::_decide(ApiService& api,
                                                                                 std::optional<int64_t> currentUserId,
                                                                                 Json members) {
  Decided out;
  // Own keys are checked before anything is resolved, so a device without them answers without
  // asking for the members' keys.
  if (!(co_await _encryption->hasKeys())) {
    out.decision = {OutgoingEncryptionMode::plaintextFallback, QStringLiteral("missing_keys"), {}, false};
    co_return out;
  }
  const OutgoingEncryptionDecision noMembers{
      OutgoingEncryptionMode::encryptionUnavailable, QStringLiteral("missing_members"), {}, true};
  if (!members.is_array() || members.empty()) {
    out.decision = noMembers;
    co_return out;
  }
  const auto ids = recipientUserIds(members, currentUserId);
  // With a known current user ids holds at least that user, so this is reached when the account is
  // unknown and no member carries a readable id.
  if (ids.empty()) {
    out.decision = noMembers;
    co_return out;
  }
  out.keys = co_await resolveRecipientKeys(members, api, ids, currentUserId);
  // One verified key is enough to put a user into verified: with two devices listed and one of
  // them confirmed, the member counts as verified.
  std::set<int64_t> covered;
  std::set<int64_t> verified;
  for (const auto& key : out.keys) {
    covered.insert(key.userId);
    if (isVerifiedRecipientKey(key)) verified.insert(key.userId);
  }
  std::vector<int64_t> missing;
  bool allVerified = true;
  for (int64_t id : ids) {
    // The sender's own account neither blocks encryption nor lowers the mode. If ids holds nobody
    // else, missing stays empty and allVerified stays true.
    if (currentUserId && id == *currentUserId) continue;
    if (!covered.contains(id)) missing.push_back(id);
    if (!verified.contains(id)) allVerified = false;
  }
  // A single uncovered member turns the whole message to plaintextFallback: with keys for 9 of 10
  // members, the tenth still decides. This test has to precede allVerified, since an uncovered
  // member also clears that flag and would otherwise end up as e2eServer.
  if (!missing.empty()) {
    out.decision = {OutgoingEncryptionMode::plaintextFallback, QStringLiteral("missing_user_key"),
                    _missingLabels(members, missing), true};
  } else if (allVerified) {
    out.decision = {OutgoingEncryptionMode::e2eLocalVerified, QStringLiteral("local_verified"), {}, true};
  } else {
    out.decision = {OutgoingEncryptionMode::e2eServer, QStringLiteral("server_keys"), {}, true};
  }
  co_return out;
}

QCoro::Task<OutgoingEncryptionDecision> MessageEncryptionService::resolveEncryptionModeForSend(
    ApiService& api, const CurrentIdentity& identity, Json members) {
  const auto currentUserId = currentUserIdOf(identity);
  auto deciding = _decide(api, currentUserId, std::move(members));
  const OutgoingEncryptionDecision decision = (co_await deciding).decision;
  co_return decision;
}

// Returns body fields in one of two shapes, told apart by "encrypted", and throws
// EncryptionRequiredException when plain text is not permitted. identity and api are references
// held across co_await, so the caller must keep both alive until the task ends.
QCoro::Task<Json> MessageEncryptionService::encryptMessageForSending(QString text, Json members,
                                                                     const CurrentIdentity& identity, ApiService& api,
                                                                     ChatEncryptionPolicyEntry entry,
                                                                     bool plaintextConfirmed) {
  const auto currentUserId = currentUserIdOf(identity);
  const int memberCount = members.is_array() ? static_cast<int>(members.size()) : 0;
  PerfTrace::start(QStringLiteral("encrypt_message"), Json{{"members", memberCount}});
  // members is copied here, not moved, because the encrypted branch resolves the recipients from
  // it again.
  const OutgoingEncryptionDecision decision = (co_await _decide(api, currentUserId, members)).decision;
  if (isEncryptedMode(decision.mode)) {
    // The second resolution is served from the device-list cache.
    const auto recipients = recipientUserIds(members, currentUserId);
    auto resolving = resolveRecipientKeys(members, api, recipients, currentUserId);
    const auto keys = co_await resolving;
    _log.info(QStringLiteral("🔐 Шифрование сообщения для %1 устройств...").arg(keys.size()));
    const EncryptMessageResult sealed = co_await _encryption->encryptMessageWithMeta(text, keys);
    PerfTrace::end(QStringLiteral("encrypt_message"),
                   Json{{"encrypted", true}, {"recipients", static_cast<int64_t>(keys.size())}});
    co_return Json{{"encrypted", true},
                   {"encrypted_text", toStd(sealed.encryptedText)},
                   {"nonce", toStd(sealed.nonce)},
                   {"mac", toStd(sealed.mac)},
                   {"encrypted_keys", sealed.encryptedKeys},
                   {"encrypted_keys_meta", sealed.encryptedKeysMeta},
                   {"encrypted_keys_format", "v2"},
                   {"encryption_mode", toStd(outgoingEncryptionModeWireText(decision.mode))}};
  }
  // The trace is closed before the policy check, so a refused send ends its measurement too.
  PerfTrace::end(QStringLiteral("encrypt_message"),
                 Json{{"encrypted", false}, {"reason", toStd(decision.encryptionFallbackReason)}});
  // Either permission is sufficient: the chat's policy entry or the confirmation given for this
  // message. Without both, the exception carries the fallback reason and no body with the text is
  // produced.
  if (!entry.allowsPlaintext() && !plaintextConfirmed) {
    throw EncryptionRequiredException(decision.encryptionFallbackReason);
  }
  if (!decision.missingKeyLabels.isEmpty()) {
    _log.info(QStringLiteral("ℹ️ Не хватает E2E ключей для: ") +
              decision.missingKeyLabels.join(QStringLiteral(", ")) + QStringLiteral(". Отправляю без шифрования."));
  } else {
    _log.info(QStringLiteral("ℹ️ E2E недоступно (") + decision.encryptionFallbackReason +
              QStringLiteral("), отправляю без шифрования"));
  }
  co_return Json{{"text", toStd(text)},
                 {"encrypted", false},
                 {"encryption_mode", toStd(outgoingEncryptionModeWireText(decision.mode))},
                 {"encryption_fallback_reason", toStd(decision.encryptionFallbackReason)}};
}

// Counts the members by key coverage, the current user included, and derives one mode for the
// group from the counts.
QCoro::Task<GroupComposeSecuritySummary> MessageEncryptionService::resolveGroupComposeSecuritySummary(
    ApiService& api, const CurrentIdentity& identity, Json members) {
  const auto currentUserId = currentUserIdOf(identity);
  const auto ids = recipientUserIds(members, currentUserId);
  GroupComposeSecuritySummary summary;
  if (ids.empty()) {
    summary.reason = QStringLiteral("missing_members");
    co_return summary;
  }
  if (!(co_await _encryption->hasKeys())) {
    summary.reason = QStringLiteral("missing_keys");
    // Without own keys nothing can be sealed, so all ids are reported as missing: a group of 5
    // gives memberCount 5 and missingKeyCount 5. The mode keeps the default of the summary.
    summary.memberCount = summary.missingKeyCount = static_cast<int>(ids.size());
    co_return summary;
  }
  const auto keys = co_await resolveRecipientKeys(members, api, ids, currentUserId);
  std::map<int64_t, bool> byUser;  // user -> has a mutually verified key
  // The index operator creates an absent user as false, and the "or" keeps an earlier true. Having
  // an entry at all means the user has some key, which the loop below tells apart from having
  // none.
  for (const auto& key : keys) byUser[key.userId] = byUser[key.userId] || isVerifiedRecipientKey(key);
  summary.memberCount = static_cast<int>(ids.size());
  summary.hasOwnKeys = true;
  // Each id lands in exactly one counter, so the three add up to memberCount. For the sender, one
  // verified member, one with a server key and one without a key, the result is 2 verified, 1
  // server and 1 missing, and the mode becomes plaintextFallback.
  for (int64_t id : ids) {
    if (currentUserId && id == *currentUserId) {
      ++summary.verifiedCount;
    } else if (auto it = byUser.find(id); it == byUser.end()) {
      ++summary.missingKeyCount;
    } else if (it->second) {
      ++summary.verifiedCount;
    } else {
      ++summary.serverKeyCount;
    }
  }
  if (summary.missingKeyCount > 0) {
    summary.mode = OutgoingEncryptionMode::plaintextFallback;
    summary.reason = QStringLiteral("missing_user_key");
  } else if (summary.serverKeyCount > 0) {
    summary.mode = OutgoingEncryptionMode::e2eServer;
    summary.reason = QStringLiteral("server_keys");
  } else {
    summary.mode = OutgoingEncryptionMode::e2eLocalVerified;
    summary.reason = QStringLiteral("local_verified");
  }
  co_return summary;
}

}  // namespace tamrix
