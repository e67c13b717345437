#pragma once

#include "core/json.h"
#include "services/chat/chat_name_helper.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

class FileUrlResolver;

// What a row of the group's actions sheet does.
enum class GroupAction { addTask, chatInfo, members, rename, changePhoto, removePhoto };

struct GroupActionRow {
  GroupAction action = GroupAction::members;
  QString label;
  // A row without the right still shows and only closes the sheet.
  bool acts = true;
  bool operator==(const GroupActionRow&) const = default;
};

// One member of the members sheet as it is drawn.
struct GroupMemberRow {
  std::optional<int64_t> userId;
  QString name;
  QString subtitle;
  QString avatarUrl;
  // Drawn only when the member map says.
  std::optional<bool> online;
  bool removable = false;
  bool operator==(const GroupMemberRow&) const = default;
};

// A contact the add-members sheet offers.
struct GroupAddCandidate {
  // Trimmed and upper-cased: the selection key and what is sent.
  QString slotId;
  QString title;
  // The slot id as the contact list wrote it.
  QString subtitle;
  bool operator==(const GroupAddCandidate&) const = default;
};

// The rules of group management from the conversation, without widgets: who may change the
// photo, who may manage members, the actions sheet's rows, the members' rows, the contacts that
// may be added, the rename decision and the photo's address from an upload answer.
class ConversationGroupRules {
public:
  ConversationGroupRules() = delete;

  // `user_id`, else `id`: an integer, or text that parses as one.
  static std::optional<int64_t> memberUserId(const Json& member);
  // The role text of the first member whose user id is `me`; none when `me` is unknown, the
  // member is missing or has no role.
  static std::optional<QString> roleOf(const Json& members, std::optional<int64_t> me);
  // The photo right: the creator, an "owner" or an "admin".
  static bool canManageGroup(std::optional<int64_t> me, const Json& members, std::optional<int64_t> createdBy);
  // The member-management right: the creator or an "admin"; an "owner" does not count here.
  static bool canManageMembers(std::optional<int64_t> me, const Json& members, std::optional<int64_t> createdBy);

  // The actions sheet's rows in order. The task row needs a task chat and the task sheet; the
  // chat properties row needs a place to show them.
  static std::vector<GroupActionRow> actionsSheet(bool taskChat, bool taskSheetAvailable, bool chatInfoAvailable,
                                                  bool canManage, bool hasPhoto);

  static std::vector<GroupMemberRow> memberRows(const Json& members, std::optional<int64_t> me, bool canManage,
                                                const ChatNameHelper::ContactsMap* contactsMap);
  static QString membersHeading(int count);
  static QString photoCaption(bool hasPhoto);
  static QString removeMemberQuestion(const QString& name);

  // The members' slot ids (`slot_id`, else `slotId`), trimmed and upper-cased.
  static QSet<QString> existingSlotIds(const Json& members);
  // The contacts of `GET /contacts` with a slot id that is not a member's, in the answer's order.
  static std::vector<GroupAddCandidate> addCandidates(const Json& contacts, const Json& members);

  // The title to send: the trimmed text when it is not empty and not the current title.
  static std::optional<QString> renameTarget(const QString& text, const QString& currentTitle);

  // The absolute address of an uploaded photo: the `file` map's `public_url`, `publicUrl` or
  // `url` made absolute, else the download address of its `id` or `_id`; empty when neither.
  static QString uploadedAvatarUrl(const Json& reply, const FileUrlResolver& resolver);
};

// The add-members sheet's choice: slot ids in the order they were ticked.
class GroupAddSelection {
public:
  bool isSelected(const QString& slotId) const;
  void toggle(const QString& slotId);
  const std::vector<QString>& slotIds() const { return _slotIds; }
  int count() const { return static_cast<int>(_slotIds.size()); }
  bool canSubmit() const { return !_slotIds.empty(); }

private:
  std::vector<QString> _slotIds;
};

}  // namespace tamrix
