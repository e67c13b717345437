/*
 * Reads, changes and writes a chat's plaintext rules so that damaged input falls back to required
 * encryption, field by field. Reading and writing walk the same list of kinds and take their keys
 * from one function, so the two directions match. Policies behave as values: a change returns a
 * new policy and leaves the old one as it was.
 */
#include "services/crypto/chat_encryption_policy.h"

namespace tamrix {

ChatEncryptionPolicyEntry ChatEncryptionPolicyEntry::fromRaw(const Json& raw) {
  // Starts at the strict defaults, which only a real boolean overwrites: {"require_encryption":
  // "false"} still requires encryption.
  ChatEncryptionPolicyEntry entry;
  if (!raw.is_object()) return entry;
  if (auto it = raw.find("require_encryption"); it != raw.end() && it->is_boolean()) {
    entry._requireEncryption = it->get<bool>();
  }
  if (auto it = raw.find("allow_plaintext_on_failure"); it != raw.end() && it->is_boolean()) {
    entry._allowPlaintextOnFailure = it->get<bool>();
  }
  return entry;
}

ChatEncryptionPolicyEntry ChatEncryptionPolicyEntry::copyWith(std::optional<bool> requireEncryption,
                                                              std::optional<bool> allowPlaintextOnFailure) const {
  // An explicit false replaces the current value; only nullopt keeps it.
  return ChatEncryptionPolicyEntry(requireEncryption.value_or(_requireEncryption),
                                   allowPlaintextOnFailure.value_or(_allowPlaintextOnFailure));
}

Json ChatEncryptionPolicyEntry::toJson() const {
  return Json{{"require_encryption", _requireEncryption}, {"allow_plaintext_on_failure", _allowPlaintextOnFailure}};
}

const char* ChatEncryptionPolicy::jsonKey(ChatPolicyMessageType type) {
  switch (type) {
    case ChatPolicyMessageType::text:
      return "text";
    case ChatPolicyMessageType::image:
      return "image";
    case ChatPolicyMessageType::file:
      return "file";
    case ChatPolicyMessageType::voice:
      return "voice";
  }
  return "text";
}

ChatEncryptionPolicy ChatEncryptionPolicy::fromRaw(const Json& raw) {
  std::map<ChatPolicyMessageType, ChatEncryptionPolicyEntry> entries;
  for (ChatPolicyMessageType type : kTypes) {
    // Stays null when the policy or this kind is missing or malformed, and the entry then takes
    // its defaults without affecting the other kinds.
    Json value;
    if (raw.is_object()) {
      if (auto it = raw.find(jsonKey(type)); it != raw.end() && it->is_object()) value = *it;
    }
    entries[type] = ChatEncryptionPolicyEntry::fromRaw(value);
  }
  return ChatEncryptionPolicy(std::move(entries));
}

ChatEncryptionPolicy ChatEncryptionPolicy::secureDefaults() {
  std::map<ChatPolicyMessageType, ChatEncryptionPolicyEntry> entries;
  // Stored explicitly although forType would answer the same without them: equality compares the
  // maps, so this policy differs from a default-constructed one.
  for (ChatPolicyMessageType type : kTypes) entries[type] = ChatEncryptionPolicyEntry();
  return ChatEncryptionPolicy(std::move(entries));
}

ChatEncryptionPolicyEntry ChatEncryptionPolicy::forType(ChatPolicyMessageType type) const {
  auto it = _entries.find(type);
  return it == _entries.end() ? ChatEncryptionPolicyEntry() : it->second;
}

ChatEncryptionPolicy ChatEncryptionPolicy::copyWithType(ChatPolicyMessageType type,
                                                        ChatEncryptionPolicyEntry entry) const {
  auto entries = _entries;
  entries[type] = entry;
  return ChatEncryptionPolicy(std::move(entries));
}

Json ChatEncryptionPolicy::toJson() const {
  Json out = Json::object();
  // Goes through forType rather than the map, so a kind without an entry is written with its
  // defaults.
  for (ChatPolicyMessageType type : kTypes) out[jsonKey(type)] = forType(type).toJson();
  return out;
}

}  // namespace tamrix
