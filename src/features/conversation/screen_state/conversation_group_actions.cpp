/*
 * Carries out the group actions of an open conversation as coroutines that suspend on dialogs, the
 * server or a member reload. Since the object or the screen can go away during a wait, what is
 * needed afterwards is copied into locals first, and the rest is reached through a guarded pointer
 * that is tested again on resuming. A typical write asks the user, sends the change, then updates
 * the screen state and shows a notification. The decisions about rights, rows and addresses are
 * left to ConversationGroupRules, which gets its input from the screen state and the loaded member
 * list.
 */
#include "features/conversation/screen_state/conversation_group_actions.h"

#include "core/errors/app_exception.h"
#include "features/chat/chat_service.h"
#include "features/conversation/screen_state/chat_conversation_screen_state.h"
#include "platform/app_paths.h"
#include "services/notifications/app_notification_service.h"
#include "services/urls/file_url_resolver.h"

#include <QDir>
#include <QImageReader>
#include <QImageWriter>
#include <QUuid>

namespace tamrix {

namespace {

using Self = QPointer<ConversationGroupActions>;

QString groupErrorText(const std::exception_ptr& error) { return exceptionMessage(error, QStringLiteral("unknown")); }

void showError(const std::exception_ptr& error) {
  AppNotificationService::error(QStringLiteral("Ошибка: ") + groupErrorText(error));
}

}  // namespace

ConversationGroupActions::ConversationGroupActions(ChatConversationScreenState& state, Ports ports, QObject* parent)
    : QObject(parent), _state(state), _ports(std::move(ports)) {}

// The screen state can be disposed while this object still exists, so the coroutines test `self`
// first and this second; the order matters because this reads a member.
bool ConversationGroupActions::_alive() const { return !_state.isDisposed(); }

// None when the user's numeric id is unknown; the rules then grant neither the photo right nor the
// member right.
std::optional<int64_t> ConversationGroupActions::_me() const { return _state.ports().numericUserId; }

bool ConversationGroupActions::canManageGroup() const {
  return ConversationGroupRules::canManageGroup(_me(), _state.controller().chatMembers().members(), _state.createdBy());
}

// An address of blanks alone counts as no photo.
bool ConversationGroupActions::hasPhoto() const {
  return !_state.chatAvatarUrl().value_or(QString()).trimmed().isEmpty();
}

// An unset port turns into `false` here, which leaves its row out of the sheet.
std::vector<GroupActionRow> ConversationGroupActions::actionsSheet() const {
  return ConversationGroupRules::actionsSheet(_state.effectiveChatType() == QStringLiteral("task"),
                                              bool(_ports.openCreateTaskSheet), bool(_ports.openChatInfo),
                                              canManageGroup(), hasPhoto());
}

std::optional<QString> ConversationGroupActions::prepareGroupPhoto(const QString& source, const QString& dir) {
  QImageReader reader(source);
  // Applies the orientation stored in the file, so that a photo taken sideways is written upright.
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  // An unknown size is invalid and skips this step; the check after decoding then does the
  // scaling.
  if (size.isValid() && (size.width() > kPhotoMaxSide || size.height() > kPhotoMaxSide)) {
    // Scaling during the decode avoids holding the full picture in memory: 4000 × 3000 is read as
    // 1024 × 768. The size applies before the orientation, but the bound is square, so a quarter
    // turn still fits.
    reader.setScaledSize(size.scaled(kPhotoMaxSide, kPhotoMaxSide, Qt::KeepAspectRatio));
  }
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  // A reader that could not scale while decoding still gives a picture within the bounds.
  if (image.width() > kPhotoMaxSide || image.height() > kPhotoMaxSide) {
    image = image.scaled(kPhotoMaxSide, kPhotoMaxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  // `mkpath` also succeeds when the folder already exists, so repeated calls can share one folder.
  const QString folder = dir.isEmpty() ? platform::AppPaths::privateTempDir() : dir;
  if (folder.isEmpty() || !QDir().mkpath(folder)) return std::nullopt;
  // The fresh id in the name keeps one prepared photo from overwriting another in the same folder.
  const QString path =
      folder + QStringLiteral("/group_photo_") + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".jpg");
  QImageWriter writer(path, "jpeg");
  writer.setQuality(kPhotoQuality);
  // JPEG has no alpha channel, so the picture is brought to plain RGB before writing. The file
  // then belongs to the caller, who has to delete it.
  if (!writer.write(image.convertToFormat(QImage::Format_RGB888))) return std::nullopt;
  return path;
}

// Picks, prepares and uploads a photo, then sets its address on the chat. The upload alone does
// not change the chat; the patch that follows does.
QCoro::Task<void> ConversationGroupActions::changeGroupChatAvatar() {
  // Becomes null when this object is destroyed during a wait. After a `co_await`, members may be
  // reached only through `self`, once it has been tested.
  Self self(this);
  if (!_ports.pickImage || !_ports.server) co_return;
  // The shared pointer keeps the server object alive for the whole coroutine, even if `_ports` is
  // destroyed with this object.
  std::shared_ptr<ConversationServer> server = _ports.server;
  const int64_t chatId = _state.params().chatId;
  // A copy of the function, so that whatever it captured outlives this object while the picker is
  // open.
  auto picker = _ports.pickImage;
  const QString dir = _ports.tempDir;
  // Declared outside the `try` so that the handler can still delete the file.
  std::optional<QString> prepared;
  try {
    auto picking = picker();
    const std::optional<QString> picked = co_await picking;
    if (!self || !self->_alive() || !picked) co_return;
    prepared = prepareGroupPhoto(*picked, dir);
    // Thrown rather than shown directly, so that failures inside this block reach the user through
    // the one handler below.
    if (!prepared) throw AppException(QStringLiteral("не удалось подготовить изображение"));
    if (!server->reachable()) co_return;
    auto uploading = server->uploadFile(*prepared);
    const Json reply = co_await uploading;
    if (!self || !server->reachable()) co_return;
    const QString url = ConversationGroupRules::uploadedAvatarUrl(reply, FileUrlResolver(server->baseUrl()));
    if (url.isEmpty()) throw AppException(QStringLiteral("upload failed: file url missing"));
    auto patching = server->patchChat(chatId, Json{{"avatar_url", toStd(url)}});
    co_await patching;
    // The server has accepted the photo, so the temporary copy goes before the screen is tested;
    // it is removed even if the screen closed during the patch.
    if (prepared) QFile::remove(*prepared);
    if (!self || !self->_alive()) co_return;
    self->_state.applyChatAvatarUrl(url);
    AppNotificationService::success(QStringLiteral("Фото группы обновлено"));
  } catch (...) {
    if (prepared) QFile::remove(*prepared);
    if (self && self->_alive()) showError(std::current_exception());
  }
}

QCoro::Task<void> ConversationGroupActions::removeGroupChatAvatar() {
  Self self(this);
  if (!_ports.confirmRemovePhoto || !_ports.server) co_return;
  std::shared_ptr<ConversationServer> server = _ports.server;
  const int64_t chatId = _state.params().chatId;
  auto confirm = _ports.confirmRemovePhoto;
  auto asking = confirm();
  const bool yes = co_await asking;
  // Nothing has been sent yet, so a refusal, a closed screen or an unreachable server leaves the
  // chat as it was.
  if (!yes || !self || !self->_alive() || !server->reachable()) co_return;
  try {
    // The key is sent with an explicit JSON null instead of being left out, so the patch names the
    // field it clears.
    auto patching = server->patchChat(chatId, Json{{"avatar_url", nullptr}});
    co_await patching;
    if (!self || !self->_alive()) co_return;
    self->_state.applyChatAvatarUrl(std::nullopt);
    AppNotificationService::success(QStringLiteral("Фото группы удалено"));
  } catch (...) {
    if (self && self->_alive()) showError(std::current_exception());
  }
}

// The title is taken by value because the coroutine reads it again after the wait. It is sent
// exactly as given: trimming and refusing an empty or unchanged title is the work of
// `ConversationGroupRules::renameTarget`, which is not called here.
QCoro::Task<void> ConversationGroupActions::renameChat(QString title) {
  Self self(this);
  if (!_ports.server) co_return;
  std::shared_ptr<ConversationServer> server = _ports.server;
  const int64_t chatId = _state.params().chatId;
  try {
    auto patching = server->patchChat(chatId, Json{{"title", toStd(title)}});
    co_await patching;
    if (!self || !self->_alive()) co_return;
    self->_state.applyRenamedTitle(title);
    AppNotificationService::success(QStringLiteral("Чат переименован"));
  } catch (...) {
    if (self && self->_alive()) showError(std::current_exception());
  }
}

// `canManage` is passed in because the sheet needs the member right, which is narrower than
// `canManageGroup()`: an "owner" who is not the creator may change the photo but not remove
// members.
GroupMembersSheetVM ConversationGroupActions::membersSheet(bool canManage) const {
  GroupMembersSheetVM vm;
  vm.title = _state.title();
  vm.canManage = canManage;
  vm.hasPhoto = hasPhoto();
  vm.avatarUrl = _state.chatAvatarUrl().value_or(QString());
  vm.photoCaption = ConversationGroupRules::photoCaption(vm.hasPhoto);
  const Json& members = _state.controller().chatMembers().members();
  vm.rows = ConversationGroupRules::memberRows(members, _me(), canManage, &_state.contactsMap());
  // Counts the rows built, not the raw list, so entries that are not objects are left out of the
  // number too.
  vm.heading = ConversationGroupRules::membersHeading(static_cast<int>(vm.rows.size()));
  if (!canManage)
    vm.hint = QStringLiteral("Управление участниками доступно только администратору или создателю группы.");
  vm.archived = _state.params().archived;
  return vm;
}

// The order matters: the members are reloaded first because the role is read from them, then the
// creator is settled, then the right, and the rows last.
QCoro::Task<std::optional<GroupMembersSheetVM>> ConversationGroupActions::prepareMembersSheet() {
  Self self(this);
  QPointer<ChatController> controller(&_state.controller());
  auto reloading = controller->chatMembers().reload();
  co_await reloading;
  if (!self || !self->_alive()) co_return std::nullopt;
  std::optional<int64_t> createdBy = self->_state.createdBy();
  // The extra request is made only while the creator is unknown.
  if (!createdBy && self->_state.ports().chatService) {
    QPointer<ChatService> service(self->_state.ports().chatService);
    try {
      auto fetching = service->getChat(self->_state.params().chatId);
      const std::optional<Json> chat = co_await fetching;
      // The value is wrapped as a `user_id` so that the member id parser can read it: "42" gives
      // 42, while null or other text leaves the creator unknown.
      if (chat && chat->is_object() && chat->contains("created_by")) {
        // An integer, or text that parses as one.
        createdBy = ConversationGroupRules::memberUserId(Json{{"user_id", (*chat)["created_by"]}});
      }
    } catch (...) {
      // The right then rests on the role alone.
    }
    // Tested again because of the second wait; a failed request also arrives here.
    if (!self || !self->_alive()) co_return std::nullopt;
    if (createdBy) self->_state.applyCreatedBy(*createdBy);
  }
  // Uses the local `createdBy`, which holds the known creator or the one just fetched.
  const bool canManage = ConversationGroupRules::canManageMembers(
      self->_me(), self->_state.controller().chatMembers().members(), createdBy);
  co_return self->membersSheet(canManage);
}

// The row is a copy, so it stays valid while the question is open even if the sheet rebuilds its
// rows.
QCoro::Task<bool> ConversationGroupActions::removeMember(GroupMemberRow row) {
  Self self(this);
  // `removable` was set by `memberRows` from the member right, so a row built without that right
  // stops here before any question.
  if (!row.userId || !row.removable || !_ports.confirmRemoveMember || !_ports.server) co_return false;
  std::shared_ptr<ConversationServer> server = _ports.server;
  QPointer<ChatController> controller(&_state.controller());
  const int64_t chatId = _state.params().chatId;
  auto confirm = _ports.confirmRemoveMember;
  auto asking = confirm(row.name);
  const bool yes = co_await asking;
  if (!yes || !self || !self->_alive() || !server->reachable()) co_return false;
  try {
    auto removing = server->removeMember(chatId, *row.userId);
    co_await removing;
    // The controller has its own guard: the list is reloaded even when this object is gone, as
    // long as the controller remains.
    if (controller) {
      auto reloading = controller->chatMembers().reload(true);
      co_await reloading;
    }
    // The server has already removed the member, so the answer is true; only the notification is
    // dropped.
    if (!self || !self->_alive()) co_return true;
    AppNotificationService::success(QStringLiteral("Участник удалён"));
    co_return true;
  } catch (...) {
    if (self && self->_alive()) showError(std::current_exception());
  }
  co_return false;
}

// Two results must be told apart: an empty list when the server is absent, unreachable or failing,
// and none when the screen is gone.
QCoro::Task<std::optional<std::vector<GroupAddCandidate>>> ConversationGroupActions::loadAddCandidates() {
  Self self(this);
  std::shared_ptr<ConversationServer> server = _ports.server;
  Json contacts = Json::array();
  if (server && server->reachable()) {
    try {
      auto fetching = server->contacts();
      const Json reply = co_await fetching;
      // An answer of another shape leaves the empty array in place.
      if (reply.is_object() && reply.contains("contacts") && reply["contacts"].is_array()) contacts = reply["contacts"];
    } catch (...) {
      // The sheet then offers nobody.
    }
  }
  if (!self || !self->_alive()) co_return std::nullopt;
  co_return ConversationGroupRules::addCandidates(contacts, self->_state.controller().chatMembers().members());
}

QCoro::Task<bool> ConversationGroupActions::addMembers(std::vector<QString> slotIds) {
  Self self(this);
  if (slotIds.empty() || !_ports.server) co_return false;
  std::shared_ptr<ConversationServer> server = _ports.server;
  QPointer<ChatController> controller(&_state.controller());
  const int64_t chatId = _state.params().chatId;
  // Two chosen slots make the body {"member_slot_ids": ["A1", "B2"]}, in the order given.
  Json slots = Json::array();
  for (const QString& slot : slotIds) slots.push_back(toStd(slot));
  try {
    auto adding = server->addMembers(chatId, Json{{"member_slot_ids", slots}});
    co_await adding;
  } catch (...) {
    if (self && self->_alive()) showError(std::current_exception());
    co_return false;
  }
  // Reached only after the server accepted the members, so the list is refreshed even without this
  // object.
  if (controller) {
    auto reloading = controller->chatMembers().reload(true);
    co_await reloading;
  }
  if (self && self->_alive()) AppNotificationService::success(QStringLiteral("Участники добавлены"));
  co_return true;
}

// Goes through the chat service, so it works without the server port; with no service it ends
// silently.
QCoro::Task<void> ConversationGroupActions::unarchive() {
  Self self(this);
  QPointer<ChatService> service(_state.ports().chatService);
  if (!service) co_return;
  const int64_t chatId = _state.params().chatId;
  try {
    // Only `archived` is set; the other preferences keep the defaults of the update.
    ChatPreferencesUpdate update;
    update.archived = false;
    auto updating = service->updateChatPreferences(chatId, update);
    co_await updating;
    if (self && self->_alive()) AppNotificationService::success(QStringLiteral("Чат восстановлен из архива"));
  } catch (...) {
    if (self && self->_alive()) showError(std::current_exception());
  }
}

bool ConversationGroupActions::openChatInfo() {
  if (!_alive() || !_ports.openChatInfo) return false;
  _ports.openChatInfo(_state.chatAvatarUrl());
  return true;
}

// Repeats the condition under which `actionsSheet` offers the row, so a call after the chat type
// changed does nothing.
bool ConversationGroupActions::openCreateTaskSheet() {
  if (!_alive() || !_ports.openCreateTaskSheet || _state.effectiveChatType() != QStringLiteral("task")) return false;
  _ports.openCreateTaskSheet();
  return true;
}

}  // namespace tamrix
