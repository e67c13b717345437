/*
 * Builds the contacts screen, either as an embedded body or inside a standalone page, and runs the
 * flows behind its buttons. The body creates one parts object with the data sources and the
 * controller, wires callbacks to it, and then gives it to the screen, so the two die together.
 * Flows that wait for the network or a dialog are coroutines started without an awaiter; they hold
 * weak handles and test them after the wait. Adding, renaming, deleting and scanning end in the
 * same reload, which brings the change into the list.
 */
#include "app_shell/screens/contacts_screen_factory.h"

#include "app_shell/page_ports.h"
#include "app_shell/process_services.h"
#include "app_shell/screens/contact_call_starter.h"
#include "calls/core/call_service.h"
#include "core/errors/app_exception.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/chat/chat_service.h"
#include "features/chat_creation/widgets/share_target_sheet.h"
#include "features/composer/widgets/input_history_suggestions.h"
#include "features/contacts/controllers/contact_details_sources.h"
#include "features/contacts/controllers/contacts_screen_sources.h"
#include "features/contacts/controllers/user_profile_sheet_model.h"
#include "features/contacts/screens/contact_details_navigation.h"
#include "features/contacts/screens/contacts_page.h"
#include "features/contacts/screens/contacts_screen.h"
#include "features/contacts/screens/user_profile_sheet.h"
#include "logging/logger.h"
#include "navigation/call_navigation_port.h"
#include "navigation/navigation_context.h"
#include "navigation/navigation_intent_layer.h"
#include "providers/session/auth_provider.h"
#include "router/app_router.h"
#include "router/router.h"
#include "services/contacts/contacts_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/notifications/app_notification_service.h"
#include "services/search/recent_input_history_service.h"
#include "utils/map_readers.h"
#include "widgets/avatars/avatar_pictures.h"
#include "widgets/avatars/avatar_viewer_screen.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/adaptive_action_surface.h"
#include "widgets/glass/surfaces/confirm_dialog.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace tamrix {
namespace {

QString failureText(const std::exception_ptr& failure) {
  return exceptionMessage(failure, QStringLiteral("Неизвестная ошибка"));
}

// What the screen owns for its life: its sources and its state.
class ContactsScreenParts : public QObject {
public:
  // The controller is built from ports of `sources`, so `sources` has to stay declared before
  // `controller`: members are initialised in declaration order. The flag passed as `memory ==
  // nullptr` is true for the embedded body, which is created without a memory.
  ContactsScreenParts(const PagePorts& pages, Clock& clock, ContactsScreenMemory* memory, QObject* parent)
      : QObject(parent),
        sources(pages.contactsSources(pages.process().contactKeys())),
        controller(new ContactsScreenController(sources->ports(&clock), memory == nullptr, memory, this)) {}
  std::unique_ptr<ContactsScreenSources> sources;
  // Owned through the QObject parent, not by this pointer.
  ContactsScreenController* controller;
};

// Opens the person's direct chat, then either reports it to `selected` or navigates to it. The
// parameters are values, not references, because the coroutine continues after the caller's row
// and lambda may be gone.
QCoro::Task<void> openChat(QPointer<ContactsScreenParts> parts, PagePorts pages, QString slot,
                           ContactsScreenFactory::ChatSelected selected) {
  if (!parts || slot.isEmpty()) co_return;
  std::exception_ptr failure;
  std::optional<ContactsScreenSources::OpenedChat> opened;
  try {
    auto opening = parts->sources->openChatBySlot(slot);
    opened = co_await opening;
  } catch (...) {
    failure = std::current_exception();
  }
  // Tested before the failure, so a screen closed during the wait shows no error for a chat nobody
  // is waiting for.
  if (!parts) co_return;
  if (failure) {
    AppLogger::instance().e(QStringLiteral("Ошибка создания чата: ") + failureText(failure));
    AppNotificationService::error(QStringLiteral("Ошибка: ") + failureText(failure));
    co_return;
  }
  if (!opened) co_return;
  // A host that passed a callback does its own showing of the chat, so the router is left alone on
  // this branch.
  if (selected) {
    const auto contact = parts->sources->contacts().getContact(slot);
    selected(opened->chatId, opened->title, contact ? contact->avatarUrl : std::nullopt);
    co_return;
  }
  NavigationContext context;
  if (pages) context.router = &pages.router();
  ChatOpenRequest request;
  request.chatId = opened->chatId;
  request.title = opened->title;
  // The picture comes from the contact book by slot id, as the opened chat is used here only for
  // its id and title. Without a book entry the request goes out with no picture.
  if (const auto contact = parts->sources->contacts().getContact(slot)) request.avatarUrl = contact->avatarUrl;
  NavigationIntentLayer::navigateToChat(context, request);
}

// The shared last step of the flows that change the book. Adding awaits it, the others start it
// and return; a QCoro task runs as soon as it is called, so that is enough to set it going.
QCoro::Task<void> reload(QPointer<ContactsScreenParts> parts) {
  if (!parts) co_return;
  auto loading = parts->controller->load(true, false);
  co_await loading;
}

// Adds the contact by its slot id and tells the person how it went: the added contact's name, or
// why it failed ("Контакт уже добавлен", "Пользователь не найден", ...).
QCoro::Task<void> addContact(QPointer<ContactsScreenParts> parts, QString slot) {
  if (!parts) co_return;
  std::exception_ptr failure;
  std::optional<Contact> added;
  try {
    auto adding = parts->sources->contacts().addContactByCode(slot);
    added = co_await adding;
  } catch (...) {
    failure = std::current_exception();
  }
  // The log entry is written even if the screen has closed, while the toast needs the screen to be
  // there still.
  if (failure) {
    AppLogger::instance().e(QStringLiteral("Ошибка добавления контакта: ") + failureText(failure));
    if (parts) AppNotificationService::error(ContactsScreenController::addErrorText(failureText(failure)));
    co_return;
  }
  if (!parts) co_return;
  // The trimmed name if there is one, else the slot id: "  Anna " gives "Anna", while a missing
  // name or one of spaces alone gives the id.
  const QString name =
      added && added->displayName && !added->displayName->trimmed().isEmpty() ? added->displayName->trimmed() : slot;
  AppNotificationService::success(QStringLiteral("Контакт ") + name + QStringLiteral(" добавлен"));
  auto reloading = reload(parts);
  co_await reloading;
}

// Saves the new name, then reloads. The dialog that asked for the name has already closed by the
// time the result is known.
QCoro::Task<void> renameContact(QPointer<ContactsScreenParts> parts, QString slot, QString nickname) {
  if (!parts) co_return;
  try {
    auto renaming = parts->sources->rename(slot, nickname);
    co_await renaming;
  } catch (...) {
    // Caught here because the callers do not await this task. The reload is skipped, so the list
    // stays as it was.
    AppLogger::instance().e(QStringLiteral("Ошибка обновления контакта: ") + failureText(std::current_exception()));
    co_return;
  }
  if (!parts) co_return;
  reload(parts);
}

// Asks first, then removes and reloads. The window serves only to show the question; after the
// answer just the screen's parts have to be alive.
QCoro::Task<void> deleteContact(QPointer<ContactsScreenParts> parts, QPointer<QWidget> window, QString slot) {
  if (!parts || !window || slot.isEmpty()) co_return;
  ConfirmDialog::Options options;
  options.title = QStringLiteral("Удалить контакт?");
  options.message = QStringLiteral("Контакт будет удалён из вашего списка.");
  auto asking = ConfirmDialog::show(window, options);
  const std::optional<bool> confirmed = co_await asking;
  // A dismissed dialog gives no value and is treated like a refusal.
  if (!parts || !confirmed.value_or(false)) co_return;
  try {
    auto removing = parts->sources->remove(slot);
    co_await removing;
  } catch (...) {
    AppLogger::instance().e(QStringLiteral("Ошибка удаления контакта: ") + failureText(std::current_exception()));
    co_return;
  }
  if (!parts) co_return;
  reload(parts);
}

// A one-field dialog; `accept` gets the text and says whether the dialog may close.
void textDialog(QWidget* window, GlassIcon icon, const QString& title, GlassTextField::Options field,
                const QString& initial, const QString& confirmLabel, std::function<bool(const QString&)> accept) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  auto* input = new GlassTextField(std::move(field));
  input->setText(initial);
  column->addWidget(input);
  // The buttons are passed to the dialog's constructor, before there is an overlay to close. They
  // share this box, which is filled when the dialog opens and turns null when the overlay is
  // deleted.
  auto overlay = std::make_shared<QPointer<GlassOverlay>>();
  auto* cancel = AppButton::secondary(
      [overlay] {
        if (*overlay) (*overlay)->close();
      },
      QStringLiteral("Отмена"));
  auto* confirm = AppButton::primary(
      icon,
      [overlay, input, accept] {
        // `accept` runs first, since its result decides: false leaves the dialog open with the
        // typed text in it.
        if (accept(input->text()) && *overlay) (*overlay)->close();
      },
      confirmLabel);
  auto* dialog = new GlassDialog(icon, std::nullopt, title, content, {cancel, confirm});
  *overlay = GlassDialog::open(window, dialog);
}

