// Adding chats from the chat list tab: the add button, the add-chat popover and its dispatch, the
// external sources and source picker sheets, the public Telegram channel import and the direct
// and group creation sheets; and share mode's card and contacts above the rows. The sheets call
// the server themselves through the controller's operations and close with a result; the
// controller then tells, refreshes and opens the chat.
#include "features/chat_creation/widgets/create_direct_chat_sheet.h"
#include "features/chat_creation/widgets/create_group_chat_sheet.h"
#include "features/chat_creation/widgets/share_contact_tile.h"
#include "features/chat_creation/widgets/share_contacts_header.h"
#include "features/chat_creation/widgets/share_preview_card.h"
#include "features/chat_creation/widgets/telegram_public_import_sheet.h"
#include "features/chat_list/screens/chat_screen.h"
#include "features/chat_list/widgets/add_chat_button.h"
#include "features/chat_list/widgets/chat_options_menu.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/surfaces/adaptive_action_surface.h"
#include "widgets/glass/surfaces/glass_action_list.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QTimer>
#include <QVBoxLayout>

namespace tamrix {

// --- the add-chat popover and its dispatch -------------------------------------------------------

GlassOverlay* ChatScreen::showCreateChatDialog() {
  // The pick travels through the surface's close value: the content emits an action, the builder's
  // `close` wraps it as an int in a QVariant, and the `closed` handler turns it back into the enum
  // and dispatches it. Nothing is started while the popover is still open.
  AdaptiveActionSurfaceOptions options;
  const int sources = _controller->externalSourcesCount();
  // The count is captured by value, so the builder needs neither the screen nor the controller
  // when it runs, and the number shown is the one from the moment of opening.
  options.builder = [sources](std::function<void(const QVariant&)> close) -> QWidget* {
    auto* content = new AddChatEntryContent(sources);
    content->setObjectName(QStringLiteral("add_chat_entries"));
    QObject::connect(content, &AddChatEntryContent::actionSelected, content,
                     [close](AddChatEntryAction action) { close(QVariant(int(action))); });
    return content;
  };
  options.desktopWidth = 380;
  options.icon = GlassIcon::personAdd;
  options.title = QStringLiteral("Добавить");
  options.anchor = _fab;
  options.desktopMode = AdaptiveActionSurfaceDesktopMode::popover;
  // The opening factor and the largest are both 0.62, so there is no room to grow beyond the
  // opening height, only down to 0.35.
  options.minHeightFactor = 0.35;
  options.initialHeightFactor = 0.62;
  options.maxHeightFactor = 0.62;
  options.contentPadding = QMargins(16, 8, 16, 16);
  GlassOverlay* surface = openAdaptiveActionSurface(window(), options);
  surface->setObjectName(QStringLiteral("add_chat_menu"));
  QPointer<ChatScreen> self(this);
  // Closed by a click outside: nothing runs.
  connect(surface, &GlassOverlay::closed, this, [self](const QVariant& result) {
    // The validity check has to come first: `toInt()` on an invalid QVariant gives 0, which would
    // be cast to whichever action has the value 0.
    if (self && result.isValid()) self->handleAddChatEntryAction(AddChatEntryAction(result.toInt()));
  });
  return surface;
}

// Actions that open a sheet here drop its pointer, since the entry needs no result. The switch has
// no default, so a compiler that warns about unhandled enumerators points out a newly added
// action.
void ChatScreen::handleAddChatEntryAction(AddChatEntryAction action) {
  switch (action) {
    case AddChatEntryAction::direct:
      showCreateDirectDialog();
      return;
    case AddChatEntryAction::group:
      showCreateGroupDialog();
      return;
    case AddChatEntryAction::notes:
      _controller->openNotesFromMenu();
      return;
    case AddChatEntryAction::miniApps:
      // The chosen chat is read from the inputs at the moment of the call, not when the menu
      // opened. Without a handler the entry does nothing.
      if (_onMiniApps) _onMiniApps(_controller->inputs().selectedChatId);
      return;
    case AddChatEntryAction::task:
      if (_onCreateTask) _onCreateTask();
      return;
    case AddChatEntryAction::myBots:
      _controller->openMyBots();
      return;
    case AddChatEntryAction::addExternalChannel:
      showExternalSourcePicker();
      return;
    case AddChatEntryAction::myExternalSources:
      showExternalSourcesSheet();
      return;
    case AddChatEntryAction::searchExternalSource:
      // The search entry shares the picker with `addExternalChannel`; the notice shown first tells
      // that Telegram channels are added by @channel or link for now.
      AppNotificationService::info(QStringLiteral("Для Telegram пока используется добавление по @channel или ссылке."));
      showExternalSourcePicker();
      return;
  }
}

// --- external sources ----------------------------------------------------------------------------

GlassOverlay* ChatScreen::showExternalSourcesSheet() {
  // Returns nullptr after a warning when there are no sources, so a caller must not use the result
  // unchecked.
  const std::vector<ChatListItemVM> sources = _controller->externalSources();
  if (sources.empty()) {
    AppNotificationService::warning(QStringLiteral("Пока нет подключённых внешних каналов"));
    return nullptr;
  }
  QPointer<ChatScreen> self(this);
  // The tiles are built before the sheet that holds them exists, so their close callbacks share
  // this holder. It is filled once the sheet has been opened and read only on a tap; the inner
  // QPointer turns null when the overlay is deleted.
  auto overlay = std::make_shared<QPointer<GlassOverlay>>();
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  for (const ChatListItemVM& row : sources) {
    const QString label = row.title + QStringLiteral(" — ") + ChatOptionsMenuRules::externalSourceCaption(row);
    // A list with a single entry per source, so that the layout's spacing of 8 px separates them.
    // The callback keeps its own copy of the row, because `sources` is gone by the time of a tap.
    auto* item = new GlassActionList(
        {{GlassIcon::cloudDone, label,
          [self, row] {
            if (self) self->_controller->openChat(row);
          }}},
        [overlay] {
          if (*overlay) (*overlay)->close();
        },
        std::nullopt, std::nullopt, content);
    layout->addWidget(item);
  }
  // Takes the spare height, so a few sources stay at the top instead of spreading over the sheet.
  layout->addStretch(1);
  *overlay = showAdaptiveBottomSheet(GlassIcon::cloudDone, QStringLiteral("Мои источники"), 0.72, 620, content);
  (*overlay)->setObjectName(QStringLiteral("external_sources_sheet"));
  return *overlay;
}

GlassOverlay* ChatScreen::showExternalSourcePicker() {
  auto* picker = new ExternalSourcePickerSheet;
  GlassOverlay* overlay = showAdaptiveBox(0.55, 560, picker);
  overlay->setObjectName(QStringLiteral("external_source_picker"));
  QPointer<GlassOverlay> guard(overlay);
  QPointer<ChatScreen> self(this);
  connect(picker, &ExternalSourcePickerSheet::picked, this, [guard, self](ExternalSourcePickerAction action) {
    // The picker is closed for either choice, before the choice is acted on.
    if (guard) guard->close();
    if (!self) return;
    // The zero timer fires from the event loop, once this handler has returned. The screen is its
    // context object, so the import dialog does not open if the screen is destroyed in between.
    if (action == ExternalSourcePickerAction::telegramPublic) {
      // After the picker has closed.
      QTimer::singleShot(0, self, [self] {
        if (self) self->showTelegramPublicImportDialog();
      });
      return;
    }
    AppNotificationService::info(
        QStringLiteral("Подключение списка всех каналов своего Telegram-аккаунта вынесено в отдельную фазу."));
  });
  return overlay;
}

// `initialQuery` is handed on to the sheet as it came. The sheet reports through `finished`: no
// result just closes the overlay, a result closes it and then goes to the controller.
GlassOverlay* ChatScreen::showTelegramPublicImportDialog(std::optional<QString> initialQuery) {
  auto* sheet =
      new TelegramPublicImportSheet(_controller->telegramImportOperations(), _clock, nullptr, std::move(initialQuery));
  GlassOverlay* overlay = showAdaptiveBox(0.9, 760, sheet);
  overlay->setObjectName(QStringLiteral("telegram_import_sheet"));
  QPointer<GlassOverlay> guard(overlay);
  QPointer<ChatScreen> self(this);
  connect(sheet, &TelegramPublicImportSheet::finished, this,
          [guard, self](std::optional<TelegramPublicImportResult> result) {
            if (guard) guard->close();
            if (self && result) self->_controller->channelImported(*result);
          });
  return overlay;
}

// --- direct and group chats ----------------------------------------------------------------------

GlassOverlay* ChatScreen::showCreateDirectDialog() {
  auto* sheet = new CreateDirectChatSheet(_controller->directChatOperations());
  GlassOverlay* overlay = showAdaptiveBox(0.9, 760, sheet);
  overlay->setObjectName(QStringLiteral("create_direct_sheet"));
  QPointer<GlassOverlay> guard(overlay);
  QPointer<ChatScreen> self(this);
  connect(sheet, &CreateDirectChatSheet::finished, this, [guard, self](std::optional<CreateDirectChatResult> result) {
    if (guard) guard->close();
    // An empty result means that no chat was made, so the controller hears nothing. The overlay is
    // already told to close before the controller goes on.
    if (self && result) self->_controller->directChatCreated(*result);
  });
  return overlay;
}

GlassOverlay* ChatScreen::showCreateGroupDialog() {
  auto* sheet = new CreateGroupChatSheet(_controller->groupChatOperations(), nullptr);
  GlassOverlay* overlay = showAdaptiveBox(0.9, 760, sheet);
  overlay->setObjectName(QStringLiteral("create_group_sheet"));
  QPointer<GlassOverlay> guard(overlay);
  QPointer<ChatScreen> self(this);
  connect(sheet, &CreateGroupChatSheet::finished, this, [guard, self](std::optional<CreateGroupChatResult> result) {
    if (guard) guard->close();
    if (self && result) self->_controller->groupChatCreated(*result);
  });
  return overlay;
}

// --- the add button and share mode ---------------------------------------------------------------

void ChatScreen::_applyFab() {
  if (!_fab) return;
  _fab->setAppearance(_controller->startup().fabValue());
}

// Brings the share card and the contact tiles in line with the snapshot. Each of the two is
// compared with what was last shown, so a call without a change neither deletes nor creates a
// widget. Geometry is not set here.
void ChatScreen::_applyShare() {
  const ChatScreenSnapshot& snapshot = _controller->snapshot();
  // Outside share mode the payload counts as none, so the card goes away even if the controller
  // still holds one.
  const std::optional<SharePayload> pending = snapshot.shareMode ? _controller->pendingShare() : std::nullopt;
  if (pending != _shareShown) {
    // Another payload replaces the card rather than updating it. Deleting a null card does
    // nothing, so the first payload takes the same path.
    delete _shareCard;
    _shareCard = nullptr;
    _shareShown = pending;
    if (pending) {
      _shareCard = new SharePreviewCard(*pending, _content);
      _shareCard->setObjectName(QStringLiteral("share_preview_card"));
      QPointer<ChatScreen> self(this);
      connect(_shareCard, &SharePreviewCard::cancelRequested, this, [self] {
        if (self) self->_controller->clearPendingShare();
      });
      _shareCard->show();
    }
  }
  // Contacts show above the rows and also when the search found no chat but did find contacts:
  // with no matching chat and two matching contacts, the two tiles stay. Every other body clears
  // them.
  const bool rowsBody = snapshot.body == ChatScreenSnapshot::Body::rows ||
                        (snapshot.body == ChatScreenSnapshot::Body::searchEmpty && !snapshot.shareContacts.empty());
  const std::vector<Contact> contacts = rowsBody ? snapshot.shareContacts : std::vector<Contact>{};
  // The sizes are compared first, which keeps the index below valid for both vectors. Order counts
  // too: of three contacts with the second renamed, the loop stops at `i` = 1 and all three tiles
  // are rebuilt.
  bool same = contacts.size() == _shareTilesFor.size();
  for (size_t i = 0; same && i < contacts.size(); ++i) {
    same = contacts[i].id == _shareTilesFor[i].id && contacts[i].displayName == _shareTilesFor[i].displayName;
  }
  if (same) return;
  for (ShareContactTile* tile : _shareTiles) delete tile;
  _shareTiles.clear();
  delete _shareHeader;
  _shareHeader = nullptr;
  // Remembered before the return for an empty list, so that the next call with no contacts finds
  // nothing changed. After that return the header is null and the tiles are empty together.
  _shareTilesFor = contacts;
  if (contacts.empty()) return;
  _shareHeader = new ShareContactsHeader(_content);
  _shareHeader->setObjectName(QStringLiteral("share_contacts_header"));
  _shareHeader->show();
  QPointer<ChatScreen> self(this);
  for (const Contact& contact : contacts) {
    auto* tile = new ShareContactTile(
        contact,
        [self, contact] {
          if (self) self->_controller->handleShareContactTarget(contact);
        },
        _content, _avatarPictures);
    tile->setObjectName(QStringLiteral("share_contact_") + contact.id);
    // A child created after its parent was shown stays hidden until it is shown explicitly.
    tile->show();
    _shareTiles.push_back(tile);
  }
}

}  // namespace tamrix
