/*
 * Turns one message bubble into the data the screen draws its menus from, and carries out the
 * reaction the user picks. Both the context menu and the file sheet get their actions from one set
 * of ports, built anew for the message on each call. Choosing a reaction reports back through an
 * outcome, so the screen knows whether to play a burst.
 */
#include "features/conversation/screen_state/conversation_message_menu.h"

#include "features/conversation/screen_state/conversation_file_actions.h"

namespace tamrix {

const QStringList& ConversationMessageMenu::extendedReactions() {
  static const QStringList all =
      MessageMenu::quickReactionEmojis() + QStringList{QStringLiteral("👎"), QStringLiteral("✅"), QStringLiteral("🤝"),
                                                       QStringLiteral("🎉"), QStringLiteral("💯"), QStringLiteral("🤔"),
                                                       QStringLiteral("😍"), QStringLiteral("😎")};
  return all;
}

MessageMenu::Ports ConversationMessageMenu::_menuPorts(const Message& message) const {
  MessageMenu::Ports ports;
  ports.setClipboardText = _ports.setClipboardText;
  ports.openWebLink = _ports.openWebLink;
  ports.openAppLink = _ports.openAppLink;
  ports.baseUrl = _ports.baseUrl;
  // Held weakly, as a menu's entries can outlive the file actions.
  QPointer<ConversationFileActions> files = _ports.fileActions;
  ports.createShareLink = [files](const QString& fileId) {
    // The file actions own the request; a conversation closed meanwhile drops its answer.
    if (files) files->createShareLink(fileId);
  };
  if (_ports.showInfo) {
    // Captures copies of the port and the message, so the entry still works once the caller's
    // bubble is gone. Without the port, `showInfo` stays empty.
    ports.showInfo = [show = _ports.showInfo, message] { show(message); };
  }
  return ports;
}

ConversationMessageMenu::Menu ConversationMessageMenu::contextMenu(const MessageBubble& bubble, const QRectF& bubbleBox,
                                                                   std::optional<QPointF> pointer) const {
  Menu menu;
  // The half-pixel shift centres the square on the pointer: a click at (100, 40) gives a square
  // from (99.5, 39.5) to (100.5, 40.5).
  menu.anchor = pointer ? QRectF(pointer->x() - 0.5, pointer->y() - 0.5, 1, 1) : bubbleBox;
  menu.entries = MessageMenu::contextEntries(bubble, _menuPorts(bubble.message));
  menu.quickReactions = MessageMenu::quickReactions(bubble);
  menu.preview = MessageMenu::previewText(bubble.message);
  return menu;
}

std::vector<MessageMenu::SheetRow> ConversationMessageMenu::sheetRows(const MessageBubble& bubble) const {
  return MessageMenu::sheetRows(bubble, _menuPorts(bubble.message));
}

ConversationMessageMenu::ReactionOutcome ConversationMessageMenu::chooseReaction(const MessageBubble& bubble,
                                                                                 const QString& emoji,
                                                                                 const QRectF& anchor) const {
  ReactionOutcome out;
  if (emoji == QString::fromUtf8(MessageMenu::kMoreReactions)) {
    // If either is missing, the outcome stays all false and nothing opens.
    if (bubble.onReaction && _ports.openExtendedPicker) {
      _ports.openExtendedPicker(bubble);
      out.openedExtendedPicker = true;
    }
    return out;
  }
  if (!bubble.onReaction) return out;
  bubble.onReaction(emoji);
  out.passedOn = true;
  // An anchor at x 10, top 50 and 100 wide gives (60, 50).
  out.burstOrigin = QPointF(anchor.center().x(), anchor.top());
  return out;
}

void ConversationMessageMenu::chooseWithoutBurst(const MessageBubble& bubble, const QString& emoji) {
  if (bubble.onReaction) bubble.onReaction(emoji);
}

}  // namespace tamrix