// The typed slot id, checked: the error toast and none when it has not six characters; else it is
// remembered among the recent ones.
std::optional<QString> submittedSlot(const QString& typed, RecentInputHistoryService* recent) {
  QString error;
  // The text passes through the same filter as the field's live editing, so a value that arrived
  // by another way is treated alike.
  const auto slot = ContactsScreenController::acceptedSlotId(ContactsScreenController::slotFieldText(typed), &error);
  if (!slot) {
    AppNotificationService::error(error);
    return std::nullopt;
  }
  // Only accepted ids get here, so a rejected entry does not turn up as a suggestion. The key has
  // to match the one the suggestions list is built with.
  if (recent) recent->remember(QStringLiteral("contact_slot"), *slot);
  return slot;
}

// What the add surface closes with when the person chose to scan a contact's code instead.
constexpr const char* kScanChosen = "scan";

// The add surface: a popover 420 wide beside the add button (the surface's own place without
// one) with the slot id field, the recent slot ids, the scanner when there is one, and "Добавить".
QCoro::Task<void> addFlow(QPointer<QWidget> window, QPointer<QWidget> anchor, RecentInputHistoryService* recent,
                          QPointer<ContactsScreenParts> parts, ContactsScreenFactory::ScanQr scanQr) {
  if (!window) co_return;
  const bool canScan = static_cast<bool>(scanQr);
  // The field is made by the content builder but read by the button in the bottom bar, which comes
  // from a separate callback. The button looks into the box only when clicked, so it does not
  // matter which of the two is built first.
  auto field = std::make_shared<QPointer<GlassTextField>>();
  AdaptiveActionSurfaceOptions options;
  options.title = QStringLiteral("Добавить контакт");
  options.icon = GlassIcon::personAdd;
  options.desktopMode = AdaptiveActionSurfaceDesktopMode::popover;
  options.desktopWidth = 420;
  options.anchor = anchor;
  options.maxHeightFactor = 0.86;
  options.minHeightFactor = 0.42;
  options.initialHeightFactor = 0.6;
  options.contentPadding = QMargins(20, 12, 20, 12);
  options.builder = [field, recent, canScan](std::function<void(const QVariant&)> close) -> QWidget* {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    // The surface pads its content already.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    GlassTextField::Options slot;
    slot.hint = QStringLiteral("------");
    slot.maxLength = 6;
    slot.autofocus = true;
    auto* input = new GlassTextField(slot);
    input->setObjectName(QStringLiteral("contacts_add_slot"));
    input->setAccessibleName(QStringLiteral("Slot ID"));
    *field = input;
    // The large monospaced look, the live filter, the Enter key and the suggestions need a line
    // edit inside the field. With another kind of editor the field is added plain, and the button
    // below still submits it.
    if (auto* edit = qobject_cast<QLineEdit*>(input->editor())) {
      QFont mono(QStringLiteral("monospace"));
      mono.setStyleHint(QFont::Monospace);
      mono.setPixelSize(28);
      mono.setBold(true);
      mono.setLetterSpacing(QFont::AbsoluteSpacing, 6);
      edit->setFont(mono);
      edit->setAlignment(Qt::AlignCenter);
      QPointer<QLineEdit> guard(edit);
      // textEdited fires for the person's typing and not for setText, so writing the filtered text
      // back does not call this handler again.
      QObject::connect(edit, &QLineEdit::textEdited, edit, [guard](const QString& text) {
        const QString kept = ContactsScreenController::slotFieldText(text);
        // Written back only when the filter changed something, because setText moves the cursor to
        // the end and would disturb an edit in the middle.
        if (guard && kept != text) guard->setText(kept);
      });
      QObject::connect(edit, &QLineEdit::returnPressed, edit, [guard, recent, close] {
        if (!guard) return;
        // An unacceptable id gives no value: the toast is shown and the surface stays open for a
        // correction. The button in the bottom bar follows the same path.
        if (const auto value = submittedSlot(guard->text(), recent)) close(*value);
      });
      column->addWidget(input);
      if (recent)
        column->addWidget(new InputHistorySuggestions(*recent, QStringLiteral("contact_slot"), edit, 5,
                                                      QStringLiteral("Недавние Slot ID")));
    } else {
      column->addWidget(input);
    }
    auto* hint = new GlassText(QStringLiteral("Введите Slot ID или отсканируйте QR-код контакта"), 13, 400,
                               [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.6); });
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
    if (canScan) {
      // The code the hint speaks of is read here too: the surface closes and the scanner opens.
      auto* scan = AppButton::secondary([close] { close(QString::fromLatin1(kScanChosen)); },
                                        QStringLiteral("Сканировать QR-код"), GlassIcon::qrScanner);
      scan->setObjectName(QStringLiteral("contacts_add_scan"));
      column->addWidget(scan);
    }
    return content;
  };
  options.bottomBar = [field, recent](std::function<void(const QVariant&)> close) -> QWidget* {
    auto* add = AppButton::primary(
        GlassIcon::personAdd,
        [field, recent, close] {
          // Null before the content is built and again once the field is deleted with its surface.
          if (!*field) return;
          if (const auto value = submittedSlot((*field)->text(), recent)) close(*value);
        },
        QStringLiteral("Добавить"));
    add->setObjectName(QStringLiteral("contacts_add_submit"));
    add->setAccessibleName(QStringLiteral("Добавить"));
    return add;
  };
  auto asking = showAdaptiveActionSurface(window, std::move(options));
  const std::optional<QVariant> answer = co_await asking;
  // No answer means that the surface was dismissed. The parts are tested as well, as the screen
  // may have closed while the surface was up.
  if (!answer || !parts) co_return;
  // Typed ids and the scan choice come back through the same value. "scan" has four characters and
  // a slot id six, so an id cannot be taken for it.
  const QString slot = answer->toString();
  if (slot == QLatin1String(kScanChosen)) {
    // The scanner adds what it reads (with its own toasts); the list then shows it.
    if (window && scanQr)
      scanQr(window, [parts] {
        if (parts) reload(parts);
      });
    co_return;
  }
  // Started without waiting: the add flow ends here, and addContact reports its own result by
  // toast.
  if (!slot.isEmpty()) addContact(parts, slot);
}

