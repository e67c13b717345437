#pragma once

#include "features/conversation/data/conversation_server.h"
#include "features/conversation/screen_state/conversation_group_rules.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

class ChatConversationScreenState;

// What the members sheet shows, computed once when it opens.
struct GroupMembersSheetVM {
  QString title;
  bool canManage = false;
  bool hasPhoto = false;
  QString avatarUrl;
  QString photoCaption;
  QString heading;
  std::vector<GroupMemberRow> rows;
  // Under the list without the management right.
  std::optional<QString> hint;
  // The header's archive menu: the chat was opened from an archived row.
  bool archived = false;
  bool operator==(const GroupMembersSheetVM&) const = default;
};

// Group management of an open group-like conversation, without widgets: the actions sheet, the
// photo change and removal, renaming, the members sheet with removal, adding members, restoring
// from the archive and the chat properties. Every write goes to the server first; the screen's
// copy of the chat changes only after the server accepted it. The screen shows the sheets and
// dialogs these describe and answers through the ports.
class ConversationGroupActions : public QObject {
  Q_OBJECT
public:
  static constexpr int kPhotoMaxSide = 1024;
  static constexpr int kPhotoQuality = 88;

  struct Ports {
    std::shared_ptr<ConversationServer> server = nullptr;
    // The path of the image the user picked; none when the picker was closed.
    std::function<QCoro::Task<std::optional<QString>>()> pickImage = nullptr;
    // "Удалить фото группы?"; true only for "Удалить".
    std::function<QCoro::Task<bool>()> confirmRemovePhoto = nullptr;
    // "Удалить участника?" for the member's name; true only for "Удалить".
    std::function<QCoro::Task<bool>(QString name)> confirmRemoveMember = nullptr;
    // The split view's chat info pane, given the group photo; absent: "Свойства чата" is not
    // offered until the chat info screen can be pushed.
    std::function<void(std::optional<QString> avatarUrl)> openChatInfo = nullptr;
    // The task creation sheet; absent: "Добавить задачу" is not offered.
    std::function<void()> openCreateTaskSheet = nullptr;
    // Where prepared photos are written; the private temporary folder when empty.
    QString tempDir;
  };

  ConversationGroupActions(ChatConversationScreenState& state, Ports ports, QObject* parent = nullptr);

  // The rows of "Действия чата", with the photo right and the photo as they are now.
  std::vector<GroupActionRow> actionsSheet() const;
  bool canManageGroup() const;
  bool hasPhoto() const;

  // The picked image scaled to fit 1024 × 1024 and written as a JPEG of quality 88 into `dir`;
  // none when it cannot be read or written.
  static std::optional<QString> prepareGroupPhoto(const QString& source, const QString& dir);

  QCoro::Task<void> changeGroupChatAvatar();
  QCoro::Task<void> removeGroupChatAvatar();
  QCoro::Task<void> renameChat(QString title);
  // Reloads the members, works out the management right (reading the creator first when it is
  // unknown) and gives the sheet; none when the screen went away meanwhile.
  QCoro::Task<std::optional<GroupMembersSheetVM>> prepareMembersSheet();
  GroupMembersSheetVM membersSheet(bool canManage) const;
  // True when the member was removed.
  QCoro::Task<bool> removeMember(GroupMemberRow row);
  // The contacts that may be added; none when the screen went away.
  QCoro::Task<std::optional<std::vector<GroupAddCandidate>>> loadAddCandidates();
  // True when the members were added and the sheet may close.
  QCoro::Task<bool> addMembers(std::vector<QString> slotIds);
  QCoro::Task<void> unarchive();
  // True when the chat properties were shown.
  bool openChatInfo();
  // True when the task creation sheet was opened (only in the tasks chat).
  bool openCreateTaskSheet();

private:
  bool _alive() const;
  std::optional<int64_t> _me() const;

  ChatConversationScreenState& _state;
  Ports _ports;
};

}  // namespace tamrix
