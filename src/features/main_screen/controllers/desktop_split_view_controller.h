#pragma once

#include "core/json.h"
#include "models/chat_open_request.h"
#include "models/date_range.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

// The selection of the desktop split view, without widgets: which chat the detail pane shows (its
// conversation or its info panel), which settings section, and what the main screen is told. The
// view keeps one of these for as long as the main screen stays in split layout.
class DesktopSplitViewController : public QObject {
  Q_OBJECT
public:
  static constexpr double kMasterWidth = 340;
  static constexpr double kSectionMaxWidth = 820;

  // The chat inputs the main screen hands over on each of its rebuilds.
  struct Inputs {
    int activeTab = 0;
    std::optional<int64_t> initialChatId;
    std::optional<QString> initialChatTitle;
    std::optional<QString> initialChatType;
    std::optional<QString> initialScrollTo;
    // The extra map; `extraIdentity` tells one map object from another (a new navigation).
    Json initialChatExtra;
    // The request itself when the program opened the chat by itself; the title, type, scroll-to
    // and extra map above then only repeat it.
    std::optional<ChatOpenRequest> initialChat;
    quint64 extraIdentity = 0;
    QString settingsSection = QStringLiteral("account");
  };

  // A chat list row as the info panel needs it.
  struct ChatRow {
    int64_t chatId = 0;
    QString title;
    std::optional<QString> type;
    std::optional<QString> avatarUrl;
    std::optional<QDateTime> pinnedAt;
    std::optional<QDateTime> mutedUntil;
    bool archived = false;
    std::optional<std::vector<Json>> members;  // the member maps of the row's chat
  };

  enum class Detail { settings, placeholder, chatInfo, conversation };

  explicit DesktopSplitViewController(const Inputs& inputs, QObject* parent = nullptr);

  // The main screen rebuilt the view with these inputs.
  void takeInputs(const Inputs& inputs);

  // A pick in the chat, contacts or calls list: the pane opens the request as the conversation
  // route would (a pick of the chat already shown changes nothing).
  void open(const ChatOpenRequest& request);
  void onOpenChatInfo(const ChatRow& row);
  void onConversationInfoRequested(const std::optional<QString>& avatarUrl);
  void closeChatInfo();
  void onSettingsSectionSelected(const QString& section);

  Detail detail() const;
  int activeTab() const { return _inputs.activeTab; }
  std::optional<int64_t> selectedChatId() const;
  const QString& selectedTitle() const { return _chat.title; }
  const std::optional<QString>& chatType() const { return _chat.type; }
  const std::optional<std::vector<Json>>& members() const { return _chat.members; }
  const std::optional<QString>& avatarUrl() const { return _chat.avatarUrl; }
  const std::optional<QString>& scrollTo() const { return _chat.scrollTo; }
  bool archived() const { return _chat.archived; }
  bool chatInfoOpen() const { return _infoOpen; }
  const std::optional<QDateTime>& pinnedAt() const { return _pinnedAt; }
  const std::optional<QDateTime>& mutedUntil() const { return _mutedUntil; }
  const QString& settingsSection() const { return _section; }
  // What the pane's conversation is built from; an id of 0 while no chat is chosen.
  const ChatOpenRequest& conversationRequest() const { return _chat; }

  // Generic titles that lists show while a chat has no name of its own are reported as none.
  static bool isFallbackTitle(const QString& title);
  static std::optional<QString> sanitizeChatTitleForEmit(const QString& title);
  // The placeholder text of a tab (0 … 2) of the detail pane.
  static QString placeholderText(int tab);

Q_SIGNALS:
  // A pick in the chat, contacts or calls list (not the info panel).
  void selectedChatChanged(int64_t chatId, const std::optional<QString>& title);
  void detailChanged();

private:
  void _takeChat(const Inputs& inputs);

  Inputs _inputs;
  // The chosen chat (id 0: none), as a list row or a navigation asked for it.
  ChatOpenRequest _chat;
  std::optional<QDateTime> _pinnedAt;
  std::optional<QDateTime> _mutedUntil;
  QString _section;
  bool _infoOpen = false;
};

}  // namespace tamrix