// The success toast waits for the send to finish. Exceptions are turned into toasts here, because
// the caller starts this task and does not look at it again.
QCoro::Task<void> sendToChat(PagePorts pages, int64_t chatId, QString text) {
  if (!pages) co_return;
  try {
    auto sending = pages.chat().sendMessage(chatId, text.trimmed());
    co_await sending;
    AppNotificationService::success(QStringLiteral("Контакт отправлен в чат"));
  } catch (const std::exception& e) {
    AppNotificationService::error(PersonProfileRules::shareErrorText(QString::fromUtf8(e.what())));
  } catch (...) {
    AppNotificationService::error(PersonProfileRules::shareErrorText(QString()));
  }
}

// "Поделиться в Tamrix": the chats to send the contact's card text to; the chosen one gets it as a
// message.
void shareInApp(QPointer<QWidget> window, PagePorts pages, const QString& text) {
  if (!window || !pages) return;
  const ShareTargetSheetState::Sources sources = pages.shareTargets();
  SharePayload payload;
  payload.text = text;
  const GlassStyle& style = glassStyleOf(window);
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, style.dark ? 0.55 : 0.25));
  overlay->setObjectName(QStringLiteral("contact_share_target"));
  auto* target = new ShareTargetSheet(payload, sources, pages.process().avatarCache());
  // Places the sheet found inside the target. If there is none, the target fills the given size:
  // 400 by 800 gives a rectangle at 0, 0 of 400 by 800.
  overlay->setCard(target, [target](const QSize& size, QWidget*) {
    auto* sheet = target->findChild<GlassBottomSheet*>();
    return sheet ? sheet->placement(size) : QRect(QPoint(), size);
  });
  QPointer<GlassOverlay> guard(overlay);
  // The overlay is the context object, so the connection ends with it.
  QObject::connect(target, &ShareTargetSheet::finished, overlay, [guard, pages, text](std::optional<int64_t> chatId) {
    if (guard) guard->close();
    // Closing without a chosen chat, or with an id of zero or less, sends nothing.
    if (chatId && *chatId > 0) sendToChat(pages, *chatId, text);
  });
  overlay->open();
}

