#pragma once

#include "core/guarded_run.h"
#include "core/json.h"
#include "services/chat/chat_name_helper.h"
#include "services/crypto/chat_encryption_policy.h"
#include "services/crypto/contact_public_key.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tamrix {

class ChatController;
class ChatService;
class ContactKeysService;
class Clock;
struct Contact;

// What the opener already knows of the chat; the screen shows it at once.
struct ChatInfoScreenArgs {
  int64_t chatId = 0;
  std::optional<QString> title;
  std::optional<QString> type;
  std::optional<QString> avatarUrl;
  std::optional<QDateTime> pinnedAt;
  std::optional<QDateTime> mutedUntil;
  // "members", "media" or "links" (the split view passes "members").
  std::optional<QString> initialTab;
  // The screen lives in the split view's detail pane.
  bool embedded = false;

  // The values of a pushed "chat-info" page and back (times as UTC with "Z").
  Json toRouteValues() const;
  static ChatInfoScreenArgs fromRouteValues(const Json& values);
  bool operator==(const ChatInfoScreenArgs&) const = default;
};

// One member's key exchange with the other members of a group, as the server's matrix tells it.
struct MemberVerificationSummary {
  bool hasPublicKey = false;
  std::vector<int64_t> mutualWith;
  std::vector<int64_t> outgoingOnlyWith;
  std::vector<int64_t> incomingOnlyWith;
  static MemberVerificationSummary fromJson(const Json& entry);
  bool operator==(const MemberVerificationSummary&) const = default;
};

// The hint under a group member's row: one muted line, or the three arrows and the key warning.
struct MemberVerificationHint {
  enum class Tone { muted, mutual, outgoing, incoming, error };
  struct Line {
    QString text;
    Tone tone = Tone::muted;
    bool operator==(const Line&) const = default;
  };
  std::vector<Line> lines;
  bool operator==(const MemberVerificationHint&) const = default;
};

// One row of the members tab.
struct ChatInfoMemberRow {
  std::optional<int64_t> userId;
  QString name;
  // "Вы" on the own row, else the slot id (empty when absent).
  QString subtitle;
  QString slotId;
  QString avatarUrl;
  bool admin = false;
  bool online = false;
  bool bot = false;
  bool own = false;
  bool removable = false;
  // Only in group chats.
  std::optional<MemberVerificationHint> hint;
  bool operator==(const ChatInfoMemberRow&) const = default;
};

// The chat info screen without widgets: the chat and its members loaded behind what the opener
// gave, the stale banner of a failed load, the group and management rules, the tabs, the member
// rows with their key-verification hints, writing to a member, removing and adding members, and
// the sound button's label. Every run of the chat load and of the matrix load is numbered, so an
// older run finishing late never writes over a newer one.
class ChatInfoScreenState : public QObject {
  Q_OBJECT
public:
  struct Ports {
    Clock* clock = nullptr;
    // The chat's reads and changes, its members and photo, through the chat facade.
    ChatService* chat = nullptr;
    // The contact book's local copy (`ContactsService::loadLocalContacts`).
    std::function<QCoro::Task<std::vector<Contact>>()> loadLocalContacts;
    // The candidates of the add sheet (`ContactsService::loadContactsForUi`), as contact maps.
    std::function<QCoro::Task<std::vector<Json>>()> loadContactsForUi;
    // Started after each successful load without waiting (`ContactsService::syncWithServer`).
    std::function<void()> syncContacts;
    // The signed-in user's numeric id (`AuthProvider::numericUserId`).
    std::function<std::optional<int64_t>()> numericUserId;
    // "Удалить участника?" for the member's name; true only for "Удалить".
    std::function<QCoro::Task<bool>(QString name)> confirmRemoveMember;
    // The add sheet over the candidates: the chosen slot ids (upper case), none when dismissed.
    std::function<QCoro::Task<std::optional<std::vector<QString>>>(std::vector<Json> candidates)> pickMembers;
    // Closes the sheets, the contact page and this screen when pushed, then opens the chat.
    std::function<void(int64_t chatId, QString title)> navigateToChat;
    // The opener's refresh after this screen changed the chat.
    std::function<void()> onChanged;
    // Leaves the screen: the split pane's `onClose` when embedded, else the page is popped.
    std::function<void()> closeScreen;
    // The chat list's `clearChatHistory` when a chat list controller is registered; none: the
    // preferences request goes out directly.
    std::function<QCoro::Task<void>(int64_t chatId, QString scope)> clearChatHistoryInList;
    // The conversation controller registered now, if any (it may hold another chat).
    std::function<ChatController*()> openConversation;
    // The stored keys of contacts: whether a member's QR code can be shown.
    ContactKeysService* contactKeys = nullptr;
    // The path of the picked group photo; none when the picker was closed.
    std::function<QCoro::Task<std::optional<QString>>()> pickImage;
    // "Удалить фото группы?"; true only for "Удалить".
    std::function<QCoro::Task<bool>()> confirmRemovePhoto;
    // Where prepared photos are written; the private temporary folder when empty.
    QString tempDir;
  };

