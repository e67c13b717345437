#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/chat_creation/controllers/chat_creation_operations.h"
#include "features/chat_creation/controllers/telegram_subscription_intent_service.h"
#include "features/chat_creation/widgets/telegram_public_import_sheet.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/links/bot_message_interactions.h"
#include "features/conversation/links/link_preview_pictures.h"
#include "features/conversation/links/link_preview_store.h"
#include "features/conversation/links/message_link_actions.h"
#include "features/conversation/message_rules/inline_keyboard.h"
#include "features/conversation/message_rules/message_link_tap_rules.h"
#include "features/conversation/message_rules/text_message_content.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "features/conversation/widgets/bubbles/text_bubble_layout.h"
#include "features/conversation/widgets/message_list_view.h"
#include "features/conversation/widgets/telegram_link_sheet.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

namespace tamrix {

namespace {

// The channel import is a centred dialog on the desktop: clamp(width − 32, 360, 760) wide and
// clamp(0.9 × height, 320, height − 24) high.
QRect importPlacement(const QSize& window) {
  const int width = std::clamp(window.width() - 32, 360, std::max(360, std::min(760, window.width())));
  const int height =
      std::clamp(int(window.height() * 0.9), std::min(320, window.height() - 24), std::max(320, window.height() - 24));
  return QRect((window.width() - width) / 2, (window.height() - height) / 2, width, height);
}

}  // namespace

GlassOverlay* ChatConversationScreen::telegramSheet() const { return _telegramSheet.data(); }
GlassOverlay* ChatConversationScreen::telegramImport() const { return _telegramImport.data(); }

void ChatConversationScreen::_buildTextRows() {
  const ChatConversationScreenPorts& ports = _state->ports();
  _previews = std::make_unique<LinkPreviewStore>(ports.server, _clock);
  _previewPictures =
      std::make_unique<LinkPreviewPictures>(LinkPreviewPictures::Deps{ports.networkImages, ports.accessToken});
  _bots = std::make_unique<BotMessageInteractions>(BotMessageInteractions::Deps{ports.server, ports.urlOpener});
  MessageLinkActions::Deps deps;
  deps.opener = ports.urlOpener;
  deps.contacts = ports.contacts;
  deps.clock = &_clock;
  QPointer<ChatConversationScreen> self(this);
  deps.showTelegramSheet = [self](const TelegramLinkParseResult& link) {
    auto sheet = _showTelegramSheet(self, link);
    Q_UNUSED(sheet);
  };
  _links = std::make_unique<MessageLinkActions>(std::move(deps));

  // A resolved card lays out again only the rows that show it.
  connect(_previews.get(), &LinkPreviewStore::previewResolved, this, [this](const QString& url) {
    // A link without a card leaves its rows as they were laid out.
    if (!_previews->preview(url)) return;
    for (const QString& id : _rowsByPreviewUrl.value(url)) _touchTextRow(id);
  });
  // A loaded picture paints again only the rows whose card shows it.
  connect(_previewPictures.get(), &LinkPreviewPictures::pictureReady, this, [this](const QString& url) {
    for (const QString& id : _rowsByPictureUrl.value(url)) _touchTextRow(id);
  });
  connect(_bots.get(), &BotMessageInteractions::messageChanged, this, &ChatConversationScreen::_touchTextRow);

  connect(_list, &MessageListView::bubbleLinkTapped, this, [this](const QString&, const QString& url) {
    auto tap = _links->tapLink(url);
    Q_UNUSED(tap);
  });
  connect(_list, &MessageListView::bubbleContactIdTapped, this, [this](const QString&, const QString& slotId) {
    auto tap = _links->tapSlotId(slotId);
    Q_UNUSED(tap);
  });
  connect(_list, &MessageListView::bubbleTextTapped, this, &ChatConversationScreen::_onTextTapped);
  connect(_list, &MessageListView::bubbleKeyboardButtonPressed, this,
          [this](const QString& id, int row, int column, bool pressed) {
            _bots->setPressed({id, row, column}, pressed);
          });
}

void ChatConversationScreen::_touchTextRow(const QString& id) {
  ++_textRevisions[id];
  _list->viewport()->update();
}

void ChatConversationScreen::_decorateTextRow(MessageBubbleRow& row) {
  if (!_previews || MessageBubbleLayout::contentKind(row.message.type) != BubbleContentKind::text) return;
  const Message& m = row.message;
  const QString id = m.stableMessageId();
  TextRowMemo& memo = _textMemos[id];
  const bool pending = m.decryptionPending;
  // The same text is mostly the same shared string: no character is compared then.
  const bool sameText = memo.content.isSharedWith(m.content) || memo.content == m.content;
  if (!sameText || memo.status != m.sendStatus || memo.pending != pending || memo.error != m.decryptionError ||
      memo.metadata != m.metadata.get() || memo.content.isNull()) {
    // Decided once per change of the message, never per frame.
    if (memo.previewUrl) _rowsByPreviewUrl[*memo.previewUrl].remove(id);
    memo.content = m.content.isNull() ? QStringLiteral("") : m.content;
    memo.status = m.sendStatus;
    memo.pending = pending;
    memo.error = m.decryptionError;
    memo.metadata = m.metadata.get();
    const TextMessageContent content = TextMessageContent::of(m);
    memo.previewUrl = content.form == TextMessageForm::textBubble ? content.previewUrl : std::nullopt;
    memo.keyboardRows.clear();
    if (const auto keyboard = InlineKeyboard::fromMessage(m)) {
      for (const auto& buttons : keyboard->rows) memo.keyboardRows << int(buttons.size());
    }
    if (memo.previewUrl) _rowsByPreviewUrl[*memo.previewUrl].insert(id);
  }
  if (memo.previewUrl) {
    // The one place the cards read the store: web previews plug in behind `request`.
    if (!_previews->isResolved(*memo.previewUrl)) _previews->request(*memo.previewUrl);
    row.linkPreview = _previews->preview(*memo.previewUrl);
    if (row.linkPreview && row.linkPreview->imageUrl && !row.linkPreview->imageUrl->trimmed().isEmpty()) {
      const QString picture = row.linkPreview->imageUrl->trimmed();
      _rowsByPictureUrl[picture].insert(id);
      // Decoded to cover the card's picture band (112 px high) at the screen's pixel ratio.
      const double ratio = devicePixelRatioF();
      _previewPictures->request(picture, QSize(int(row.maxWidth * ratio), int(TextBubbleLayout::kCardImage * ratio)));
      row.linkPreviewPicture = _previewPictures->picture(picture).value_or(QImage());
    }
  }
  row.revealedSpoilers = _bots->revealedSpoilers(id);
  for (int r = 0; r < memo.keyboardRows.size(); ++r) {
    for (int c = 0; c < memo.keyboardRows[r]; ++c) {
      const BotMessageInteractions::ButtonState state = _bots->buttonState({id, r, c});
      if (state.pressed || state.busy) row.buttonLooks[{r, c}] = {state.pressed, state.busy};
    }
  }
  row.hasRestoreKey = bool(_state->ports().pushLocation);
}

void ChatConversationScreen::_onTextTapped(const QString& id, const TextBubbleTap& tap) {
  using Kind = TextBubbleTap::Kind;
  switch (tap.kind) {
    case Kind::link: {
      auto run = _links->tapLink(tap.target);
      Q_UNUSED(run);
      break;
    }
    case Kind::slotId: {
      auto run = _links->tapSlotId(tap.target);
      Q_UNUSED(run);
      break;
    }
    case Kind::entityLink:
      // A bot's link opens as it is, and only when it is http or https.
      _links->openExternal(tap.target);
      break;
    case Kind::spoiler:
      _bots->revealSpoiler(id, tap.spoiler);
      break;
    case Kind::restoreKey:
      if (const auto& push = _state->ports().pushLocation) push(QStringLiteral("/settings/e2e"));
      break;
    case Kind::previewCard:
      _onPreviewCardTapped(tap.target);
      break;
    case Kind::keyboardButton: {
      const std::optional<Message> message = _messageCopyById(id);
      if (!message) break;
      const auto keyboard = InlineKeyboard::fromMessage(*message);
      if (!keyboard || tap.row >= keyboard->rows.size() || tap.column >= keyboard->rows[tap.row].size()) break;
      auto run = _bots->tap(*message, {id, tap.row, tap.column}, keyboard->rows[tap.row][tap.column]);
      Q_UNUSED(run);
      break;
    }
  }
}

void ChatConversationScreen::_onPreviewCardTapped(const QString& url) {
  const TelegramLinkParseResult link = TelegramLinkResolver::parse(url);
  if (!link.isTelegramLink) return _links->openExternal(url);
  // A Telegram card opens the channel import, never the browser.
  auto run = _presentImport(QPointer<ChatConversationScreen>(this), link.query.value_or(link.canonicalUrl));
  Q_UNUSED(run);
}

QCoro::Task<void> ChatConversationScreen::_showTelegramSheet(QPointer<ChatConversationScreen> self,
                                                             TelegramLinkParseResult link) {
  if (!self) co_return;
  QList<TelegramSheetEntry> entries = MessageLinkTapRules::telegramSheet(link);
  // Without the creation service there is no import to add a subscription through.
  if (!self->_state->ports().chatCreation) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const TelegramSheetEntry& e) {
                                   return e.action == TelegramSheetEntry::Action::addToSubscriptions;
                                 }),
                  entries.end());
  }
  QPointer<QWidget> window(self->window());
  QPointer<GlassOverlay> overlay = TelegramLinkSheet::open(window, entries);
  self->_telegramSheet = overlay;
  const std::optional<QVariant> result = co_await GlassOverlay::result(overlay);
  if (!self || !result || !result->isValid()) co_return;
  const int index = result->toInt();
  if (index < 0 || index >= entries.size()) co_return;
  const TelegramSheetEntry entry = entries[index];
  switch (entry.action) {
    case TelegramSheetEntry::Action::open:
      self->_links->openExternal(entry.argument);
      break;
    case TelegramSheetEntry::Action::copy:
      QGuiApplication::clipboard()->setText(entry.argument);
      break;
    case TelegramSheetEntry::Action::addToSubscriptions: {
      auto import = _presentImport(self, entry.argument);
      co_await std::move(import);
      break;
    }
  }
}