// The avatar's long press: the contact's gallery, read-only; the card's picture when the server
// has none or cannot be asked.
QCoro::Task<void> openGallery(QPointer<QWidget> window, PagePorts pages, Json row) {
  if (!window || !pages) co_return;
  const ContactDetailsPorts ports = ContactDetailsSources::ports(pages.contactDetails());
  // Prepared before the server is asked, so a failed request or an unusable reply leaves these
  // pictures in place.
  std::vector<AvatarItem> items = PersonProfileRules::fallbackAvatars(
      {mapread::textAt(row, {"avatar_url"}), mapread::textAt(row, {"avatarUrl"})}, ports.baseUrl);
  const std::optional<int64_t> userId = PersonProfileRules::linkedUserId(row);
  // The server is asked only for a row linked to a user id of at least 1; for other rows the
  // card's picture is what the gallery shows.
  if (userId && *userId >= 1 && ports.avatars) {
    try {
      auto fetching = ports.avatars(*userId);
      const Json reply = co_await fetching;
      // Replaces the list only when the reply could be read as pictures.
      if (auto loaded = PersonProfileRules::avatarsFromReply(reply, ports.baseUrl)) items = std::move(*loaded);
    } catch (...) {
      // The card's picture stands in.
    }
  }
  // Both handles are tested again, as the window may have closed during the request. With no
  // picture from either source no viewer opens.
  if (!window || !pages || items.empty()) co_return;
  AvatarViewerController::Options options;
  options.avatars = std::move(items);
  options.userName = PersonProfileRules::displayName(row);
  AvatarViewerScreen::showGallery(window, &pages.router(), options, pages.process().avatarCache());
}

}  // namespace

