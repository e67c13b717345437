// The encryption badge of every row: how a message written into the chat would be sent now, from
// the members' keys stored on this device and one batched query of their registered devices; and
// the members' key, online and avatar states the rows fall back on.
#include "features/chat_list/controllers/chat_list_badges.h"

#include "core/errors/app_exception.h"
#include "features/chat_list/controllers/chat_list_row_builder.h"
#include "features/chat_list/controllers/chat_list_store.h"
#include "features/chat_list/data/chat_list_server.h"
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

// A key whose value is no usable integer does not end the search; the next key is tried.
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
  // When the own id is unknown, nobody is left out and the user's own entry counts as another
  // member. The exception reaches the outer catch of `resolveRun`, which then leaves the earlier
  // modes as they were.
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

QString badgesErrorText(const std::exception_ptr& error) {
  return exceptionString(error, QStringLiteral("unknown error"));
}

}  // namespace

ChatListBadges::ChatListBadges(Parts parts, Ports ports, QObject* parent)
    : QObject(parent), _parts(parts), _ports(std::move(ports)), _contactKeys(parts.keyStore) {}

// No value means that the chat's mode is not decided yet, which is different from a decided
// `encryptionUnavailable`.
std::optional<OutgoingEncryptionMode> ChatListBadges::encryptionMode(int64_t chatId) const {
  const auto it = _modes.find(chatId);
  return it == _modes.end() ? std::nullopt : std::optional<OutgoingEncryptionMode>(it->second);
}

// No value means that no key of this user is known here; false means that a key is stored but not
// verified.
std::optional<bool> ChatListBadges::keyVerified(int64_t userId) const {
  const auto it = _keyVerified.find(userId);
  return it == _keyVerified.end() ? std::nullopt : std::optional<bool>(it->second);
}

// No value covers two cases: a user never met, and one whose member entry had no online field.
std::optional<bool> ChatListBadges::onlineState(int64_t userId) const {
  const auto it = _online.find(userId);
  return it == _online.end() ? std::nullopt : it->second;
}

std::optional<QString> ChatListBadges::avatarOf(int64_t userId) const {
  const auto it = _avatars.find(userId);
  return it == _avatars.end() ? std::nullopt : it->second;
}

namespace {

// The reverse of `outgoingEncryptionModeWireText`, found by trying each mode listed here. A mode
// missing from this list would be written by `storedForm` but dropped again by `adoptStored`.
std::optional<OutgoingEncryptionMode> modeOfWireText(const std::string& text) {
  for (const OutgoingEncryptionMode mode :
       {OutgoingEncryptionMode::e2eLocalVerified, OutgoingEncryptionMode::e2eServer,
        OutgoingEncryptionMode::plaintextFallback, OutgoingEncryptionMode::encryptionUnavailable}) {
    if (outgoingEncryptionModeWireText(mode).toStdString() == text) return mode;
  }
  return std::nullopt;
}

// The whole key must be a number: "12" gives 12, "12a" gives nothing and its entry is skipped.
std::optional<int64_t> storedId(const std::string& key) {
  bool ok = false;
  const qlonglong id = QString::fromStdString(key).toLongLong(&ok);
  return ok ? std::optional<int64_t>(id) : std::nullopt;
}

}  // namespace

// JSON object keys are texts, so the ids are written in decimal and read back by `storedId`. The
// section names must stay the same as those in `adoptStored`.
Json ChatListBadges::storedForm() const {
  Json modes = Json::object();
  for (const auto& [chatId, mode] : _modes) modes[std::to_string(chatId)] = toStd(outgoingEncryptionModeWireText(mode));
  Json verified = Json::object();
  for (const auto& [userId, flag] : _keyVerified) verified[std::to_string(userId)] = flag;
  Json online = Json::object();
  for (const auto& [userId, flag] : _online) {
    // An unknown state is left out; after reading back, the missing entry gives no value just the
    // same.
    if (flag) online[std::to_string(userId)] = *flag;
  }
  Json avatars = Json::object();
  for (const auto& [userId, ref] : _avatars) {
    if (ref) avatars[std::to_string(userId)] = toStd(*ref);
  }
  return Json{{"modes", std::move(modes)},
              {"key_verified", std::move(verified)},
              {"online", std::move(online)},
              {"avatars", std::move(avatars)}};
}

