/*
 * Wires the chat info screen to a window's services, for a pushed route or for a caller that
 * supplies its own options. create starts from the ports the pages provide, overrides those that
 * depend on the options, builds the screen and only then records it in a shared holder. Callbacks
 * that need the screen's window read that holder when they run. pushedPage is a thin layer over
 * create whose close action removes the route.
 */
#include "app_shell/screens/chat_info_screen_factory.h"

#include "app_shell/active_slot_identity.h"
#include "app_shell/chat_info_navigation.h"
#include "app_shell/page_ports.h"
#include "app_shell/process_services.h"
#include "app_shell/screens/contacts_screen_factory.h"
#include "app_shell/screens/media_view_services.h"
#include "app_shell/signed_in_chat_list.h"
#include "features/chat/chat_service.h"
#include "features/chat_list/controllers/chat_list_controller.h"
#include "features/conversation/widgets/video_viewer.h"
#include "features/media_viewer/screens/image_viewer.h"
#include "models/contact.h"
#include "platform/desktop/desktop_url_opener.h"
#include "providers/session/auth_provider.h"
#include "router/app_router.h"
#include "router/navigator_entry.h"
#include "router/router.h"
#include "services/contacts/contacts_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/keys/contact_keys_service.h"
#include "utils/map_readers.h"

#include <QFileDialog>

#include <memory>

