/*
 * Assembles a contacts screen from the window's services and supplies what its actions do.
 * `create` makes a parts object with the key reader, sources and controller, wires the actions,
 * and ties the parts to the screen so that both die together. The actions start coroutines that
 * open, add, rename or delete; these hold the parts weakly and check them again after waiting,
 * because the screen may close meanwhile. Failures end in the log, and a successful change to the
 * book is followed by a reload, which brings the rows up to date through the controller.
 */
#include "features/contacts/screens/contacts_screen_factory.h"

#include "app_shell/service_graph.h"
#include "features/contacts/controllers/contact_details_sources.h"
#include "features/contacts/controllers/contacts_screen_sources.h"
#include "features/contacts/controllers/user_profile_sheet_model.h"
#include "features/contacts/screens/contact_details_navigation.h"
#include "features/contacts/screens/contacts_screen.h"
#include "features/contacts/screens/user_profile_sheet.h"
#include "navigation/navigation_intent_layer.h"
#include "router/app_router.h"
#include "services/contacts/contacts_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/logging/logger.h"
#include "utils/map_readers.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/confirm_dialog.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tamrix {
namespace {

// Rethrows the stored exception to get at its message. `failure` must not be null, as rethrowing a
// null pointer is undefined; callers either test it first or pass the exception being handled.
QString failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Неизвестная ошибка");
  }
}

// An open profile sheet's own reader of contacts' keys.
class SheetKeys : public QObject {
public:
  using QObject::QObject;
  ContactKeysService keys;
};

// What the screen owns for its life: its key store reader, its sources and its state.
class ContactsScreenParts : public QObject {
public:
  ContactsScreenParts(ServiceGraph& graph, Clock& clock, QObject* parent)
      : QObject(parent),
        sources(graph.api(), graph.contacts(), keys),
        controller(new ContactsScreenController(sources.ports(&clock), true, nullptr, this)) {}
  // Members are constructed in declaration order, whatever the initializer list says: `sources` is
  // given `keys`, and `controller` takes its ports from `sources`. Reordering these fields would
  // hand over an object that is not constructed yet.
  ContactKeysService keys;
  ContactsScreenSources sources;
  ContactsScreenController* controller;
};

// Finds or makes the chat for a slot id, then gives it to `selected` or, without one, navigates to
// it. The parameters are taken by value because the coroutine outlives the call that starts it. An
// empty slot id does nothing.
QCoro::Task<void> openChat(QPointer<ContactsScreenParts> parts, QPointer<ServiceGraph> graph, QString slot,
                           ContactsScreenFactory::ChatSelected selected) {
  if (!parts || slot.isEmpty()) co_return;
  std::exception_ptr failure;
  std::optional<ContactsScreenSources::OpenedChat> opened;
  try {
    auto opening = parts->sources.openChatBySlot(slot);
    opened = co_await opening;
  } catch (...) {
    failure = std::current_exception();
  }
  // The screen may have closed during the wait; then neither the result nor the failure is of use.
  if (!parts) co_return;
  if (failure) {
    AppLogger::instance().e(QStringLiteral("Ошибка создания чата: ") + failureText(failure));
    co_return;
  }
  // No failure and still no chat: there is nothing to open.
  if (!opened) co_return;
  if (selected) {
    // The avatar comes from the stored contact, since the opened chat is used here for its id and
    // title; an unknown contact gives no avatar.
    const auto contact = parts->sources.contacts().getContact(slot);
    selected(opened->chatId, opened->title, contact ? contact->avatarUrl : std::nullopt);
    co_return;
  }
  NavigationContext context;
  // If the graph has gone, the router stays at its default and the navigation layer gets the
  // context as it is.
  if (graph) context.router = &graph->appRouter().router();
  NavigationIntentLayer::ChatOptions options;
  options.title = opened->title;
  NavigationIntentLayer::navigateToChat(context, opened->chatId, options);
}