// Each map is filled only while it is empty, so stored values never overwrite what was already
// worked out. The maps are judged separately: with modes resolved but no avatars yet, only the
// avatars are taken. An entry of the wrong type is skipped without losing the rest of its section.
void ChatListBadges::adoptStored(const Json& stored) {
  if (!stored.is_object()) return;
  const auto each = [&stored](const char* key, const auto& take) {
    const auto found = stored.find(key);
    if (found == stored.end() || !found->is_object()) return;
    for (const auto& [name, value] : found->items()) {
      if (const std::optional<int64_t> id = storedId(name)) take(*id, value);
    }
  };
  if (_modes.empty()) {
    each("modes", [this](int64_t id, const Json& value) {
      if (!value.is_string()) return;
      if (const std::optional<OutgoingEncryptionMode> mode = modeOfWireText(value.get<std::string>()))
        _modes[id] = *mode;
    });
  }
  if (_keyVerified.empty()) {
    each("key_verified", [this](int64_t id, const Json& value) {
      if (value.is_boolean()) _keyVerified[id] = value.get<bool>();
    });
  }
  if (_online.empty()) {
    each("online", [this](int64_t id, const Json& value) {
      if (value.is_boolean()) _online[id] = value.get<bool>();
    });
  }
  if (_avatars.empty()) {
    each("avatars", [this](int64_t id, const Json& value) {
      if (value.is_string()) _avatars[id] = QString::fromStdString(value.get<std::string>());
    });
  }
}

// The run counter is left as it is: set back, it could give a new run the number of one still
// under way.
void ChatListBadges::reset() {
  _modes.clear();
  _keyVerified.clear();
  _online.clear();
  _avatars.clear();
}

QCoro::Task<void> ChatListBadges::resolveModes(bool emitUiUpdate) {
  QPointer<ChatListBadges> self(this);
  // Generation and run number are taken before anything is awaited. A later call raises the
  // counter, and the earlier run then finds itself outdated and writes nothing.
  const int generation = _parts.life.generation;
  const int run = ++_modesRun;
  co_await resolveRun(self, generation, run, emitUiUpdate);
}

// Gathers the stored keys and the device keys, then decides each chat into a local map that
// replaces `_modes` only at the end. An error on the way therefore leaves the earlier badges
// whole.
QCoro::Task<void> ChatListBadges::resolveRun(QPointer<ChatListBadges> self, int generation, int run,
                                             bool emitUiUpdate) {
  try {
    const bool hasKeys = co_await self->_parts.decrypt.messageEncryption().encryption().hasKeys();
    // During an await the object may be destroyed or the account changed, so this test is repeated
    // after the awaits before members are used.
    if (!self || !self->_parts.life.current(generation)) co_return;
    const std::optional<int64_t> me = self->_parts.identity.currentUserId();
    // A set, because the same user may be in many chats and should be asked about once.
    std::set<int64_t> all;
    for (const HeldChat& held : self->_parts.store.chats()) {
      const std::vector<int64_t> others = otherMemberIds(held.map(), me);
      all.insert(others.begin(), others.end());
    }
    const std::vector<int64_t> ids(all.begin(), all.end());  // ascending
    std::map<int64_t, ContactPublicKey> stored;
    if (!ids.empty()) {
      auto pairs = co_await self->_contactKeys.getContactKeysForUserIds(ids);
      if (!self || !self->_parts.life.current(generation)) co_return;
      for (auto& [id, key] : pairs) stored.emplace(id, std::move(key));
    }
    // The public keys of each user's registered devices.
    std::map<int64_t, std::set<QString>> deviceKeys;
    // This inner catch keeps a failed query from ending the run. With no device keys, a member
    // with a stored key still gives `e2eServer` and one without gives `plaintextFallback`; no chat
    // with other members can reach `e2eLocalVerified`.
    try {
      QCoro::Task<std::map<int64_t, std::set<QString>>> asking = self->_parts.server.deviceKeys(ids);
      deviceKeys = co_await asking;
    } catch (...) {
      const QString error = badgesErrorText(std::current_exception());
      if (!self) co_return;
      self->_log.fine(
          QStringLiteral("⚠️ Не удалось получить batch-devices для chat-list: %1").arg(error));
    }
    if (!self || !self->_parts.life.current(generation)) co_return;

    std::map<int64_t, OutgoingEncryptionMode> modes;
    // The chats are read again rather than kept from the first loop, since the store may have
    // changed during the awaits.
    for (const HeldChat& held : self->_parts.store.chats()) {
      const int64_t chatId = held.id().value_or(0);
      if (chatId <= 0) continue;
      const Json chat = held.map();
      const Json* members = mapread::present(chat, "members");
      const std::vector<int64_t> others = otherMemberIds(chat, me);
      // Without own keys, without members or with nobody but the user there is no one to encrypt
      // for, and the members' keys are not looked at.
      if (!hasKeys || !members || members->empty() || others.empty()) {
        modes[chatId] = OutgoingEncryptionMode::encryptionUnavailable;
        continue;
      }
      // Starts at the best mode and only goes down, so the weakest member decides. With one
      // verified and one unverified member the chat is `e2eServer`; a third without any key makes
      // it `plaintextFallback`.
      OutgoingEncryptionMode mode = OutgoingEncryptionMode::e2eLocalVerified;
      for (int64_t id : others) {
        const auto devices = deviceKeys.find(id);
        // A user listed with an empty set of devices counts as having no server key, just like one
        // not listed.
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
        // The loop goes on here, unlike above, because a later member without any key must still
        // lower the mode further.
        if (!verified) mode = OutgoingEncryptionMode::e2eServer;
      }
      modes[chatId] = mode;
    }
    // Only the newest run of the account the list holds writes its result.
    if (run != self->_modesRun) co_return;
    // Only the rows whose mode was decided anew are built again.
    std::unordered_set<int64_t> decided;
    for (const auto& [chatId, mode] : modes) {
      const auto held = self->_modes.find(chatId);
      if (held == self->_modes.end() || held->second != mode) decided.insert(chatId);
    }
    // Chats that had a mode and have none now count as changed too. With held modes for chats 1
    // and 2 and new ones for 1 and 3, chat 1 being the same, the set is 2 and 3. Both loops need
    // the old map, so they must come before the move.
    for (const auto& [chatId, mode] : self->_modes) {
      if (!modes.count(chatId)) decided.insert(chatId);
    }
    self->_modes = std::move(modes);
    if (emitUiUpdate && self->_ports.rowsChanged) self->_ports.rowsChanged(decided);
  } catch (...) {
    const QString error = badgesErrorText(std::current_exception());
    if (self)
      self->_log.fine(
          QStringLiteral("⚠️ Ошибка вычисления encryption mode в chat-list: %1").arg(error));
  }
}

