/*
 * Builds the own profile screen by filling a struct of callbacks, the ports, handing it to a
 * controller and giving that controller to the screen. Session and server ports come from the
 * profile sources; the ones set here open dialogs, viewers and other windows. The callbacks are
 * made before the screen and controller exist, so they share two holders of weak pointers that are
 * filled afterwards and read at each call. A callback that finds its window or controller gone
 * mostly gives up quietly. The controller is started last, once both holders are filled.
 */
#include "app_shell/screens/profile_screen_factory.h"

#include "app_shell/page_ports.h"
#include "app_shell/process_services.h"
#include "core/clock.h"
#include "features/profile/controllers/profile_sources.h"
#include "features/profile/screens/profile_screen.h"
#include "router/router.h"
#include "widgets/avatars/avatar_editor_service.h"
#include "widgets/avatars/avatar_gallery_sheet.h"
#include "widgets/avatars/avatar_pictures.h"
#include "widgets/avatars/avatar_viewer_screen.h"
#include "widgets/glass/surfaces/confirm_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QClipboard>
#include <QCoroSignal>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <QUrlQuery>

namespace tamrix {
namespace {

// Turns a dialog into a plain yes or no: a missing window means no without asking, and a dialog
// that ends with no answer also counts as no.
QCoro::Task<bool> confirmOver(QPointer<QWidget> window, QString title, QString message, QString confirm) {
  if (!window) co_return false;
  ConfirmDialog::Options options;
  options.title = title;
  options.message = message;
  options.confirmLabel = confirm;
  options.titleIcon = GlassIcon::warning;
  auto asking = ConfirmDialog::show(window, options);
  const std::optional<bool> answer = co_await asking;
  co_return answer.value_or(false);
}

// Suspends until the object emits destroyed; a null pointer returns at once, since its signal
// could never arrive.
QCoro::Task<void> untilGone(QPointer<QObject> object) {
  if (!object) co_return;
  auto going = qCoro(object.data(), &QObject::destroyed);
  co_await going;
}

}  // namespace

// The returned screen owns the controller and the pictures, so deleting it, or its parent, ends
// all three. The router is only watched, and may go first.
QWidget* ProfileScreenFactory::create(const PagePorts& pages, Router& router,
                                      std::shared_ptr<OwnContactCardService> cards, QWidget* parent,
                                      std::function<void(QPointer<QWidget> window)> openScanner) {
  // The avatar cache taken from these services is kept as a raw pointer in the callbacks, so the
  // services must outlive the screen.
  ProcessServices& services = pages.process();
  ProfileSources::Services sources = pages.profile();
  sources.cards = std::move(cards);
  sources.encryption = services.sharedEncryption();
  ProfilePorts ports = ProfileSources::ports(sources);

  // The views open over the window the screen is in; the screen is known once it exists.
  auto shown = std::make_shared<QPointer<QWidget>>();
  // Looked up at each call, so a screen moved to another window opens its dialogs there. Gives
  // null before the screen is stored and after it is destroyed.
  auto window = [shown]() -> QPointer<QWidget> { return *shown ? (*shown)->window() : nullptr; };
  QPointer<Router> routes(&router);
  // The viewers read the pictures from the process's avatar cache.
  AvatarCacheService* avatarCache = &services.avatarCache();

  // Without a scanner callback the port keeps whatever the profile sources put there.
  if (openScanner) ports.scanQr = [openScanner, window] { openScanner(window()); };
  ports.copyText = [](QString text) {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  };
  // Sharing goes through the desktop's mail handler: the text "Hi" becomes mailto:?body=Hi, a
  // draft with no recipient.
  ports.shareText = [](QString text) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("body"), text);
    QUrl mail(QStringLiteral("mailto:"));
    mail.setQuery(query);
    QDesktopServices::openUrl(mail);
  };
  ports.navigate = [routes](QString location) {
    if (routes) routes->go(location);
  };
  ports.confirm = [window](QString title, QString message, QString confirm) -> QCoro::Task<bool> {
    auto asking = confirmOver(window(), title, message, confirm);
    const bool yes = co_await asking;
    co_return yes;
  };
  ports.pickImage = [window]() -> QCoro::Task<std::optional<QString>> {
    auto picking = AvatarEditorService::showPickerDialog(window());
    std::optional<QString> file = co_await picking;
    co_return file;
  };
  ports.openPicture = [window, routes, avatarCache](std::optional<QString> file, std::optional<QString> url,
                                                    std::optional<QString> name) {
    QPointer<QWidget> over = window();
    if (over)
      AvatarViewerScreen::show(over, routes.data(), std::move(file), std::move(url), std::move(name), *avatarCache);
  };

  // The viewer's and the manager's actions reach the controller only while it is there.
  auto self = std::make_shared<QPointer<ProfileController>>();
  ports.openGallery = [window, routes, avatarCache, self](std::vector<AvatarItem> items, int index,
                                                          std::optional<QString> name) {
    // Read at call time, because the holder is still empty when this lambda is made. The holder is
    // weak, so the controller's own ports do not keep it alive.
    QPointer<ProfileController> owner = *self;
    QPointer<QWidget> over = window();
    if (!over || !owner) return;
    AvatarViewerController::Options options;
    options.avatars = std::move(items);
    options.initialIndex = index;
    options.userName = std::move(name);
    options.heroTag = QStringLiteral("profile-avatar");
    options.onDelete = [owner](AvatarItem item) -> QCoro::Task<void> {
      // An item without an id has nothing the controller could address, so the action ends here.
      if (!owner || !item.id) co_return;
      auto removing = owner->deleteAvatar(*item.id);
      co_await removing;
    };
    options.onSetMain = [owner](AvatarItem item) -> QCoro::Task<void> {
      if (!owner || !item.id) co_return;
      auto making = owner->setMainAvatar(*item.id);
      co_await making;
    };
    options.onEdit = [owner, over](AvatarItem item) -> QCoro::Task<void> {
      if (!owner || !item.id) co_return;
      auto picking = AvatarEditorService::showPickerDialog(over);
      const std::optional<QString> file = co_await picking;
      // Checked again because the screen may have been closed while the picker was open; no file
      // means nothing was picked, and the avatar stays.
      if (!owner || !file) co_return;
      auto replacing = owner->replaceFromManager(std::move(item), *file);
      co_await replacing;
    };
    options.onRefresh = [owner]() -> QCoro::Task<std::vector<AvatarItem>> {
      // With the controller gone the viewer gets an empty list, not an error.
      if (!owner) co_return std::vector<AvatarItem>{};
      auto fetching = owner->fetchUserAvatars();
      std::vector<AvatarItem> items = co_await fetching;
      co_return items;
    };
    AvatarViewerScreen::showGallery(over, routes.data(), options, *avatarCache);
  };
  ports.openManager = [window, routes, avatarCache, self](std::vector<AvatarItem> entries,
                                                          bool full) -> QCoro::Task<void> {
    QPointer<ProfileController> owner = *self;
    QPointer<QWidget> over = window();
    if (!over || !owner) co_return;
    AvatarGalleryController::Options options;
    // Must be read before the next line moves the entries away. It describes the gallery as the
    // manager opened and is passed along with each upload from it.
    const bool empty = entries.empty();
    options.avatars = std::move(entries);
    options.maxAvatars = OwnProfileRules::kGalleryLimit;
    options.onAdd = [owner, empty](QString file) -> QCoro::Task<void> {
      if (!owner) co_return;
      auto uploading = owner->uploadAvatar(std::move(file), empty);
      co_await uploading;
    };
    // Unless full is set, delete and set-main stay unset, while add and replace are offered either
    // way.
    if (full) {
      options.onDelete = [owner](std::optional<int64_t> id) -> QCoro::Task<void> {
        if (!owner || !id) co_return;
        auto removing = owner->deleteAvatar(*id);
        co_await removing;
      };
      options.onSetMain = [owner](std::optional<int64_t> id) -> QCoro::Task<void> {
        if (!owner || !id) co_return;
        auto making = owner->setMainAvatar(*id);
        co_await making;
      };
    }
    options.onReplace = [owner](AvatarItem item, QString file) -> QCoro::Task<void> {
      if (!owner) co_return;
      auto replacing = owner->replaceFromManager(std::move(item), std::move(file));
      co_await replacing;
    };
    options.pick = [over]() -> QCoro::Task<std::optional<QString>> {
      auto picking = AvatarEditorService::showPickerDialog(over);
      std::optional<QString> file = co_await picking;
      co_return file;
    };
    QPointer<QObject> sheet = AvatarGallerySheet::show(over, routes.data(), std::move(options), *avatarCache);
    // Keeps the port's task running until the sheet is destroyed, so whoever awaits it resumes
    // after the manager has closed.
    auto waiting = untilGone(sheet);
    co_await waiting;
  };

  // The ports are moved in before the holder is filled; that works because the lambdas share the
  // holder itself, not a copy of its value.
  auto* controller = new ProfileController(std::move(ports), Clock::system());
  *self = controller;
  auto* pictures = new AvatarPictures(*avatarCache);
  auto* screen = new ProfileScreen(controller, pictures, parent);
  *shown = screen;
  // Parented only now, as the screen's constructor needs both objects first.
  controller->setParent(screen);
  pictures->setParent(screen);
  // Has to stay after both holders are filled, so that a port used during start finds its window
  // and controller.
  controller->start();
  return screen;
}

}  // namespace tamrix
