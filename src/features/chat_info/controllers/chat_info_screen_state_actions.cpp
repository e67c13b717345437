// The chat info screen's actions: pin, the chat list's menu hint, muting, the per-kind encryption
// policy, the group's title and description, clearing the history and the group photo.
#include "core/errors/app_exception.h"
#include "features/chat/chat_service.h"
#include "features/chat_info/controllers/chat_info_screen_state.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/screen_state/conversation_group_actions.h"
#include "features/conversation/screen_state/conversation_group_rules.h"
#include "services/notifications/app_notification_service.h"
#include "services/urls/file_url_resolver.h"
#include "utils/type_helpers.h"

#include <QFile>

namespace tamrix {

namespace {

QString errorText(const std::exception_ptr& error) { return exceptionMessage(error, QStringLiteral("unknown")); }

}  // namespace

// The table is built once. mute() finds an entry by its key and adds its seconds to the current
// time. The last entry is a finite span as well: 315360000 / 86400 = 3650 days, so the longest
// mute is still stored as an ordinary end date.
const std::vector<ChatInfoScreenState::MuteOption>& ChatInfoScreenState::muteOptions() {
  static const std::vector<MuteOption> options{
      {QStringLiteral("15m"), QStringLiteral("15 минут"), 900},
      {QStringLiteral("1h"), QStringLiteral("1 час"), 3600},
      {QStringLiteral("8h"), QStringLiteral("8 часов"), 28800},
      {QStringLiteral("1d"), QStringLiteral("1 день"), 86400},
      {QStringLiteral("forever"), QStringLiteral("Навсегда"), 315360000},
  };
  return options;
}

// The text names what the press will do, not the state the chat is in.
QString ChatInfoScreenState::pinMenuText() const {
  return isPinned() ? QStringLiteral("Открепить") : QStringLiteral("Закрепить");
}

// Sends the opposite of the present pin state and changes the screen only after the request has
// succeeded. The old state and the time are read before the wait, so what is stored afterwards
// belongs to the moment of the press, even if the request takes long.
QCoro::Task<void> ChatInfoScreenState::togglePin() {
  QPointer<ChatInfoScreenState> self(this);
  QPointer<ChatService> chatService(_ports.chat);
  const bool pinned = isPinned();
  const QDateTime now = _now();
  if (!chatService) co_return;
  try {
    ChatPreferencesUpdate update;
    update.pinned = !pinned;
    auto request = chatService->updateChatPreferences(_args.chatId, update);
    co_await request;
  } catch (...) {
    // A refused pin leaves the screen as it was, without a word.
    co_return;
  }
  // The screen may be destroyed while the request runs. The QPointer is then null, and no member
  // may be touched through the original this.
  if (!self || !self->_alive()) co_return;
  // `pinned` still holds the state before the press, so the branches look reversed: a chat that
  // was pinned loses its date, any other gets the time of the press.
  self->_pinnedAt = pinned ? std::nullopt : std::optional<QDateTime>(now);
  Q_EMIT self->changed();
  self->_notifyChanged();
  // Closing comes last because nothing here may rely on the screen after it. The pointer is tested
  // again since code reached from the two notifications above could have destroyed the screen.
  if (self && self->_ports.closeScreen) self->_ports.closeScreen();
}

void ChatInfoScreenState::showChatListMenuHint() {
  if (_alive()) AppNotificationService::info(QStringLiteral("Используйте меню в списке чатов"));
}

// The key is taken by value because the coroutine may outlive the caller's string. The new end
// time is computed once and used for both the request and the screen, so the two agree.
QCoro::Task<void> ChatInfoScreenState::mute(QString key) {
  QPointer<ChatInfoScreenState> self(this);
  QPointer<ChatService> chatService(_ports.chat);
  const auto& options = muteOptions();
  const auto option =
      std::find_if(options.begin(), options.end(), [&](const MuteOption& candidate) { return candidate.key == key; });
  // An unknown key or a missing service ends the call without a request and without a
  // notification.
  if (option == options.end() || !chatService) co_return;
  // With "1h" chosen at 12:00 this gives 13:00, since the entry holds 3600 seconds.
  const QDateTime until = _now().addSecs(option->seconds);
  try {
    ChatPreferencesUpdate update;
    update.mutedUntil = until;
    // The flag marks the mute time as part of this update. unmute() sets the flag and leaves the
    // time empty, which tells "remove the mute" apart from an update such as the pin's, where the
    // mute is not meant at all.
    update.setMutedUntil = true;
    auto request = chatService->updateChatPreferences(_args.chatId, update);
    co_await request;
    if (!self || !self->_alive()) co_return;
    // Written only after the server has accepted the change, so a failed request leaves the former
    // mute state on the screen.
    self->_mutedUntil = until;
    Q_EMIT self->changed();
    self->_notifyChanged();
    if (self && self->_alive()) AppNotificationService::success(QStringLiteral("Уведомления отключены"));
  } catch (...) {
    if (self && self->_alive())
      AppNotificationService::error(QStringLiteral("Ошибка: ") + errorText(std::current_exception()));
  }
}

// The counterpart of mute(): same request, with the flag set and no end time.
QCoro::Task<void> ChatInfoScreenState::unmute() {
  QPointer<ChatInfoScreenState> self(this);
  QPointer<ChatService> chatService(_ports.chat);
  if (!chatService) co_return;
  try {
    ChatPreferencesUpdate update;
    update.setMutedUntil = true;
    auto request = chatService->updateChatPreferences(_args.chatId, update);
    co_await request;
    if (!self || !self->_alive()) co_return;
    self->_mutedUntil.reset();
    Q_EMIT self->changed();
    self->_notifyChanged();
    if (self && self->_alive()) AppNotificationService::success(QStringLiteral("Уведомления включены"));
  } catch (...) {
    if (self && self->_alive())
      AppNotificationService::error(QStringLiteral("Ошибка: ") + errorText(std::current_exception()));
  }
}

// Shows the change at once and settles it when the answer comes. _encryptionPolicy is what the
// switches show, _confirmedPolicy is what the server was last known to hold. With two quick
// changes, the answer to the first updates only _confirmedPolicy, while the answer to the second
// may also write the switches.
QCoro::Task<void> ChatInfoScreenState::updateEncryptionTypePolicy(ChatPolicyMessageType kind,
                                                                  std::optional<bool> requireEncryption,
                                                                  std::optional<bool> allowPlaintextOnFailure) {
  QPointer<ChatService> chatService(_ports.chat);
  if (!chatService) co_return;
  // The new policy is built on what the switches show, including changes that have no answer yet.
  // As the whole policy is sent, a second quick toggle carries the first one with it.
  const ChatEncryptionPolicy next = _encryptionPolicy.copyWithType(
      kind, _encryptionPolicy.forType(kind).copyWith(requireEncryption, allowPlaintextOnFailure));
  _encryptionPolicy = next;
  // Emitted before the request so that the switch moves without waiting for the network.
  Q_EMIT changed();
  // This must come before the guard below is made, so that the guard belongs to this change and
  // those of earlier changes count as outdated.
  _policyRun.advance();
  // Only the newest change writes what the switches show; any answer still tells what the server
  // holds.
  GuardedRun<ChatInfoScreenState> newest(this, _policyRun);
  QPointer<ChatInfoScreenState> self(this);
  try {
    ChatPreferencesUpdate update;
    update.encryptionPolicy = next;
    auto request = chatService->updateChatPreferences(_args.chatId, update);
    const Json answer = co_await request;
    if (!self || !self->_alive()) co_return;
    // An answer that is not an object is treated like one without preferences, so value() is
    // called on objects only.
    const Json preferences = answer.is_object() ? answer.value("preferences", Json()) : Json();
    if (!preferences.is_object()) {
      // The server said nothing about the policy: the change stands as sent.
      self->_confirmedPolicy = next;
      co_return;
    }
    const Json raw = preferences.value("encryption_policy", Json());
    // When preferences came without a policy object, fromRaw() gets null, and what it builds from
    // that counts as confirmed, not the policy that was sent.
    self->_confirmedPolicy = ChatEncryptionPolicy::fromRaw(raw.is_object() ? raw : Json());
    // The server's version replaces what is shown only if no later change was made meanwhile;
    // otherwise the later toggle would jump back while its own request is still running.
    if (newest) {
      self->_encryptionPolicy = self->_confirmedPolicy;
      Q_EMIT self->changed();
    }
  } catch (...) {
    if (!self || !self->_alive()) co_return;
    // A refused change never shows as made: the switches go back to what the server holds.
    if (newest) {
      self->_encryptionPolicy = self->_confirmedPolicy;
      Q_EMIT self->changed();
    }
    // The error is shown for an outdated change too, although the switches are left alone in that
    // case.
    AppNotificationService::error(QStringLiteral("Не удалось обновить политику шифрования: ") +
                                  errorText(std::current_exception()));
  }
}

// Builds the patch from the fields that really differ, or returns none when there is nothing to
// send. A blank title is not a change, whereas a blank description removes the present one. With
// the title "Team" kept and the description "old" emptied, the body is {"description": null}.
std::optional<Json> ChatInfoScreenState::groupEditBody(const GroupEdit& edit) const {
  const QString title = edit.title.trimmed();
  const bool titleChanged = !title.isEmpty() && title != _title;
  const QString description = edit.description.trimmed();
  // Blank text becomes "none" on both sides, so an empty description and one made of spaces
  // compare as equal and cause no request.
  const std::optional<QString> next = description.isEmpty() ? std::nullopt : std::optional<QString>(description);
  const QString current = _description.trimmed();
  const std::optional<QString> before = current.isEmpty() ? std::nullopt : std::optional<QString>(current);
  const bool descriptionChanged = next != before;
  if (!titleChanged && !descriptionChanged) return std::nullopt;
  Json body = Json::object();
  if (titleChanged) body["title"] = toStd(title);
  // Null is sent on purpose for a removed description; leaving the key out would mean that the
  // description did not change.
  if (descriptionChanged) body["description"] = next ? Json(toStd(*next)) : Json(nullptr);
  return body;
}

// The body is made before the first wait and is used twice: as the request and, after success, as
// the source of the new local values. Fields that were not sent therefore keep whatever they hold
// by then.
QCoro::Task<void> ChatInfoScreenState::saveGroupEdit(GroupEdit edit) {
  QPointer<ChatInfoScreenState> self(this);
  QPointer<ChatService> chat(_ports.chat);
  const auto body = groupEditBody(edit);
  if (!body || !chat) co_return;
  try {
    auto request = chat->endpoints().patchChat(_args.chatId, *body);
    co_await request;
    if (!self || !self->_alive()) co_return;
    if (body->contains("title")) self->_title = toQString((*body)["title"].get<std::string>());
    if (body->contains("description")) {
      const Json& d = (*body)["description"];
      // The null that stands for a removed description in the body turns back into an empty string
      // here.
      self->_description = d.is_string() ? toQString(d.get<std::string>()) : QString();
    }
    Q_EMIT self->changed();
    self->_notifyChanged();
    if (self && self->_alive()) AppNotificationService::success(QStringLiteral("Данные группы обновлены"));
  } catch (...) {
    if (self && self->_alive())
      AppNotificationService::error(QStringLiteral("Ошибка: ") + errorText(std::current_exception()));
  }
}

// Clears through the chat list's function when there is one, otherwise through the chat service.
// After either way an open conversation of the same chat is emptied, then the change is announced.
QCoro::Task<void> ChatInfoScreenState::clearHistory(QString scope) {
  QPointer<ChatInfoScreenState> self(this);
  QPointer<ChatService> chatService(_ports.chat);
  // The function and the chat id are copied into the coroutine, so they stay usable if the screen
  // goes away during a wait.
  auto viaList = _ports.clearChatHistoryInList;
  const int64_t chatId = _args.chatId;
  try {
    if (viaList) {
      auto clearing = viaList(chatId, scope);
      co_await clearing;
    } else {
      // Thrown so that the handler below reports it; pinning and muting end silently when the
      // service is missing.
      if (!chatService) throw AppException(QStringLiteral("chat service missing"));
      ChatPreferencesUpdate update;
      update.clearHistory = true;
      update.clearScope = scope;
      auto request = chatService->updateChatPreferences(chatId, update);
      co_await request;
    }
    if (!self || !self->_alive()) co_return;
    // Only a conversation of this very chat loses its rows; another open chat keeps them.
    ChatController* open = self->_ports.openConversation ? self->_ports.openConversation() : nullptr;
    // `open` is a plain pointer fetched after the wait, not before it, so it shows which
    // conversation is open now and not when the clearing began.
    if (open && open->chatId == chatId) {
      auto emptying = open->applyLocalHistoryCleared();
      co_await emptying;
    }
    // Checked a second time because emptying the conversation is another wait during which the
    // screen may close.
    if (!self || !self->_alive()) co_return;
    self->_notifyChanged();
    if (self && self->_alive()) AppNotificationService::success(QStringLiteral("История чата очищена"));
  } catch (...) {
    if (self && self->_alive())
      AppNotificationService::error(QStringLiteral("Ошибка очистки: ") + errorText(std::current_exception()));
  }
}

// Runs in four steps: pick, prepare a local copy, upload it, then patch the chat with the uploaded
// address. The service, function, folder and chat id are copied first because the later steps do
// not go through the screen.
QCoro::Task<void> ChatInfoScreenState::changeGroupAvatar() {
  QPointer<ChatInfoScreenState> self(this);
  if (!canEditAvatar() || !_ports.pickImage) co_return;
  QPointer<ChatService> chat(_ports.chat);
  auto picker = _ports.pickImage;
  const QString dir = _ports.tempDir;
  const int64_t chatId = _args.chatId;
  // Declared outside the try block so that the handler can delete the file when the upload or the
  // patch fails. It stays empty until a file has been prepared.
  std::optional<QString> prepared;
  try {
    auto picking = picker();
    const std::optional<QString> picked = co_await picking;
    // No picked file means there is nothing to do, so this ends without an error.
    if (!self || !self->_alive() || !picked) co_return;
    prepared = ConversationGroupActions::prepareGroupPhoto(*picked, dir);
    if (!prepared) throw AppException(QStringLiteral("не удалось подготовить изображение"));
    if (!chat) throw AppException(QStringLiteral("api missing"));
    // From here to the end of the patch only the service is checked. Closing the screen does not
    // stop a photo change under way; it only skips the screen's update and the notification.
    auto uploading = chat->uploadFile(*prepared);
    const Json reply = co_await uploading;
    if (!chat) co_return;
    const QString url = ConversationGroupRules::uploadedAvatarUrl(reply, FileUrlResolver(chat->baseUrl()));
    // An upload whose answer yields no address counts as a failure; otherwise the patch would send
    // an empty avatar address.
    if (url.isEmpty()) throw AppException(QStringLiteral("upload failed: file url missing"));
    auto patching = chat->endpoints().patchChat(chatId, Json{{"avatar_url", toStd(url)}});
    co_await patching;
    // Deleted before the check below, so the file also goes away when the screen was closed during
    // the upload.
    QFile::remove(*prepared);
    if (!self || !self->_alive()) co_return;
    self->_avatarUrl = url;
    Q_EMIT self->changed();
    self->_notifyChanged();
    if (self && self->_alive()) AppNotificationService::success(QStringLiteral("Фото группы обновлено"));
  } catch (...) {
    if (prepared) QFile::remove(*prepared);
    if (self && self->_alive())
      AppNotificationService::error(QStringLiteral("Не удалось обновить фото группы: ") +
                                    errorText(std::current_exception()));
  }
}

// Asks first and sends nothing unless the answer is yes and the screen is still there. Without a
// function to ask with, the photo cannot be removed from here.
QCoro::Task<void> ChatInfoScreenState::removeGroupAvatar() {
  QPointer<ChatInfoScreenState> self(this);
  if (!canEditAvatar() || !_ports.confirmRemovePhoto) co_return;
  QPointer<ChatService> chat(_ports.chat);
  auto confirm = _ports.confirmRemovePhoto;
  const int64_t chatId = _args.chatId;
  auto asking = confirm();
  const bool yes = co_await asking;
  if (!yes || !self || !self->_alive()) co_return;
  try {
    if (!chat) throw AppException(QStringLiteral("api missing"));
    // The key is present with a null value, which is how the removal is expressed; groupEditBody()
    // does the same for an emptied description.
    auto patching = chat->endpoints().patchChat(chatId, Json{{"avatar_url", nullptr}});
    co_await patching;
    if (!self || !self->_alive()) co_return;
    self->_avatarUrl.reset();
    Q_EMIT self->changed();
    self->_notifyChanged();
    if (self && self->_alive()) AppNotificationService::success(QStringLiteral("Фото группы удалено"));
  } catch (...) {
    if (self && self->_alive())
      AppNotificationService::error(QStringLiteral("Не удалось удалить фото группы: ") +
                                    errorText(std::current_exception()));
  }
}

}  // namespace tamrix