  // The rows of "Отключить уведомления" and how long each one mutes.
  struct MuteOption {
    QString key;
    QString text;
    int64_t seconds = 0;
  };
  static const std::vector<MuteOption>& muteOptions();
  // The fields of "Редактировать группу" as saved.
  struct GroupEdit {
    QString title;
    QString description;
  };

  ChatInfoScreenState(ChatInfoScreenArgs args, Ports ports, QObject* parent = nullptr);
  ~ChatInfoScreenState() override;

  const ChatInfoScreenArgs& args() const { return _args; }
  // The screen went away: every run in flight applies nothing from now on.
  void close();
  bool isClosed() const { return _closed; }

  // --- frame ---
  static bool isGroupLike(const QString& type);
  // A date-time, or ISO 8601 text, as local time; none for anything else.
  static std::optional<QDateTime> parseTimestamp(const Json& value);
  bool isGroup() const;
  bool canManage() const;
  // Fixed by the `type` argument when the screen opened.
  int tabCount() const { return _tabCount; }
  int initialTabIndex() const { return _initialTab; }
  std::vector<QString> tabTitles() const;
  // "<n> участников" for a group, else "Личный чат".
  QString subtitle() const;
  // Set while the last load failed: the stale banner shows.
  const std::optional<QString>& error() const { return _error; }
  static QString staleBannerText() { return QStringLiteral("Не всё успело обновиться. Показываем локальный снимок."); }

  const Json& chat() const { return _chat; }
  const std::vector<Json>& members() const { return _members; }
  const QString& title() const { return _title; }
  const QString& description() const { return _description; }
  const std::optional<QString>& avatarUrl() const { return _avatarUrl; }
  std::optional<int64_t> createdBy() const { return _createdBy; }
  const std::optional<QDateTime>& mutedUntil() const { return _mutedUntil; }
  const std::optional<QDateTime>& pinnedAt() const { return _pinnedAt; }
  const ChatEncryptionPolicy& encryptionPolicy() const { return _encryptionPolicy; }
  const ChatNameHelper::ContactsMap& contactsMap() const { return _contactsMap; }
  bool verificationLoading() const { return _verificationLoading; }
  const std::map<int64_t, MemberVerificationSummary>& verificationByUser() const { return _verificationByUser; }

  // Reloads the chat and the local contacts together; returns when the chat part is applied and
  // starts the contacts sync and, for groups, the matrix load without waiting for them. After a
  // change made here (`forceRefresh`) the chat is read past the chat client's snapshot, which
  // would still list the members as they were.
  QCoro::Task<void> loadData(bool forceRefresh = false);
  QCoro::Task<void> loadGroupVerificationMatrix();

  // --- media and links ---
  // Pages through the whole history by 100 and replaces the media items and links in one update
  // at the end; a failure keeps what was there.
  QCoro::Task<void> loadMediaAndLinks();
  const std::vector<Json>& mediaItems() const { return _mediaItems; }
  // Distinct, sorted by code units.
  const std::vector<QString>& links() const { return _links; }
  static QString noMediaText() { return QStringLiteral("Нет медиафайлов"); }
  static QString noLinksText() { return QStringLiteral("Нет ссылок"); }

