// The message menus of the conversation screen: the glass context menu of a row (long press or
// right click) with its preview, quick reactions and burst, the file row's sheet, the extended
// picker, the information dialog, and the peek of a held media item.
#include "core/clock.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "features/chat/data/mappers/message_file_facts.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/screen_state/conversation_message_menu.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/conversation/widgets/hold_to_preview_state.h"
#include "features/conversation/widgets/message_list_view.h"
#include "features/conversation/widgets/message_menu/emoji_explosion_overlay.h"
#include "features/conversation/widgets/message_menu/hold_to_preview_overlay.h"
#include "features/conversation/widgets/message_menu/message_menu_icons.h"
#include "features/conversation/widgets/message_menu/message_menu_preview.h"
#include "features/conversation/widgets/message_menu/message_menu_sheet.h"
#include "logging/logger.h"
#include "utils/map_readers.h"
#include "widgets/glass/surfaces/glass_context_menu.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>

namespace tamrix {

namespace {

std::vector<GlassMenuItem> menuItems(const std::vector<MessageMenu::Entry>& entries) {
  std::vector<GlassMenuItem> items;
  for (const MessageMenu::Entry& e : entries)
    items.push_back(GlassMenuItem{messageMenuIcon(e.kind), e.label, e.action, e.destructive});
  return items;
}

// The peek of a file: a card with the kind's icon, the name and the file facts.
QImage fileCard(const Message& message, const GlassStyle& style) {
  const QSize size(420, 260);
  QImage card(size, QImage::Format_ARGB32_Premultiplied);
  card.fill(Qt::transparent);
  QPainter p(&card);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(QPointF(0, 0), QSizeF(size));
  p.fillPath(roundedPath(box, 16), style.scheme.surface);
  QString name = message.content;
  QString facts;
  if (const auto info = MessageFileFacts::fileInfo(message)) {
    const QString n = mapread::textOr(mapread::present(*info, "name")).trimmed();
    if (!n.isEmpty()) name = n;
    if (const Json* bytes = mapread::present(*info, "size"))
      facts = MessageFileFacts::formatFileSize(*bytes).value_or(QString());
    const QString mime = mapread::textOr(mapread::present(*info, "mime"));
    if (!mime.isEmpty()) facts = facts.isEmpty() ? mime : facts + QStringLiteral(" · ") + mime;
  }
  paintGlassIcon(p, GlassIcon::fileOutline, QRectF(size.width() / 2.0 - 36, 48, 72, 72), style.scheme.primary);
  p.setPen(style.scheme.onSurface);
  p.setFont(glassFont(style, 18, 600));
  p.drawText(QRectF(24, 140, size.width() - 48, 30), Qt::AlignCenter,
             QFontMetricsF(p.font()).elidedText(name.isEmpty() ? QStringLiteral("Файл") : name, Qt::ElideMiddle,
                                                size.width() - 48));
  p.setPen(style.scheme.onSurfaceVariant);
  p.setFont(glassFont(style, 13));
  p.drawText(QRectF(24, 176, size.width() - 48, 24), Qt::AlignCenter, facts);
  return card;
}

// The peek of a picture kept on this computer, decoded no larger than the window; else the card.
QImage peekPicture(const Message& message, const QSize& window, const GlassStyle& style) {
  if (message.type == MessageType::image) {
    std::optional<QString> local;
    if (const auto info = MessageFileFacts::fileInfo(message)) {
      for (const char* key : {"local_path", "localPath", "path"}) {
        const QString path = mapread::textOr(mapread::present(*info, key));
        if (!path.isEmpty()) local = MessageFileFacts::existingLocalFilePath(path);
        if (local) break;
      }
    }
    if (local) {
      QImageReader reader(*local);
      reader.setAutoTransform(true);
      const QSize natural = reader.size();
      if (natural.isValid()) {
        reader.setScaledSize(HoldToPreviewState::fit(QSizeF(natural), QSizeF(window)).toSize());
        const QImage picture = reader.read();
        if (!picture.isNull()) return picture;
      }
    }
  }
  return fileCard(message, style);
}

}  // namespace

void ChatConversationScreen::_buildMessageMenus() {
  QPointer<ChatConversationScreen> self(this);
  ConversationMessageMenu::Ports ports;
  ports.fileActions = _fileActions;
  ports.setClipboardText = [](const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  };
  // A link of the menu goes where a tap on it in the text goes: the program's own links stay
  // inside, web links open in the browser view (the menu lets through nothing else).
  auto asTap = [self](const QUrl& url) {
    if (self) Q_EMIT self->_list->bubbleLinkTapped(self->_menuMessageId, url.toString());
  };
  ports.openWebLink = asTap;
  ports.openAppLink = asTap;
  ports.showInfo = [self](const Message& message) {
    if (self) MessageInfoDialog::open(self->window(), MessageMenu::infoLines(message));
  };
  ports.openExtendedPicker = [self](const MessageBubble& bubble) {
    if (!self || !bubble.onReaction) return;
    ExtendedReactionPicker::open(
        self->window(), [bubble](const QString& emoji) { ConversationMessageMenu::chooseWithoutBurst(bubble, emoji); });
  };
  ports.baseUrl = _state->apiBaseUrl();
  _messageMenu = std::make_unique<ConversationMessageMenu>(std::move(ports));

  connect(_list, &MessageListView::bubbleLongPressed, this, [this](const QString& id) {
    // In selection mode the row's own long press toggles it.
    if (_state->runRowAction(id, MessageRowAction::toggleSelection)) return;
    openMessageMenu(id, std::nullopt);
  });
  connect(_list, &MessageListView::bubbleMenuRequested, this, [this](const QString& id, const QPoint& global) {
    openMessageMenu(id, QPointF(window()->mapFromGlobal(global)));
  });

  // A file row's "more": the message sheet; in selection mode it is the row's selection tap.
  connect(_list, &MessageListView::bubbleMoreTapped, this, [this](const QString& id) {
    if (_state->controller().isSelectionMode()) {
      _onFileTapped(id);
      return;
    }
    openMessageSheet(id);
  });

  HoldToPreviewState::Ports peekPorts;
  peekPorts.selectionMode = [self] { return self && self->_state->controller().isSelectionMode(); };
  peekPorts.toggleSelection = [self] {
    if (!self) return;
    if (const std::optional<Message> m = self->_messageCopyById(self->_heldMessageId))
      self->_state->controller().toggleSelection(*m);
  };
  _peek = new HoldToPreviewState(_clock, std::move(peekPorts), this);
  _list->setMediaHold(_peek);
  connect(_list, &MessageListView::bubbleMediaPressed, this, &ChatConversationScreen::_onMediaPressed);
}

void ChatConversationScreen::_disposeMessageMenus() {
  // The conversation closes: a shown peek goes at once, without its fade.
  if (_peek) _peek->dispose();
  delete _peekOverlay.data();
  // A menu of this conversation closes with it; its choices would reach nothing.
  if (auto* menu = qobject_cast<GlassContextMenu*>(_openMenu.data())) menu->state().dismiss();
}

void ChatConversationScreen::_onMediaPressed(const QString& stableId) {
  _heldMessageId = stableId;
  const std::optional<Message> message = _messageCopyById(stableId);
  if (!message) return;
  if (!_peekOverlay) _peekOverlay = new HoldToPreviewOverlay(window(), *_peek, _clock);
  // A picture the row has decoded already peeks as itself (no second download or decode);
  // until then it peeks as its file card.
  QImage held;
  if (MessageMediaContent* media = _list->mediaContent()) held = media->heldPicture(stableId);
  _peekOverlay->setNextContent(
      {held.isNull() ? peekPicture(*message, window()->size(), glassStyleOf(this)) : std::move(held)});
}

std::optional<QRectF> ChatConversationScreen::_bubbleBoxInWindow(const QString& stableId) {
  const MessageBubbleGeometry* g = _list->bubbleGeometry(stableId);
  if (!g) return std::nullopt;
  for (const MessageListView::ShownRow& row : _list->shownRows()) {
    if (row.id != stableId) continue;
    const QRectF inViewport = g->column.translated(row.band.topLeft());
    const QPoint origin = _list->viewport()->mapTo(window(), QPoint(0, 0));
    return inViewport.translated(origin);
  }
  return std::nullopt;
}

void ChatConversationScreen::openMessageMenu(const QString& stableId, std::optional<QPointF> windowPoint) {
  const std::optional<Message> message = _messageCopyById(stableId);
  // A row out of the window has no box to anchor at: no menu.
  const std::optional<QRectF> box = _bubbleBoxInWindow(stableId);
  if (!message || !box) return;
  _menuMessageId = stableId;
  const MessageBubble bubble = _state->buildMessageBubble(*message, _list->width());
  const ConversationMessageMenu::Menu menu = _messageMenu->contextMenu(bubble, *box, windowPoint);
  GlassContextMenu::Options options;
  options.clock = &_clock;
  options.quickReactions = menu.quickReactions;
  options.previewWidget = new MessageMenuPreview(bubble, _list->bubbleAppearance());
  QPointer<ChatConversationScreen> self(this);
  const QRectF anchor = menu.anchor;
  options.onReactionSelected = [self, bubble, anchor](const QString& emoji) {
    if (!self) return;
    const ConversationMessageMenu::ReactionOutcome outcome = self->_messageMenu->chooseReaction(bubble, emoji, anchor);
    // The reaction has gone on already; a burst that cannot start is only noted.
    if (outcome.burstOrigin &&
        !EmojiExplosionOverlay::showInOverlay(emoji, *outcome.burstOrigin, self->window(), self->_clock))
      AppLogger::instance().d(QStringLiteral("MessageBubble: Reaction explosion overlay skipped"));
  };
  GlassContextMenu::show(menu.anchor, this, menuItems(menu.entries), std::move(options));
  _openMenu = GlassContextMenu::shownOver(window());
}

void ChatConversationScreen::openMessageSheet(const QString& stableId) {
  const std::optional<Message> message = _messageCopyById(stableId);
  if (!message) return;
  _menuMessageId = stableId;
  const MessageBubble bubble = _state->buildMessageBubble(*message, _list->width());
  MessageMenuSheet::Model model;
  model.rows = _messageMenu->sheetRows(bubble);
  if (ConversationMessageMenu::sheetHasReactionBar(bubble)) {
    model.onReaction = [bubble](const QString& emoji) { ConversationMessageMenu::chooseWithoutBurst(bubble, emoji); };
  }
  MessageMenuSheet::open(window(), std::move(model));
}

}  // namespace tamrix