// Works in two steps: online states and avatars come from the member maps and are written before
// anything is awaited, while the key states follow once the key store has answered. No port is
// called, so telling the rows is up to the caller.
QCoro::Task<void> ChatListBadges::loadMemberStatuses() {
  QPointer<ChatListBadges> self(this);
  const int generation = _parts.life.generation;
  try {
    const std::optional<int64_t> me = _parts.identity.currentUserId();
    const QString baseUrl = _parts.server.baseUrl();
    std::vector<int64_t> ids;
    for (const HeldChat& held : _parts.store.chats()) {
      const Json chat = held.map();
      const Json* members = mapread::present(chat, "members");
      // A chat whose members are no list is skipped here, where `otherMemberIds` would throw, so
      // the other chats are still read.
      if (!members || !members->is_array()) continue;
      for (const Json& m : *members) {
        if (!m.is_object()) continue;
        const std::optional<int64_t> id = memberUserId(m, {"user_id", "id"});
        if (!id || (me && *id == *me)) continue;
        if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
        // A user met in several chats is written each time, and the last chat read decides.
        // Without either field the state becomes unknown instead of offline.
        if (mapread::has(m, "is_online") || mapread::has(m, "isOnline"))
          _online[*id] = mapread::isTrue(m, "is_online") || mapread::isTrue(m, "isOnline");
        else
          _online[*id] = std::nullopt;
        const std::optional<QString> avatar = ChatListRowBuilder::avatarRef(m, baseUrl);
        // Unlike the online state, a missing avatar does not clear one known from another chat or
        // an earlier load.
        if (avatar && !avatar->isEmpty()) _avatars[*id] = avatar;
      }
    }
    if (ids.empty()) co_return;
    auto keys = co_await _contactKeys.getContactKeysForUserIds(ids);
    // Keys read for an older account never land in the new one's maps.
    if (!self || !self->_parts.life.current(generation)) co_return;
    std::map<int64_t, bool> verified;
    for (const auto& [id, key] : keys) verified[id] = key.isVerified;
    // Walks the ids that were asked for, not the keys that came back, so that a user whose key is
    // gone loses the old flag.
    for (int64_t id : ids) {
      if (const auto it = verified.find(id); it != verified.end())
        self->_keyVerified[id] = it->second;
      else
        self->_keyVerified.erase(id);
    }
  } catch (...) {
    const QString error = badgesErrorText(std::current_exception());
    if (self) self->_log.warning(QStringLiteral("Failed to load member statuses"), error);
  }
}

}  // namespace tamrix
