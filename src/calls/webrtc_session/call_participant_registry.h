#pragma once

#include "calls/models/call_participant.h"
#include "core/json.h"
#include "core/single_flight.h"
#include "models/contact.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tamrix {

// Who takes part in the current call and under which name: one record per numeric user id, fed
// by the outgoing call's members, the join response, the relay's participant list and joins, the
// local user, and three name sources (the chat's members, a user's profile, the stored
// contacts). A proper name once known is never replaced by a placeholder. The records live in
// the call's participant maps (`CallParticipant::toMap`), which the call's other parts read too;
// the directories are per call, the contacts index lives as long as the registry.
class CallParticipantRegistry : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kLookupTimeout{6000};

  struct Hooks {
    std::function<std::optional<int64_t>()> currentUserId;
    std::function<std::optional<QString>()> currentSlotId;
    std::function<Json()> currentUserProfile;  // the signed-in user's map; null when unknown
    std::function<bool()> isHost;
    std::function<bool()> isGroupCall;
    std::function<bool()> microphoneEnabled;
    std::function<bool()> videoEnabled;
    std::function<bool(const QString& name, int64_t userId)> isPlaceholderName;
    std::function<bool(int64_t userId)> hasCallKey;
    // GET on the default base URL.
    std::function<QCoro::Task<Json>(QString path, std::chrono::milliseconds timeout)> get;
    std::function<QCoro::Task<std::vector<Contact>>()> loadStoredContacts;
    std::function<std::optional<QString>()> peerAvatarUrl;
    std::function<void(QString)> setPeerAvatarUrl;
    std::function<void(std::optional<QString>)> setChatType;
    std::function<void()> notify;
    std::function<void(const QString&)> log;
    std::function<void(QString name, Json fields)> event;  // `CALL_PARTICIPANT_JOINED` and kin
  };

  CallParticipantRegistry(std::map<int64_t, Json>& participants, std::set<int64_t>& joined, Hooks hooks,
                          QObject* parent = nullptr);

  std::vector<CallParticipant> participants() const;
  std::optional<CallParticipant> participant(int64_t userId) const;
  void store(const CallParticipant& participant);

  std::optional<int64_t> resolveParticipantUserId(const Json& member) const;
  void upsertParticipant(int64_t userId, std::optional<QString> displayName = std::nullopt,
                         std::optional<QString> slotId = std::nullopt, std::optional<QString> avatarUrl = std::nullopt);
  void ingestParticipantsList(const Json& ids);
  void ingestDetailedParticipantsFromServer(const Json& value);
  void ensureLocalParticipantPresent(const QString& reason);
  QCoro::Task<void> cacheMembers(Json members);
  QCoro::Task<void> primeServerDirectoryFromChatMembers(int64_t chatId);
  QCoro::Task<void> maybeFetchUserDirectoryByUserId(int64_t userId);
  QCoro::Task<void> ensureContactsIndexLoaded();

  // The per-call directories go with the call; the contacts index stays.
  void clearCallDirectories();
  bool contactsIndexLoaded() const { return _contactsIndexLoaded; }
  const QHash<QString, QString>& contactNames() const { return _contactNames; }
  std::optional<QString> contactAvatarBySlot(const QString& slot) const;
  std::optional<QString> contactAvatarByUserId(int64_t userId) const;
  bool lookupInFlight(int64_t userId) const { return _directoryLookupsInFlight.count(userId) > 0; }

private:
  static QCoro::Task<void> _loadContactsIndex(QPointer<CallParticipantRegistry> self);
  void _joinedEvent(const QString& source, int64_t userId, const Json& extra);
  bool _placeholder(const QString& name, int64_t userId) const;

  std::map<int64_t, Json>& _participants;
  std::set<int64_t>& _joined;
  Hooks _h;
  std::map<int64_t, QString> _directoryNames;
  std::map<int64_t, QString> _directorySlotIds;
  std::map<int64_t, QString> _directoryAvatarUrls;
  std::set<int64_t> _directoryLookupsInFlight;
  QHash<QString, QString> _contactNames;
  QHash<QString, QString> _contactAvatarBySlot;
  QHash<QString, int64_t> _contactUserIdBySlot;
  std::map<int64_t, QString> _contactAvatarByUserId;
  bool _contactsIndexLoaded = false;
  // The load in progress, which concurrent callers wait for.
  SingleFlight<void> _contactsIndexLoad;
};

}  // namespace tamrix
