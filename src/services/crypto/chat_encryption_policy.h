#pragma once

#include "core/json.h"

#include <array>
#include <map>
#include <optional>

namespace tamrix {

// The kinds of outgoing messages a chat's policy speaks about, in their JSON order.
enum class ChatPolicyMessageType { text, image, file, voice };

// Whether messages of one kind must go end-to-end encrypted and, if so, whether they may still go
// out as plaintext when encryption is not possible.
class ChatEncryptionPolicyEntry {
public:
  ChatEncryptionPolicyEntry() = default;
  ChatEncryptionPolicyEntry(bool requireEncryption, bool allowPlaintextOnFailure)
      : _requireEncryption(requireEncryption), _allowPlaintextOnFailure(allowPlaintextOnFailure) {}

  bool requireEncryption() const { return _requireEncryption; }
  bool allowPlaintextOnFailure() const { return _allowPlaintextOnFailure; }
  // The one plaintext rule of every send path: a message of this kind may go out unencrypted
  // without asking.
  bool allowsPlaintext() const { return !_requireEncryption || _allowPlaintextOnFailure; }

  // Booleans only; anything else (a text, a number, nothing) keeps the secure default.
  static ChatEncryptionPolicyEntry fromRaw(const Json& raw);
  ChatEncryptionPolicyEntry copyWith(std::optional<bool> requireEncryption = std::nullopt,
                                     std::optional<bool> allowPlaintextOnFailure = std::nullopt) const;
  Json toJson() const;

  bool operator==(const ChatEncryptionPolicyEntry&) const = default;

private:
  bool _requireEncryption = true;
  bool _allowPlaintextOnFailure = false;
};

// A chat's policy: one entry per message kind; a kind without an entry has the secure default.
class ChatEncryptionPolicy {
public:
  static constexpr std::array<ChatPolicyMessageType, 4> kTypes{
      ChatPolicyMessageType::text, ChatPolicyMessageType::image, ChatPolicyMessageType::file,
      ChatPolicyMessageType::voice};

  ChatEncryptionPolicy() = default;
  explicit ChatEncryptionPolicy(std::map<ChatPolicyMessageType, ChatEncryptionPolicyEntry> entries)
      : _entries(std::move(entries)) {}

  static const char* jsonKey(ChatPolicyMessageType type);
  // Always holds all four kinds.
  static ChatEncryptionPolicy fromRaw(const Json& raw);
  static ChatEncryptionPolicy secureDefaults();

  ChatEncryptionPolicyEntry forType(ChatPolicyMessageType type) const;
  ChatEncryptionPolicy copyWithType(ChatPolicyMessageType type, ChatEncryptionPolicyEntry entry) const;
  // Exactly the keys "text", "image", "file", "voice", in that order.
  Json toJson() const;

  const std::map<ChatPolicyMessageType, ChatEncryptionPolicyEntry>& entries() const { return _entries; }
  bool operator==(const ChatEncryptionPolicy&) const = default;

private:
  std::map<ChatPolicyMessageType, ChatEncryptionPolicyEntry> _entries;
};

}  // namespace tamrix
