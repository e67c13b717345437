// The encryption badge of every row: how a message written into the chat would be sent now, from
// the members' keys stored on this device and one batched query of their registered devices; and
// the members' key, online and avatar states the rows fall back on.
#include "features/chat_list/controllers/chat_list_controller.h"

#include "services/api/api_service.h"
#include "services/crypto/encryption_service.h"
#include "services/e2e/message_encryption_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/storage/current_identity.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace tamrix {

namespace {

std::optional<int64_t> memberUserId(const Json& member, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (const Json* v = mapread::present(member, key)) {
      if (const std::optional<int64_t> id = safeInt(*v)) return id;
    }
  }
  return std::nullopt;
}

// The other members' user ids of a chat in the order first met; throws for members that are no list.
std::vector<int64_t> otherMemberIds(const Json& chat, const std::optional<int64_t>& me) {
  std::vector<int64_t> ids;
  const Json* members = mapread::present(chat, "members");
  if (!members) return ids;
  if (!members->is_array()) throw std::runtime_error("members is not a list");
  for (const Json& m : *members) {
    if (!m.is_object()) continue;
    const std::optional<int64_t> id = memberUserId(m, {"user_id", "id", "userId"});
    if (!id || (me && *id == *me) || std::find(ids.begin(), ids.end(), *id) != ids.end()) continue;
    ids.push_back(*id);
  }
  return ids;
}

}  // namespace

QCoro::Task<void> ChatListController::_resolveChatEncryptionModes(bool emitUiUpdate) {
  QPointer<ChatListController> self(this);
  const int generation = _generation;
  const int run = ++_encryptionModesGeneration;
  co_await _resolveModesRun(self, generation, run, emitUiUpdate);
}

QCoro::Task<void> ChatListController::_resolveModesRun(QPointer<ChatListController> self, int generation, int run,
                                                       bool emitUiUpdate) {
  try {
    const bool hasKeys = co_await self->_decrypt.messageEncryption().encryption().hasKeys();
    if (!self || !self->_current(generation)) co_return;
    const std::optional<int64_t> me = self->_identity.currentUserId();
    std::set<int64_t> all;
    for (const HeldChat& held : self->_chats) {
      const std::vector<int64_t> others = otherMemberIds(held.map(), me);
      all.insert(others.begin(), others.end());
    }
    const std::vector<int64_t> ids(all.begin(), all.end());  // ascending
    std::map<int64_t, ContactPublicKey> stored;
    if (!ids.empty()) {
      auto pairs = co_await self->_contactKeys.getContactKeysForUserIds(ids);
      if (!self || !self->_current(generation)) co_return;
      for (auto& [id, key] : pairs) stored.emplace(id, std::move(key));
    }
    // The public keys of each user's registered devices.
    std::map<int64_t, std::set<QString>> deviceKeys;
    if (!ids.empty()) {
      Json body{{"userIds", Json::array()}};
      QStringList joined;
      for (int64_t id : ids) {
        body["userIds"].push_back(id);
        joined << QString::number(id);
      }
      try {
        const QString key = QStringLiteral("chat-list-batch-devices:") + joined.join(QLatin1Char(','));
        const Json answer = co_await self->_api.postCoalesced(std::move(body), key, std::chrono::seconds(45));
        if (!self || !self->_current(generation)) co_return;
        const Json* devices = answer.is_object() ? mapread::present(answer, "devices") : nullptr;
        if (devices && devices->is_array()) {
          for (const Json& device : *devices) {
            if (!device.is_object()) continue;
            const std::optional<int64_t> user = memberUserId(device, {"user_id"});
            const QString publicKey = mapread::textOr(mapread::present(device, "public_key")).trimmed();
            if (user && !publicKey.isEmpty()) deviceKeys[*user].insert(publicKey);
          }
        }
      } catch (...) {
        const QString error = ApiService::errorText(std::current_exception());
        if (!self) co_return;
        self->_log.fine(QStringLiteral("⚠️ Не удалось получить batch-devices для chat-list: %1")
                            .arg(error));
      }
    }
    if (!self || !self->_current(generation)) co_return;

    std::map<int64_t, OutgoingEncryptionMode> modes;
    for (const HeldChat& held : self->_chats) {
      const Json chat = held.map();
      const Json* rawId = mapread::present(chat, "id");
      const int64_t chatId = rawId ? safeInt(*rawId).value_or(0) : 0;
      if (chatId <= 0) continue;
      const Json* members = mapread::present(chat, "members");
      const std::vector<int64_t> others = otherMemberIds(chat, me);
      if (!hasKeys || !members || members->empty() || others.empty()) {
        modes[chatId] = OutgoingEncryptionMode::encryptionUnavailable;
        continue;
      }
      OutgoingEncryptionMode mode = OutgoingEncryptionMode::e2eLocalVerified;
      for (int64_t id : others) {
        const auto devices = deviceKeys.find(id);
        const bool serverKey = devices != deviceKeys.end() && !devices->second.empty();
        const auto local = stored.find(id);
        const QString localKey = local == stored.end() ? QString() : local->second.publicKey.trimmed();
        if (!serverKey && localKey.isEmpty()) {
          mode = OutgoingEncryptionMode::plaintextFallback;
          break;
        }
        // The send decision's rule, so that the badge and the composer agree.
        const bool verified = serverKey && local != stored.end() &&
                              MessageEncryptionService::confirmsServerDevice(local->second, devices->second);
        if (!verified) mode = OutgoingEncryptionMode::e2eServer;
      }
      modes[chatId] = mode;
    }
    // Only the newest run of the account the list holds writes its result.
    if (run != self->_encryptionModesGeneration) co_return;
    // Only the rows whose mode was decided anew are built again.
    std::unordered_set<int64_t> decided;
    for (const auto& [chatId, mode] : modes) {
      const auto held = self->_encryptionModes.find(chatId);
      if (held == self->_encryptionModes.end() || held->second != mode) decided.insert(chatId);
    }
    for (const auto& [chatId, mode] : self->_encryptionModes) {
      if (!modes.count(chatId)) decided.insert(chatId);
    }
    self->_encryptionModes = std::move(modes);
    if (emitUiUpdate) {
      self->_rebuildRowsOf(decided);
      self->notifyListeners();
    }
  } catch (...) {
    const QString error = ApiService::errorText(std::current_exception());
    if (self)
      self->_log.fine(
          QStringLiteral("⚠️ Ошибка вычисления encryption mode в chat-list: %1").arg(error));
  }
}

