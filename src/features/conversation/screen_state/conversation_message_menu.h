#pragma once

#include "features/conversation/screen_state/message_bubble.h"
#include "features/conversation/screen_state/message_menu.h"

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class ConversationFileActions;

// The open conversation's message menus as the screen shows them: the context menu of a row
// (its anchor, entries, quick reactions and preview), the file row's sheet, and what a chosen
// reaction does. The entries run the row's own actions; copying, links, the share link and the
// information go through the ports. No widgets: the screen draws what this describes.
class ConversationMessageMenu {
public:
  struct Ports {
    // The share link; without it the entry still shows but asks for nothing.
    QPointer<ConversationFileActions> fileActions;
    std::function<void(const QString&)> setClipboardText;
    std::function<void(const QUrl&)> openWebLink;
    std::function<void(const QUrl&)> openAppLink;
    std::function<void(const Message&)> showInfo;
    // The sheet of sixteen reactions, for a bubble that can react.
    std::function<void(const MessageBubble&)> openExtendedPicker;
    QString baseUrl;
  };

  // What the context menu shows for one row.
  struct Menu {
    QRectF anchor;
    std::vector<MessageMenu::Entry> entries;
    QStringList quickReactions;
    QString preview;
  };

  // What choosing a quick reaction led to.
  struct ReactionOutcome {
    bool passedOn = false;
    bool openedExtendedPicker = false;
    // Where the burst starts: the top centre of the anchor; none without a burst.
    std::optional<QPointF> burstOrigin;
    bool operator==(const ReactionOutcome&) const = default;
  };

  explicit ConversationMessageMenu(Ports ports) : _ports(std::move(ports)) {}

  static const QStringList& extendedReactions();

  // A right click anchors the menu at the pointer (a 1 × 1 square), a long press at the bubble.
  Menu contextMenu(const MessageBubble& bubble, const QRectF& bubbleBox, std::optional<QPointF> pointer) const;
  std::vector<MessageMenu::SheetRow> sheetRows(const MessageBubble& bubble) const;
  // The sheet's reaction bar shows only for a bubble that can react.
  static bool sheetHasReactionBar(const MessageBubble& bubble) { return bool(bubble.onReaction); }

  // The context menu's reaction row: "➕" opens the extended picker; another emoji goes to the
  // bubble (which adds or takes back the user's reaction) and bursts from the anchor's top centre.
  // A bubble that cannot react (selection mode) only closes the menu.
  ReactionOutcome chooseReaction(const MessageBubble& bubble, const QString& emoji, const QRectF& anchor) const;
  // The extended picker and the sheet's bar pass the emoji on without a burst.
  static void chooseWithoutBurst(const MessageBubble& bubble, const QString& emoji);

private:
  MessageMenu::Ports _menuPorts(const Message& message) const;

  Ports _ports;
};

}  // namespace tamrix