  // --- members ---
  static std::optional<int64_t> memberUserId(const Json& member);
  QString resolveMemberName(const Json& member) const;
  // Member user id -> slot id, else the resolved name.
  std::map<int64_t, QString> memberLabels() const;
  static QString peersText(const std::vector<int64_t>& ids, const std::map<int64_t, QString>& labels);
  MemberVerificationHint verificationHint(std::optional<int64_t> userId,
                                          const std::map<int64_t, QString>& labels) const;
  std::vector<ChatInfoMemberRow> memberRows() const;
  // Whether the quick profile of `member` offers writing (it has a slot id).
  static bool canWriteTo(const Json& member);
  // What the member's quick profile offers: writing with a slot id, the QR code only with a
  // stored public key as well; the profile map carries the resolved avatar.
  struct QuickProfile {
    Json profile;
    bool canWrite = false;
    bool canShowQr = false;
    QString name;
    // The stored key the QR card is made of, when it may be shown.
    std::optional<ContactPublicKey> qrKey;
  };
  // None when the screen went away while the stored key was read.
  QCoro::Task<std::optional<QuickProfile>> prepareQuickProfile(Json member);

  // POST /chat/by-slot for the member's slot and, with the chat's id, leaves through
  // `navigateToChat`; "Не удалось открыть чат: " on failure.
  QCoro::Task<void> openDirectChatForMember(Json member);
  // True when the member was removed.
  QCoro::Task<bool> removeMember(Json member);
  QCoro::Task<void> addMembers();

  // --- sound ---
  // The sound button's text for `mutedUntil` at `now`.
  static QString muteLabel(const std::optional<QDateTime>& mutedUntil, const QDateTime& now);
  QString muteLabel() const;
  bool isMuted() const;

  // --- actions ---
  bool isPinned() const { return _pinnedAt.has_value(); }
  // "Открепить" while pinned, else "Закрепить".
  QString pinMenuText() const;
  // Pins or unpins and, on success, leaves the screen; a failure stays silent.
  QCoro::Task<void> togglePin();
  // "В архив" and "Удалить чат" belong to the chat list's menu.
  void showChatListMenuHint();
  // `key` is one of `muteOptions()`; an unknown key sends nothing.
  QCoro::Task<void> mute(QString key);
  QCoro::Task<void> unmute();
  // One switch of the per-kind policy: the switch moves at once, the server's answer then decides;
  // a refused change goes back to the policy the server last confirmed.
  QCoro::Task<void> updateEncryptionTypePolicy(ChatPolicyMessageType kind, std::optional<bool> requireEncryption,
                                               std::optional<bool> allowPlaintextOnFailure);
  // PATCH /chat/<id> with what changed; nothing when nothing did (an emptied title counts as
  // unchanged).
  QCoro::Task<void> saveGroupEdit(GroupEdit edit);
  // `scope` is "self" or "all"; the open conversation is emptied only when it is this chat.
  QCoro::Task<void> clearHistory(QString scope);
  // The group photo: offered only to managers of groups.
  bool canEditAvatar() const { return isGroup() && canManage(); }
  QCoro::Task<void> changeGroupAvatar();
  QCoro::Task<void> removeGroupAvatar();
  // The body `saveGroupEdit` sends for `edit`; none when nothing changed.
  std::optional<Json> groupEditBody(const GroupEdit& edit) const;

Q_SIGNALS:
  void changed();

private:
  bool _alive() const { return !_closed; }
  QDateTime _now() const;
  void _notifyChanged();
  void _startBackgroundAfterLoad();

  ChatInfoScreenArgs _args;
  Ports _ports;
  bool _closed = false;
  int _tabCount = 2;
  int _initialTab = 0;

  Json _chat = Json::object();
  std::vector<Json> _members;
  std::optional<QString> _error;
  QString _title;
  QString _description;
  std::optional<QString> _avatarUrl;
  std::optional<int64_t> _createdBy;
  ChatNameHelper::ContactsMap _contactsMap;
  std::optional<QDateTime> _mutedUntil;
  std::optional<QDateTime> _pinnedAt;
  ChatEncryptionPolicy _encryptionPolicy = ChatEncryptionPolicy::secureDefaults();
  bool _verificationLoading = false;
  std::map<int64_t, MemberVerificationSummary> _verificationByUser;
  RunEpoch _loadRun;
  RunEpoch _matrixRun;
  RunEpoch _policyRun;
  RunEpoch _scanRun;
  std::vector<Json> _mediaItems;
  std::vector<QString> _links;
  // The policy of the last load or the last answer the server gave to a policy change.
  ChatEncryptionPolicy _confirmedPolicy = ChatEncryptionPolicy::secureDefaults();
};

}  // namespace tamrix
