#pragma once

#include "core/json.h"
#include "models/contact.h"
#include "services/crypto/outgoing_encryption.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

// What the kind of a conversation decides about its header.
struct ConversationHeaderKind {
  bool groupLike = false;
  bool classicGroup = false;
  bool hideCallButtons = false;
  bool tasks = false;
  bool operator==(const ConversationHeaderKind&) const = default;
};

enum class HeaderAction { search, tasksCalendar, audioCall, videoCall, groupMenu };

// What a tap on the participants strip does.
enum class StripTap { expand, collapse, openProfile };

// The title block's view model: it repaints only when this changes.
struct AppBarVM {
  bool keysComplete = false;
  std::optional<QString> typingName;
  bool operator==(const AppBarVM&) const = default;
};

// The security pill's view model: it repaints only when this changes.
struct ComposeHintVM {
  std::optional<QString> typingName;  // trimmed
  OutgoingEncryptionMode mode = OutgoingEncryptionMode::e2eServer;
  std::optional<GroupComposeSecuritySummary> summary;
  bool operator==(const ComposeHintVM&) const = default;
};

// The rules of the conversation header, without widgets: the kind predicates, the buttons, the
// peer of a direct chat and its presence, the members of the strip, its taps and inset, the
// typing line and the geometry reports.
class ConversationHeaderRules {
public:
  static constexpr double kStripInsetExpanded = 60;
  static constexpr double kStripInsetCollapsed = 38;
  static constexpr double kStripHeightExpanded = 56;
  static constexpr double kStripHeightCollapsed = 32;
  static constexpr double kBottomEpsilon = 0.5;

  using ContactLookup = std::function<std::optional<Contact>(const QString& slot)>;
  using AvatarMap = QHash<QString, QString>;

  static ConversationHeaderKind kindOf(const std::optional<QString>& effectiveType, int memberCount);
  // The buttons left to right; the call buttons only while calls can be started.
  static std::vector<HeaderAction> actions(const ConversationHeaderKind& kind, bool callsAvailable);
  // The first member that is not the signed-in account, by user id or slot (case-insensitive).
  static std::optional<Json> findPeer(const Json& members, std::optional<int64_t> me,
                                      const std::optional<QString>& mySlot);
  // The member's own presence keys win over the contact book; none without either.
  static std::optional<bool> peerOnline(const Json& member, const std::optional<Contact>& contact);
  static std::optional<int64_t> memberUserId(const Json& member);
  static std::optional<QString> memberSlotId(const Json& member);
  static std::optional<QString> cachedAvatarFor(const AvatarMap& avatars, const std::optional<QString>& slot,
                                                const std::optional<QString>& userId);
  // A classic group's members but the own entry, each a copy of its map with `slot_id`,
  // `user_id`, `name`, `avatar_url` (absolute against `apiBase`) and `is_online` overwritten.
  static std::vector<Json> groupHeaderMembers(const ConversationHeaderKind& kind, const Json& members,
                                              std::optional<int64_t> me, const std::optional<QString>& mySlot,
                                              const QHash<QString, QString>& contactsMap, const AvatarMap& avatars,
                                              const ContactLookup& contactFor, const QString& apiBase);
  static double participantsInset(const ConversationHeaderKind& kind, int memberCount, bool expanded);
  static StripTap stripTap(bool expanded, bool onAvatar);
  // "<name> печатает..." for a name that is not blank; shown as plain text.
  static std::optional<QString> typingLine(const std::optional<QString>& typingName);
  // Whether a reported lower edge replaces the stored one (unset counts as -1).
  static bool storesHeaderBottom(std::optional<double> stored, double reported);
};

}  // namespace tamrix