// The embedded form: it passes no memory, and `onChatSelected` decides whether a tapped chat is
// reported to the host or opened by navigation.
QWidget* ContactsScreenFactory::create(const PagePorts& pages, Clock& clock, double topInset,
                                       ChatSelected onChatSelected, QWidget* parent, ScanQr scanQr) {
  return _body(pages, clock, topInset, std::move(onChatSelected), nullptr, parent, std::move(scanQr));
}

// The page is made first because it is the parent of its body. No selection callback is passed, so
// a tapped chat opens through the window's router.
QWidget* ContactsScreenFactory::createStandalone(const PagePorts& pages, Clock& clock, ContactsPage::Ports ports,
                                                 ContactsScreenMemory* memory, QWidget* parent, ScanQr scanQr) {
  auto* page = new ContactsPage(std::move(ports), clock, parent);
  page->setBody(_body(pages, clock, 0, {}, memory, page, std::move(scanQr)));
  return page;
}

UserProfileSheet::Loading ContactsScreenFactory::profileSheetLoading(const PagePorts& pages) {
  UserProfileSheet::Loading loading;
  loading.ports = pages.profileSheet();
  // The callbacks keep this copy instead of the reference, since they are run after this function
  // has returned.
  PagePorts weak(pages);
  loading.shareInApp = [weak](QWidget* window, const QString& text) { shareInApp(window, weak, text); };
  // On the window's router of the moment (a replaced root view brings a new one).
  loading.openProfile = [weak](const Json& person) {
    if (weak) ContactDetailsNavigation::open(weak.router(), person);
  };
  return loading;
}