// Shared last step of add, rename and delete. It checks the parts itself, so it may be started
// with a pointer that has just become null.
QCoro::Task<void> reload(QPointer<ContactsScreenParts> parts) {
  if (!parts) co_return;
  auto loading = parts->controller->load(true, false);
  co_await loading;
}

// The slot id field of the add surface and of the rename dialog's name field.
QCoro::Task<void> addContact(QPointer<ContactsScreenParts> parts, QString slot) {
  if (!parts) co_return;
  std::exception_ptr failure;
  try {
    auto adding = parts->sources.contacts().addContactByCode(slot);
    co_await adding;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!parts) co_return;
  // A failed add leaves the list as it is: the reload below is reached on success alone.
  if (failure) {
    AppLogger::instance().e(QStringLiteral("Ошибка добавления контакта: ") +
                            ContactsScreenController::addErrorText(failureText(failure)));
    co_return;
  }
  auto reloading = reload(parts);
  co_await reloading;
}

QCoro::Task<void> renameContact(QPointer<ContactsScreenParts> parts, QString slot, QString nickname) {
  if (!parts) co_return;
  try {
    auto renaming = parts->sources.rename(slot, nickname);
    co_await renaming;
  } catch (...) {
    AppLogger::instance().e(QStringLiteral("Ошибка обновления контакта: ") + failureText(std::current_exception()));
    co_return;
  }
  if (!parts) co_return;
  // Started without waiting. A QCoro task begins running when called and goes on after its handle
  // is dropped, so the reload still completes.
  reload(parts);
}

// Asks first, then removes the contact and reloads the list. Needs a live window for the dialog,
// and an empty slot id ends it before anything is asked.
QCoro::Task<void> deleteContact(QPointer<ContactsScreenParts> parts, QPointer<QWidget> window, QString slot) {
  if (!parts || !window || slot.isEmpty()) co_return;
  ConfirmDialog::Options options;
  options.title = QStringLiteral("Удалить контакт?");
  options.message = QStringLiteral("Контакт будет удалён из вашего списка.");
  auto asking = ConfirmDialog::show(window, options);
  const std::optional<bool> confirmed = co_await asking;
  // A dialog closed without an answer gives no value and counts as a refusal. The parts are
  // checked again because the screen may have closed while the question was open.
  if (!parts || !confirmed.value_or(false)) co_return;
  try {
    auto removing = parts->sources.remove(slot);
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
  // The buttons are built before the overlay exists, so they share a holder that the last line
  // fills in. Its weak pointer also covers an overlay that has already gone.
  auto overlay = std::make_shared<QPointer<GlassOverlay>>();
  auto* cancel = AppButton::secondary(
      [overlay] {
        if (*overlay) (*overlay)->close();
      },
      QStringLiteral("Отмена"));
  auto* confirm = AppButton::primary(
      icon,
      [overlay, input, accept] {
        // `accept` runs before anything closes: on false the dialog stays open with the text still
        // in it.
        if (accept(input->text()) && *overlay) (*overlay)->close();
      },
      confirmLabel);
  auto* dialog = new GlassDialog(icon, std::nullopt, title, content, {cancel, confirm});
  *overlay = GlassDialog::open(window, dialog);
}

}  // namespace

