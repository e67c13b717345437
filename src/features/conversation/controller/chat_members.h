#pragma once

#include "core/json.h"
#include "core/single_flight.h"
#include "features/conversation/controller/revision_notifier.h"
#include "features/conversation/data/conversation_server.h"
#include "logging/leveled_logger.h"
#include "services/crypto/chat_encryption_policy.h"
#include "services/crypto/outgoing_encryption.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class ChatRepository;
class ChatService;
class Clock;
class ContactKeysService;
class CurrentIdentity;
class EncryptionService;
class UnifiedDecryptService;

// The members of one open conversation and what the composer knows about encryption before a
// message is written: the member list with its presence (kept across reloads, moved by presence
// events), whether every member has keys (remembered per account and chat), the chat's
// encryption policy, the outgoing decision and the group's key coverage. What it needs of the
// rest of the conversation goes through `Ports`; after `dispose` nothing it started tells anyone.
class ChatMembers : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::seconds kReloadInterval{20};

  // The services it asks.
  struct Services {
    ChatRepository& repository;  // the member list
    // The chat's key coverage and the decisions' key lookups; kept while a call runs.
    std::shared_ptr<ConversationServer> server = nullptr;
    EncryptionService& encryption;
    ContactKeysService& contactKeys;
    // Optional: without them every decision falls back to its failure form.
    UnifiedDecryptService* decrypt = nullptr;
    const CurrentIdentity* identity = nullptr;
    // Optional: the chat's stored policy and the realtime presence events; none: the policy stays
    // the secure default and presence moves only with reloads.
    ChatService* chatService = nullptr;
  };

  // What the other parts of the conversation answer. Every one is required.
  struct Ports {
    // The signed-in account's slot: a status found for one account says nothing for another.
    std::function<std::optional<QString>()> currentSlotId;
    // The conversation's listeners hear of a change (coalesced to one per turn of the loop).
    std::function<void()> notifyListeners;
  };

  ChatMembers(Clock& clock, int64_t chatId, Services services, Ports ports, Json initialMembers = nullptr,
              QObject* parent = nullptr);
  ~ChatMembers() override;

  // Presence events stop reaching the members and nothing started tells anyone any more; safe
  // to call more than once.
  void dispose();

  // --- State ----------------------------------------------------------------------------------
  const Json& members() const { return _members; }
  // Bumped whenever the member list or a member's presence changed.
  RevisionNotifier& revision() { return *_revision; }
  const ChatEncryptionPolicy& encryptionPolicy() const { return _encryptionPolicy; }
  ChatEncryptionPolicyEntry policyForType(ChatPolicyMessageType type) const { return _encryptionPolicy.forType(type); }
  OutgoingEncryptionMode composeEncryptionMode() const { return _composeEncryptionMode; }
  const std::optional<GroupComposeSecuritySummary>& groupComposeSecuritySummary() const {
    return _groupComposeSecuritySummary;
  }
  // The header shows the chat as fully covered when both hold.
  bool encryptionStatusKnown() const { return _encryptionStatusKnown; }
  bool allMembersHaveKeys() const { return _allMembersHaveKeys; }

  // --- Members and presence -------------------------------------------------------------------
  // Loads the members now; a failure is logged and keeps the list it had. Then the composer's
  // mode and the group summary are found again for the new list.
  QCoro::Task<void> load();
  // Loads the members again unless they are fresh (20 s); concurrent callers share one reload.
  QCoro::Task<void> reload(bool force = false);
  // Starts taking the realtime presence events into the list (with a chat service only).
  void listenForPresence();
  // A presence event (user id or slot, online flag, last seen) applied to the members it names;
  // whether anything changed, which then bumps the revision and tells the listeners.
  bool applyPresenceUpdate(const Json& payload);
  // A fresh member list that keeps, per member, the presence the current list knew of it (online
  // flag, last seen, slot) where the fresh entry lacks it.
  static Json mergeMembersWithExistingPresence(const Json& current, const Json& fresh);

  // --- Encryption -----------------------------------------------------------------------------
  // Never fails: no members give `encryptionUnavailable` "missing_members", an error
  // `encryptionUnavailable` "encryption_exception". Loads the members first when there are none.
  QCoro::Task<OutgoingEncryptionDecision> resolveOutgoingEncryptionDecision();
  QCoro::Task<void> refreshComposeEncryptionMode();
  QCoro::Task<void> refreshGroupComposeSecuritySummary();
  // The chat's stored policy, else the secure defaults.
  QCoro::Task<void> loadEncryptionPolicy();
  // Allows plaintext on failure for one kind, at once and then on the server.
  QCoro::Task<void> updateEncryptionPolicyForType(ChatPolicyMessageType type);
  // Whether every member has keys: remembered per account and chat under this device's own key
  // and the member list it was found for, else asked of the server.
  QCoro::Task<void> checkEncryptionStatus();
  // Forgets every chat's remembered encryption status (tests start from nothing).
  static void forgetEncryptionStatuses();

private:
  static QCoro::Task<void> _load(QPointer<ChatMembers> self);
  static QCoro::Task<void> _reloadNow(QPointer<ChatMembers> self);
  // `mayLoadMembers` false: decided for the members as they are, without loading them.
  static QCoro::Task<OutgoingEncryptionDecision> _decide(QPointer<ChatMembers> self, bool mayLoadMembers);
  static QCoro::Task<void> _refreshComposeMode(QPointer<ChatMembers> self, bool mayLoadMembers);
  static QCoro::Task<void> _refreshGroupSummary(QPointer<ChatMembers> self);
  static QCoro::Task<void> _loadPolicy(QPointer<ChatMembers> self);
  static QCoro::Task<void> _updatePolicy(QPointer<ChatMembers> self, ChatPolicyMessageType type);
  static QCoro::Task<void> _checkStatus(QPointer<ChatMembers> self);
  // The key the remembered encryption status of this chat is kept under for this account.
  QString _statusKey() const;
  void _touch();
  void _notify();

  Clock& _clock;
  const int64_t _chatId;
  const Services _services;
  const Ports _ports;
  LeveledLogger _logger{QStringLiteral("ChatController")};
  bool _isDisposed = false;
  RevisionNotifier* _revision = nullptr;
  Json _members = Json::array();
  bool _encryptionStatusKnown = false;
  bool _allMembersHaveKeys = false;
  ChatEncryptionPolicy _encryptionPolicy = ChatEncryptionPolicy::secureDefaults();
  OutgoingEncryptionMode _composeEncryptionMode = OutgoingEncryptionMode::e2eServer;
  std::optional<GroupComposeSecuritySummary> _groupComposeSecuritySummary;
  SingleFlight<void> _reloadFlight;
  std::optional<QDateTime> _lastLoadAt;
  // Undoes the registration of the "presence_updated" handler, when one is registered.
  std::function<void()> _presenceListener;
};

}  // namespace tamrix
