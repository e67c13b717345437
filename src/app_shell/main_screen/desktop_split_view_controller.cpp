/*
 * Holds what the split view's right pane shows: a placeholder, a conversation, a chat's info or a
 * settings section. State comes in from two sides, the main screen through `takeInputs` and the
 * user's picks through the `on...` methods. Each changes the fields first and then signals, after
 * which `detail` and `conversationInputs` can be read. A picked chat is also announced to the
 * outside, and may come back as an input without being taken for a new chat.
 */
#include "app_shell/main_screen/desktop_split_view_controller.h"

#include "services/strings/tr.h"
#include "utils/json_text_form.h"

#include <algorithm>

namespace tamrix {

namespace {

// None means the list is unknown, which is not the same as empty: a missing or non-array "members"
// gives none, while [] gives an empty list. Entries that are not objects are dropped, so
// [{"id":1}, 5] gives one member.
std::optional<std::vector<Json>> membersOf(const Json& map) {
  if (!map.is_object()) return std::nullopt;
  const auto it = map.find("members");
  if (it == map.end() || !it->is_array()) return std::nullopt;
  std::vector<Json> members;
  for (const Json& member : *it) {
    if (member.is_object()) members.push_back(member);
  }
  return members;
}

std::optional<QString> extraText(const Json& extra, const char* key) {
  if (!extra.is_object()) return std::nullopt;
  const auto it = extra.find(key);
  if (it == extra.end()) return std::nullopt;
  return jsonTextForm(*it);
}

}  // namespace

DesktopSplitViewController::DesktopSplitViewController(const Inputs& inputs, QObject* parent)
    : QObject(parent), _inputs(inputs) {
  _takeChat(inputs);
  _section = inputs.settingsSection;
}

void DesktopSplitViewController::_takeChat(const Inputs& inputs) {
  _chatId = inputs.initialChatId;
  _title = inputs.initialChatTitle.value_or(QString());
  _type = inputs.initialChatType;
  _scrollTo = inputs.initialScrollTo;
  // Anything but an object is stored as null, so the later lookups find no keys in it.
  _extra = inputs.initialChatExtra.is_object() ? inputs.initialChatExtra : Json();
  _members = membersOf(_extra);
}

void DesktopSplitViewController::takeInputs(const Inputs& inputs) {
  // The old inputs are copied before being overwritten, as every comparison below needs both sets.
  const Inputs previous = _inputs;
  _inputs = inputs;
  bool changed = previous.activeTab != inputs.activeTab;
  // The main screen handing back the view's own pick changes nothing.
  const bool newChat = inputs.initialChatId && inputs.initialChatId != previous.initialChatId &&
                       inputs.initialChatId != _chatId;
  // A changed title, type, scroll target or extra identity takes over the whole chat from the
  // inputs, even when the id is no new one. Example: the user picks chat 7 and the main screen
  // sends 7 back; the id alone then triggers nothing.
  if (newChat || inputs.initialChatTitle != previous.initialChatTitle ||
      inputs.initialChatType != previous.initialChatType || inputs.initialScrollTo != previous.initialScrollTo ||
      inputs.extraIdentity != previous.extraIdentity) {
    const std::optional<int64_t> before = _chatId;
    _takeChat(inputs);
    // Inputs carry none of these fields, so a different chat must clear them or it would show the
    // last chat's avatar, pin and mute times. The same chat keeps them, and its open info as well.
    if (_chatId != before) {
      _avatarUrl.reset();
      _pinnedAt.reset();
      _mutedUntil.reset();
      _archived = false;
      _infoOpen = false;
    }
    changed = true;
  }
  // Compared with the previous input, not with `_section`: a section the user picked stays until
  // the main screen sends a different one.
  if (inputs.settingsSection != previous.settingsSection) {
    _section = inputs.settingsSection;
    changed = true;
  }
  if (changed) Q_EMIT detailChanged();
}

void DesktopSplitViewController::onChatSelected(int64_t chatId, const QString& title,
                                                const std::optional<QString>& type,
                                                const std::optional<std::vector<Json>>& members, bool archived,
                                                const std::optional<QString>& avatarUrl) {
  // Picking the chat already shown changes nothing, so its open info stays open and no signal goes
  // out.
  if (_chatId == chatId) return;
  _chatId = chatId;
  _title = title;
  _type = type;
  _members = members;
  _archived = archived;
  _avatarUrl = avatarUrl;
  _pinnedAt.reset();
  _mutedUntil.reset();
  // The scroll target and the extra values belong to the chat that came with the inputs and must
  // not carry over to this one.
  _scrollTo.reset();
  _extra = Json();
  _infoOpen = false;
  // All fields are set before the first signal, since a directly connected listener may read the
  // new state at once.
  Q_EMIT detailChanged();
  Q_EMIT selectedChatChanged(chatId, sanitizeChatTitleForEmit(title));
}

void DesktopSplitViewController::onContactOrCallChatSelected(int64_t chatId, const QString& name,
                                                             const std::optional<QString>& avatarUrl) {
  if (_chatId == chatId) return;
  _chatId = chatId;
  _title = name;
  _avatarUrl = avatarUrl;
  // A contact or a call tells neither the type nor the members, so both become unknown instead of
  // keeping the last chat's.
  _type.reset();
  _members.reset();
  _archived = false;
  _pinnedAt.reset();
  _mutedUntil.reset();
  _scrollTo.reset();
  _extra = Json();
  _infoOpen = false;
  Q_EMIT detailChanged();
  Q_EMIT selectedChatChanged(chatId, sanitizeChatTitleForEmit(name));
}

// There is no check for the same chat here: the info has to open for the chat already on screen
// too. The row's values replace the stored ones.
void DesktopSplitViewController::onOpenChatInfo(const ChatRow& row) {
  _chatId = row.chatId;
  _title = row.title;
  _type = row.type;
  _avatarUrl = row.avatarUrl;
  _pinnedAt = row.pinnedAt;
  _mutedUntil = row.mutedUntil;
  _archived = row.archived;
  _members = row.members;
  _infoOpen = true;
  _scrollTo.reset();
  _extra = Json();
  Q_EMIT detailChanged();
}

void DesktopSplitViewController::onConversationInfoRequested(const std::optional<QString>& avatarUrl) {
  // Only the avatar is replaced; the title, members and times of the open chat stay.
  _avatarUrl = avatarUrl;
  _infoOpen = true;
  Q_EMIT detailChanged();
}

void DesktopSplitViewController::closeChatInfo() {
  if (!_infoOpen) return;
  _infoOpen = false;
  Q_EMIT detailChanged();
}

void DesktopSplitViewController::onSettingsSectionSelected(const QString& section) {
  if (section == _section) return;
  _section = section;
  Q_EMIT detailChanged();
}

DesktopSplitViewController::Detail DesktopSplitViewController::detail() const {
  // The settings tab wins over an open chat without clearing it. With chat 7 open, tab 3 gives
  // settings, and going back to tab 0 shows chat 7 again, with its info if that was open.
  if (_inputs.activeTab == 3) return Detail::settings;
  if (!_chatId) return Detail::placeholder;
  if (_infoOpen) return Detail::chatInfo;
  return Detail::conversation;
}

DesktopSplitViewController::ConversationInputs DesktopSplitViewController::conversationInputs() const {
  ConversationInputs in;
  // Zero stands for no chat.
  in.chatId = _chatId.value_or(0);
  in.title = _title;
  in.type = _type;
  in.scrollTo = _scrollTo;
  in.sourceType = extraText(_extra, "source_type");
  in.sourceRef = extraText(_extra, "source_ref");
  in.syncStatus = extraText(_extra, "sync_status");
  in.lastSyncedAt = extraText(_extra, "last_synced_at");
  in.lastError = extraText(_extra, "last_error");
  if (_extra.is_object()) {
    const auto it = _extra.find("back_to_root_on_pop");
    // Only a JSON true counts; the text "true" or the number 1 leaves it false.
    in.backToRoot = it != _extra.end() && it->is_boolean() && it->get<bool>();
  }
  in.members = _members;
  in.archived = _archived;
  in.avatarUrl = _avatarUrl;
  return in;
}

bool DesktopSplitViewController::isFallbackTitle(const QString& title) {
  const QString t = title.trimmed();
  return t.isEmpty() || t == QStringLiteral("Групповой чат") || t == QStringLiteral("Личный чат") ||
         t == QStringLiteral("Пользователь") || t == QStringLiteral("Чат");
}

std::optional<QString> DesktopSplitViewController::sanitizeChatTitleForEmit(const QString& title) {
  // A generic title is sent as none, so a listener can tell it from a real name. Other titles go
  // out as they are, untrimmed.
  if (isFallbackTitle(title)) return std::nullopt;
  return title;
}

QString DesktopSplitViewController::placeholderText(int tab) {
  static const char* const kKeys[] = {"desktop_placeholder_select_chat", "desktop_placeholder_open_chat_from_call",
                                      "desktop_placeholder_open_chat_from_contact"};
  // The keys stand in tab order. A tab outside 0 to 2 is clamped to the nearest one, so 5 reads
  // the last key and -1 the first.
  return tamrix::tr(QString::fromLatin1(kKeys[std::clamp(tab, 0, 2)]));
}

}  // namespace tamrix