QCoro::Task<void> ChatListController::_loadMemberStatuses() {
  QPointer<ChatListController> self(this);
  const int generation = _generation;
  try {
    const std::optional<int64_t> me = _identity.currentUserId();
    std::vector<int64_t> ids;
    for (const HeldChat& held : _chats) {
      const Json chat = held.map();
      const Json* members = mapread::present(chat, "members");
      if (!members || !members->is_array()) continue;
      for (const Json& m : *members) {
        if (!m.is_object()) continue;
        const std::optional<int64_t> id = memberUserId(m, {"user_id", "id"});
        if (!id || (me && *id == *me)) continue;
        if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
        if (mapread::has(m, "is_online") || mapread::has(m, "isOnline"))
          _onlineByUserId[*id] = mapread::isTrue(m, "is_online") || mapread::isTrue(m, "isOnline");
        else
          _onlineByUserId[*id] = std::nullopt;
        const std::optional<QString> avatar = _resolveAvatarRef(m);
        if (avatar && !avatar->isEmpty()) _avatarByUserId[*id] = avatar;
      }
    }
    if (ids.empty()) co_return;
    auto keys = co_await _contactKeys.getContactKeysForUserIds(ids);
    // Keys read for an older account never land in the new one's maps.
    if (!self || !self->_current(generation)) co_return;
    std::map<int64_t, bool> verified;
    for (const auto& [id, key] : keys) verified[id] = key.isVerified;
    for (int64_t id : ids) {
      if (const auto it = verified.find(id); it != verified.end())
        self->_keyVerified[id] = it->second;
      else
        self->_keyVerified.erase(id);
    }
  } catch (...) {
    const QString error = ApiService::errorText(std::current_exception());
    if (self) self->_log.warning(QStringLiteral("Failed to load member statuses"), error);
  }
}

}  // namespace tamrix