QWidget* ContactsScreenFactory::create(ServiceGraph& graph, Clock& clock, double topInset, ChatSelected onChatSelected,
                                       QWidget* parent) {
  // Made without a parent because the screen needs the controller at construction; the parts
  // become the screen's child further down.
  auto* parts = new ContactsScreenParts(graph, clock, nullptr);
  QPointer<ContactsScreenParts> weak(parts);
  QPointer<ServiceGraph> weakGraph(&graph);
  // Filled once the screen exists. The actions below need the screen's window but have to be
  // passed to its constructor, so they look it up through this holder when they run.
  auto shown = std::make_shared<QPointer<QWidget>>();

  ContactsScreen::Actions actions;
  actions.openChat = [weak, weakGraph, onChatSelected](const Json& row) {
    openChat(weak, weakGraph, mapread::textOr(mapread::present(row, "slot_id")), onChatSelected);
  };
  // Kept as a variable of its own because the profile sheet's edit action uses it too.
  auto rename = [weak, shown](const Json& row) {
    if (!*shown) return;
    const QString slot = mapread::textOr(mapread::present(row, "slot_id"));
    if (slot.isEmpty()) return;
    GlassTextField::Options field;
    field.label = QStringLiteral("Отображаемое имя");
    field.hint = QStringLiteral("Как вы хотите называть этот контакт");
    field.autofocus = true;
    // The field starts with the present name, or with the slot id when the row has none.
    const QString current = mapread::textOr(mapread::present(row, "display_name"), slot);
    textDialog((*shown)->window(), GlassIcon::edit, QStringLiteral("Редактировать контакт"), field, current,
               QStringLiteral("Сохранить"), [weak, slot](const QString& text) {
                 renameContact(weak, slot, text.trimmed());
                 return true;
               });
  };
  actions.rename = rename;
  actions.add = [weak, shown] {
    if (!*shown) return;
    GlassTextField::Options field;
    field.label = QStringLiteral("Slot ID");
    field.hint = QStringLiteral("------");
    field.maxLength = 6;
    field.autofocus = true;
    textDialog((*shown)->window(), GlassIcon::personAdd, QStringLiteral("Добавить контакт"), field, QString(),
               QStringLiteral("Добавить"), [weak](const QString& text) {
                 QString error;
                 const auto slot =
                     ContactsScreenController::acceptedSlotId(ContactsScreenController::slotFieldText(text), &error);
                 // An id that is not accepted keeps the dialog open for another try.
                 if (!slot) return false;
                 addContact(weak, *slot);
                 return true;
               });
  };
  actions.quickSheet = [weak, shown, rename, onChatSelected, weakGraph](const Json& row) {
    if (!*shown || !weak || !weakGraph) return;
    // The sheet reads the person's gallery, book entry, profile text and key by itself, with a key
    // store of its own that goes with it.
    auto* keys = new SheetKeys;
    ContactDetailsSources::Services services;
    services.api = &weakGraph->api();
    services.contacts = &weakGraph->contacts();
    services.keys = &keys->keys;
    ContactDetailsPorts ports = ContactDetailsSources::ports(services);
    UserProfileSheetModel::Facts facts;
    facts.avatars = PersonProfileRules::fallbackAvatars({mapread::textAt(row, {"avatar_url"})}, ports.baseUrl);
    facts.canMessage = true;
    facts.canEdit = true;
    facts.canDelete = true;
    const QString name = PersonProfileRules::displayName(row);
    // The sheet opens with what the row already tells, and the loader brings in the rest.
    auto* loader = new UserProfileSheetLoader(row, name, facts, std::move(ports));
    // The loader's ports were built on a pointer into `keys`, so the store has to live as long as
    // the loader does.
    keys->setParent(loader);
    UserProfileSheet::Actions sheet;
    const QString slot = PersonProfileRules::slotId(row);
    sheet.message = [weak, weakGraph, slot, onChatSelected] { openChat(weak, weakGraph, slot, onChatSelected); };
    sheet.openProfile = [row] { ContactDetailsNavigation::open(row); };
    sheet.edit = [rename, row] { rename(row); };
    // Taken now and held weakly: the confirmation opens on this window after the tap, when the
    // screen may no longer be there to ask.
    QPointer<QWidget> window((*shown)->window());
    sheet.remove = [weak, window, slot] { deleteContact(weak, window, slot); };
    UserProfileSheet::open((*shown)->window(), loader, std::move(sheet));
  };

  auto* screen = new ContactsScreen(parts->controller, std::move(actions), topInset, parent);
  *shown = screen;
  parts->setParent(screen);
  // Comes after the screen has connected to `changed`, so no state change of the first load is
  // missed.
  parts->controller->load();
  return screen;
}

}  // namespace tamrix