QCoro::Task<void> ChatConversationScreen::_presentImport(QPointer<ChatConversationScreen> self, QString rawLink) {
  if (!self || !self->_state->ports().chatCreation || !self->_state->ports().telegramImports) co_return;
  TelegramSubscriptionIntentService::ShowImportSheet show = [self](QString initialQuery) {
    return _showImportSheet(self, std::move(initialQuery));
  };
  auto presenting = self->_state->ports().telegramImports->presentFromRawLink(std::move(rawLink), show);
  co_await std::move(presenting);
}

QCoro::Task<void> ChatConversationScreen::_showImportSheet(QPointer<ChatConversationScreen> self,
                                                           QString initialQuery) {
  if (!self) co_return;
  TelegramPublicImportSheetState::Operations operations =
      ChatCreationOperations::channelImport(self->_state->ports().chatCreation);
  QWidget* window = self->window();
  const bool dark = glassStyleOf(window).dark;
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, dark ? 0.55 : 0.25));
  auto* sheet = new TelegramPublicImportSheet(std::move(operations), self->_clock, nullptr,
                                              initialQuery.isEmpty() ? std::nullopt : std::optional(initialQuery));
  QPointer<GlassOverlay> guard(overlay);
  auto outcome = std::make_shared<std::optional<TelegramPublicImportResult>>();
  QObject::connect(sheet, &TelegramPublicImportSheet::finished, overlay,
                   [guard, outcome](std::optional<TelegramPublicImportResult> result) {
                     *outcome = std::move(result);
                     if (guard) guard->close();
                   });
  overlay->setCard(sheet, [](const QSize& size, QWidget*) { return importPlacement(size); });
  overlay->open();
  self->_telegramImport = guard;
  co_await GlassOverlay::result(guard);
  if (!self || !*outcome) co_return;
  const TelegramPublicImportResult result = **outcome;
  AppNotificationService::success(ChatCreationOperations::channelToast(result));
  if (result.chatId <= 0) co_return;
  // The imported channel opens as the chat list's import opens it: its type and its source.
  const ChatConversationScreenPorts& ports = self->_state->ports();
  ports.navigateToChat(result.chatId, result.title, QString::fromLatin1(ChatCreationOperations::kImportedChannelType),
                       ChatCreationOperations::importedChannelExtra(result));
}

}  // namespace tamrix