namespace tamrix {

namespace {

class FileDialogImagePicker : public ChatInfoImagePicker {
public:
  // The static Qt dialog blocks in its own event loop, so this coroutine never suspends and has
  // its answer when the call returns. Cancelling yields an empty path, which becomes nullopt.
  QCoro::Task<std::optional<QString>> pickImage(QPointer<QWidget> window) override {
    if (!window) co_return std::nullopt;
    const QString path =
        QFileDialog::getOpenFileName(window, QStringLiteral("Фото группы"), QString(),
                                     QStringLiteral("Изображения (*.png *.jpg *.jpeg *.webp *.gif *.bmp)"));
    if (path.isEmpty()) co_return std::nullopt;
    co_return path;
  }
};

}  // namespace

// One picker lives as long as the process; callers get a reference and must not delete it.
ChatInfoImagePicker& ChatInfoImagePicker::fileDialog() {
  static FileDialogImagePicker picker;
  return picker;
}

ChatInfoScreen* ChatInfoScreenFactory::create(const PagePorts& pages, ChatInfoScreenArgs args, Options options,
                                              QWidget* parent) {
  ProcessServices& services = pages.process();
  PagePorts weak(pages);
  // The ports are moved into the screen's constructor, so their lambdas exist before the screen
  // does. They share this holder and see the pointer set later; a QPointer captured directly would
  // stay null. It also turns null again when the screen is destroyed.
  auto shown = std::make_shared<QPointer<QWidget>>();
  ChatInfoScreenState::Ports ports = pages.chatInfo();
  std::function<NavigationContext()> navigation = options.navigation;
  // The fallback context carries a router and nothing else. A caller whose navigation needs more,
  // such as a window size, has to pass its own function.
  if (!navigation) {
    navigation = [weak] {
      NavigationContext context;
      if (weak) context.router = &weak.router();
      return context;
    };
  }
  ports.navigateToChat = [navigation](int64_t chatId, QString title) {
    // The profile sheet has closed itself; the pages over the router's pages go too.
    ChatInfoNavigation::openChatFromOverlay(navigation, chatId, title);
  };
  // The list is looked up at each change, not captured, because the controller may be absent or
  // replaced by then. The refresh is started and not awaited.
  ports.onChanged = options.onChanged ? options.onChanged : [weak] {
    if (!weak) return;
    if (ChatListController* list = weak.chatList().controller()) {
      auto refreshing = list->refresh();
    }
  };
  ports.closeScreen = options.close;
  // The port is set only if a list exists while the screen is being built. Each call still fetches
  // the controller again and ends quietly if it has gone since.
  if (pages.chatList().controller()) {
    ports.clearChatHistoryInList = [weak](int64_t chatId, QString scope) -> QCoro::Task<void> {
      ChatListController* list = weak ? weak.chatList().controller() : nullptr;
      if (!list) co_return;
      auto clearing = list->clearChatHistory(chatId, scope);
      co_await clearing;
    };
  }
  ports.contactKeys = &services.contactKeys();
  // A picker passed in the options is held as a plain pointer and has to outlive the screen.
  ChatInfoImagePicker* picker = options.picker ? options.picker : &ChatInfoImagePicker::fileDialog();
  // The picker opens over the screen's window, known once the screen is built.
  ports.pickImage = [picker, shown] {
    return picker->pickImage(*shown ? QPointer<QWidget>((*shown)->window()) : QPointer<QWidget>());
  };

  ChatInfoScreenServices screenServices;
  screenServices.apiBase = pages.apiBase();
  QPointer<AuthProvider> auth(&pages.auth());
  // The token is asked for at each use, so a token renewed while the screen is open is picked up.
  screenServices.token = [auth]() -> std::optional<QString> { return auth ? auth->token() : std::nullopt; };
  screenServices.urls = &DesktopUrlOpener::instance();
  screenServices.avatars = &services.avatarCache();
  screenServices.media = services.mediaPictures();
  UnifiedDecryptService* decrypt = &pages.unifiedDecrypt();
  CurrentIdentity* identity = &services.identity();
  // The identity is dereferenced when an attachment is decrypted, so the one in force at that
  // moment is used. Both pointers are plain, and their services must outlive the screen.
  screenServices.gallery.decrypt = [decrypt, identity](QByteArray bytes, Json keys, Json meta, QString mac,
                                                       QString nonce) {
    return decrypt->decryptFileAttachment(*identity, std::move(bytes), std::move(keys), std::move(meta), std::move(mac),
                                          std::move(nonce));
  };
  screenServices.gallery.cache = &services.decryptedMedia();
  screenServices.topInset = options.topInset;
  screenServices.profileSheet = ContactsScreenFactory::profileSheetLoading(pages);
  // A video opens in the full-screen viewer over the window ("fullscreen-media").
  screenServices.openVideo = [weak, shown](Json item, std::optional<QString> token) {
    if (!weak || !*shown) return;
    VideoViewerController::Options video;
    video.url = mapread::textOr(mapread::present(item, "url"));
    video.token = token;
    const QString name = mapread::textOr(mapread::present(item, "name"));
    // An empty name leaves fileName unset, so the viewer can tell a missing name from a given one.
    if (!name.isEmpty()) video.fileName = name;
    video.file = item;
    VideoViewer::present((*shown)->window(), &weak.router(), video, MediaViewServices::videoViewer(weak, false));
  };

  // Image tiles open the full-screen viewer at the tapped picture, without chat callbacks.
  screenServices.presentImages = [weak, shown](ChatInfoGallery::Presentation presentation,
                                               std::function<void()> closed) {
    // The closed callback runs even when no viewer can open, so a caller waiting for the end of
    // the presentation is not left hanging.
    if (!weak || !*shown) {
      if (closed) closed();
      return;
    }
    ImageViewer::Options viewer;
    viewer.items = std::move(presentation.items);
    viewer.initialIndex = presentation.initialIndex;
    ImageViewerServices services = MediaViewServices::imageViewer(weak);
    // The router is read out first because the services are moved in the same call, and C++ does
    // not fix the order in which arguments are evaluated.
    Router* router = services.router;
    ImageViewer* opened = ImageViewer::present((*shown)->window(), router, std::move(viewer), std::move(services));
    if (closed) QObject::connect(opened, &ImageViewer::closed, opened, closed);
  };

  auto* screen = new ChatInfoScreen(std::move(args), std::move(ports), std::move(screenServices), parent);
  *shown = screen;
  // The close function is copied into the connection and may be empty, hence the test. With the
  // screen as context, the connection ends with it.
  QObject::connect(screen, &ChatInfoScreen::backRequested, screen, [close = options.close] {
    if (close) close();
  });
  return screen;
}

QWidget* ChatInfoScreenFactory::pushedPage(const PagePorts& pages, Router& router, const NavigatorEntry& route,
                                           QWidget* parent) {
  QPointer<Router> weakRouter(&router);
  // The key is copied so that the close action does not depend on the route entry, which
  // disappears when the route is removed.
  const QString key = route.key;
  Options options;
  options.close = [weakRouter, key] {
    if (weakRouter) weakRouter->removeRoute(key);
  };
  // The other options keep their defaults: a change refreshes the chat list, the file dialog picks
  // images and the top inset is 0.
  return create(pages, ChatInfoScreenArgs::fromRouteValues(route.extra), std::move(options), parent);
}

}  // namespace tamrix