// The order matters: parts, then callbacks, then the screen, then ownership, and the first load
// last. The screen needs the controller and callbacks in its constructor, so they have to exist
// before it, without a parent at first.
ContactsScreen* ContactsScreenFactory::_body(const PagePorts& pages, Clock& clock, double topInset,
                                             ChatSelected onChatSelected, ContactsScreenMemory* memory, QWidget* parent,
                                             ScanQr scanQr) {
  auto* parts = new ContactsScreenParts(pages, clock, memory, nullptr);
  // What the callbacks and coroutines hold. It turns null when the screen takes the parts down
  // with it, and that ends the flows at their next test.
  QPointer<ContactsScreenParts> weak(parts);
  PagePorts weakPages(pages);
  // Filled after the screen is constructed. The callbacks share the box, so they see the screen
  // although they were made earlier.
  auto shown = std::make_shared<QPointer<QWidget>>();

  ContactsScreen::Actions actions;
  actions.openChat = [weak, weakPages, onChatSelected](const Json& row) {
    openChat(weak, weakPages, mapread::textOr(mapread::present(row, "slot_id")), onChatSelected);
  };
  // Calls are offered once the window has a call service to place them.
  std::function<void(const Json&)> call;
  if (pages.callNavigation()) {
    call = [weakPages, shown](const Json& row) { ContactCallStarter::start(weakPages, *shown, row); };
    actions.call = call;
  }
  // Shared by the list's own action and the quick sheet's edit button.
  auto rename = [weak, shown](const Json& row) {
    if (!*shown) return;
    const QString slot = mapread::textOr(mapread::present(row, "slot_id"));
    if (slot.isEmpty()) return;
    GlassTextField::Options field;
    field.label = QStringLiteral("Отображаемое имя");
    field.hint = QStringLiteral("Как вы хотите называть этот контакт");
    field.autofocus = true;
    // The field opens with the current name, or with the slot id when the row carries no display
    // name.
    const QString current = mapread::textOr(mapread::present(row, "display_name"), slot);
    textDialog((*shown)->window(), GlassIcon::edit, QStringLiteral("Редактировать контакт"), field, current,
               QStringLiteral("Сохранить"), [weak, slot](const QString& text) {
                 // Started without waiting, so the dialog closes at once and the list follows when
                 // the name has been saved.
                 renameContact(weak, slot, text.trimmed());
                 return true;
               });
  };
  actions.rename = rename;
  actions.gallery = [shown, weakPages](const Json& row) {
    if (*shown) openGallery((*shown)->window(), weakPages, row);
  };
  // A raw pointer captured by the add callback, like the avatar cache below, so these process
  // services have to outlive the screen.
  RecentInputHistoryService* recent = &pages.process().recentInputHistory();
  actions.add = [weak, shown, recent, scanQr] {
    if (!*shown) return;
    // Found by object name at each press, so the add button must keep this name; otherwise the
    // surface gets no anchor.
    QPointer<QWidget> anchor = (*shown)->findChild<QWidget*>(QStringLiteral("contacts_add"));
    addFlow((*shown)->window(), anchor, recent, weak, scanQr);
  };
  AvatarCacheService* avatars = &pages.process().avatarCache();
  actions.quickSheet = [weak, shown, rename, onChatSelected, weakPages, call, avatars](const Json& row) {
    if (!*shown || !weak || !weakPages) return;
    // The sheet reads the person's gallery, book entry, profile text and key by itself, with a key
    // store of its own that goes with it.
    const UserProfileSheet::Loading loading = profileSheetLoading(weakPages);
    // Made without a parent to break a circle: the ports need an owner for their key store, and
    // the loader that is to be that owner needs the ports.
    auto* keys = new QObject;
    ContactDetailsPorts ports = loading.ports(keys);
    UserProfileSheetModel::Facts facts;
    // Has to come before the loader is made, because `ports` is moved into it and its base URL is
    // read here.
    facts.avatars = PersonProfileRules::fallbackAvatars({mapread::textAt(row, {"avatar_url"})}, ports.baseUrl);
    // A row of this list can be messaged, renamed and deleted; only calling depends on the window.
    facts.canMessage = true;
    facts.canEdit = true;
    facts.canDelete = true;
    facts.canCall = static_cast<bool>(call);
    const QString name = PersonProfileRules::displayName(row);
    auto* loader = new UserProfileSheetLoader(row, name, facts, std::move(ports));
    // From here the key store goes when the loader goes. Nothing else owns it.
    keys->setParent(loader);
    UserProfileSheet::Actions sheet;
    const QString slot = PersonProfileRules::slotId(row);
    sheet.message = [weak, weakPages, slot, onChatSelected] { openChat(weak, weakPages, slot, onChatSelected); };
    // `open` is copied out of `loading`, a local that is gone by the time the button is pressed.
    sheet.openProfile = [row, open = loading.openProfile] { open(row); };
    if (call) sheet.call = [call, row] { call(row); };
    QPointer<QWidget> over((*shown)->window());
    sheet.shareInApp = [over, share = loading.shareInApp](const QString& text) {
      if (over) share(over, text);
    };
    sheet.edit = [rename, row] { rename(row); };
    QPointer<QWidget> window((*shown)->window());
    // The window is held weakly, as the sheet's button may be pressed much later; deleteContact
    // does nothing when it is gone.
    sheet.remove = [weak, window, slot] { deleteContact(weak, window, slot); };
    UserProfileSheet::open((*shown)->window(), *avatars, loader, std::move(sheet));
  };

  auto* screen = new ContactsScreen(parts->controller, std::move(actions), topInset, parent);
  screen->setAvatarPictures(new AvatarPictures(pages.process().avatarCache(), screen));
  *shown = screen;
  // Until this line nothing owns the parts. Afterwards they are deleted with the screen, so it
  // precedes the load, whose work may go on after this function returns.
  parts->setParent(screen);
  parts->controller->load();
  return screen;
}

}  // namespace tamrix
