/*
 * Holds the chosen chat, the settings section and the info panel flag, and derives from them what
 * the detail pane shows. Changes arrive from two sides: inputs handed over by the main screen, and
 * picks made in the view. Both update the same state and then announce it with detailChanged; a
 * pick in a list is also reported outward through selectedChatChanged. That report can come back
 * as new inputs, so these are compared with the current selection before they count as a new chat.
 */
#include "features/main_screen/controllers/desktop_split_view_controller.h"

#include "strings/tr.h"

#include <algorithm>

namespace tamrix {

DesktopSplitViewController::DesktopSplitViewController(const Inputs& inputs, QObject* parent)
    : QObject(parent), _inputs(inputs) {
  _takeChat(inputs);
  _section = inputs.settingsSection;
}

void DesktopSplitViewController::_takeChat(const Inputs& inputs) {
  ChatOpenRequest chat;
  // The ready request is used only while its id agrees with the navigated one; otherwise the chat
  // is built from the separate inputs.
  if (inputs.initialChat && inputs.initialChatId == inputs.initialChat->chatId) {
    chat = *inputs.initialChat;
  } else {
    // A location that came as text: its extra map carries the request, its query what it shows.
    chat = ChatOpenRequest::fromExtra(inputs.initialChatId.value_or(0), inputs.initialChatExtra);
    // Set after the extra map is read, so these inputs win over what the map said on the same
    // fields.
    chat.title = inputs.initialChatTitle.value_or(QString());
    chat.type = inputs.initialChatType;
    chat.scrollTo = inputs.initialScrollTo;
  }
  // What a pick knew of the same chat and the navigation does not say stays.
  if (chat.chatId == _chat.chatId) {
    if (!chat.avatarUrl) chat.avatarUrl = _chat.avatarUrl;
    chat.archived = chat.archived || _chat.archived;
  }
  _chat = std::move(chat);
}

std::optional<int64_t> DesktopSplitViewController::selectedChatId() const {
  if (_chat.chatId <= 0) return std::nullopt;
  return _chat.chatId;
}

void DesktopSplitViewController::takeInputs(const Inputs& inputs) {
  // Copied before the overwrite below, as each later check compares old with new.
  const Inputs previous = _inputs;
  _inputs = inputs;
  bool changed = previous.activeTab != inputs.activeTab;
  // The main screen handing back the view's own pick changes nothing.
  const bool newChat = inputs.initialChatId && inputs.initialChatId != previous.initialChatId &&
                       inputs.initialChatId != selectedChatId();
  if (newChat || inputs.initialChatTitle != previous.initialChatTitle ||
      inputs.initialChatType != previous.initialChatType || inputs.initialScrollTo != previous.initialScrollTo ||
      inputs.extraIdentity != previous.extraIdentity) {
    const int64_t before = _chat.chatId;
    _takeChat(inputs);
    // A new title or scroll target for the same chat keeps its pin, its mute and an open info
    // panel; only another id clears them.
    if (_chat.chatId != before) {
      _pinnedAt.reset();
      _mutedUntil.reset();
      _infoOpen = false;
    }
    changed = true;
  }
  if (inputs.settingsSection != previous.settingsSection) {
    _section = inputs.settingsSection;
    changed = true;
  }
  if (changed) Q_EMIT detailChanged();
}

void DesktopSplitViewController::open(const ChatOpenRequest& request) {
  // Picking the shown chat again also leaves its info panel open, since nothing below runs.
  if (request.chatId <= 0 || _chat.chatId == request.chatId) return;
  _chat = request;
  _pinnedAt.reset();
  _mutedUntil.reset();
  _infoOpen = false;
  Q_EMIT detailChanged();
  // Sent last, when the state is complete: a listener that answers with takeInputs finds the chat
  // already selected.
  Q_EMIT selectedChatChanged(request.chatId, sanitizeChatTitleForEmit(request.title));
}

// Switches the chat and opens its panel in one step. Unlike a pick, it takes pin and mute times
// from the row and does not emit selectedChatChanged.
void DesktopSplitViewController::onOpenChatInfo(const ChatRow& row) {
  ChatOpenRequest chat;
  chat.chatId = row.chatId;
  chat.title = row.title;
  chat.type = row.type;
  chat.avatarUrl = row.avatarUrl;
  chat.archived = row.archived;
  chat.members = row.members;
  _chat = std::move(chat);
  _pinnedAt = row.pinnedAt;
  _mutedUntil = row.mutedUntil;
  _infoOpen = true;
  Q_EMIT detailChanged();
}

void DesktopSplitViewController::onConversationInfoRequested(const std::optional<QString>& avatarUrl) {
  // Replaces the known avatar even when none is given; the other details of the chat stay.
  _chat.avatarUrl = avatarUrl;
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
  // The order decides: the settings tab hides a chosen chat without dropping it, so leaving the
  // tab brings back its conversation or info panel. The panel flag counts only while a chat is
  // selected.
  if (_inputs.activeTab == 3) return Detail::settings;
  if (!selectedChatId()) return Detail::placeholder;
  if (_infoOpen) return Detail::chatInfo;
  return Detail::conversation;
}

bool DesktopSplitViewController::isFallbackTitle(const QString& title) {
  const QString t = title.trimmed();
  return t.isEmpty() || t == QStringLiteral("Групповой чат") || t == QStringLiteral("Личный чат") ||
         t == QStringLiteral("Пользователь") || t == QStringLiteral("Чат");
}

// Trimming serves the comparison only: " Чат " yields none, while " Анна " is returned with its
// spaces.
std::optional<QString> DesktopSplitViewController::sanitizeChatTitleForEmit(const QString& title) {
  if (isFallbackTitle(title)) return std::nullopt;
  return title;
}

QString DesktopSplitViewController::placeholderText(int tab) {
  static const char* const kKeys[] = {"desktop_placeholder_select_chat", "desktop_placeholder_open_chat_from_call",
                                      "desktop_placeholder_open_chat_from_contact"};
  // Tabs outside the table take the nearest text: -1 uses the first key and 3 the last.
  return tamrix::tr(QString::fromLatin1(kKeys[std::clamp(tab, 0, 2)]));
}

}  // namespace tamrix
