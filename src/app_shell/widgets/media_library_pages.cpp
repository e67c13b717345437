/*
 * Connects the media library screen to the media cache, the dialogs, the image viewer and the jump
 * into a chat. The cache coroutines check a guarded pointer first and answer with an empty result
 * once the cache is gone. The callbacks need the screen's window while the screen needs the
 * callbacks, so they share a slot that is filled right after the screen is built. The sheet's
 * services are set up completely before openItem copies them.
 */
#include "app_shell/widgets/media_library_pages.h"

#include "app_shell/process_services.h"
#include "app_shell/screens/media_view_services.h"
#include "app_shell/service_graph.h"
#include "features/conversation/screens/runnable_file_question.h"
#include "features/media_viewer/screens/image_viewer.h"
#include "features/media_viewer/screens/media_library_screen.h"
#include "navigation/navigation_intent_layer.h"
#include "services/media/media_cache_service.h"
#include "services/media/media_saver_service.h"
#include "widgets/glass/surfaces/confirm_dialog.h"

#include <QPointer>

namespace tamrix {

namespace {

using Grouped = MediaLibraryScreen::Grouped;
using Stats = MediaLibraryScreen::Stats;

// The guard is read once, before the wait; after it the coroutine touches the result alone, so the
// cache may go away meanwhile. The three coroutines below follow the same pattern.
QCoro::Task<Grouped> itemsOf(QPointer<MediaCacheService> media) {
  if (!media) co_return Grouped{};
  auto listing = media->getItemsGroupedByType();
  Grouped grouped = co_await std::move(listing);
  co_return grouped;
}

QCoro::Task<Stats> statsOf(QPointer<MediaCacheService> media) {
  if (!media) co_return Stats{};
  auto counting = media->getCacheStats();
  Stats stats = co_await std::move(counting);
  co_return stats;
}

// Returns the number the cache reports as cleared; 0 also stands for a missing cache.
QCoro::Task<int> clearOf(QPointer<MediaCacheService> media, MediaType type) {
  if (!media) co_return 0;
  auto clearing = media->clearByType(type);
  const int cleared = co_await std::move(clearing);
  co_return cleared;
}

QCoro::Task<bool> deleteOf(QPointer<MediaCacheService> media, QString key) {
  if (!media) co_return false;
  auto deleting = media->deleteItem(std::move(key));
  const bool deleted = co_await std::move(deleting);
  co_return deleted;
}

QCoro::Task<bool> ask(QPointer<QWidget> over, ConfirmDialog::Options options) {
  if (!over) co_return false;
  auto asking = ConfirmDialog::show(over->window(), std::move(options));
  const std::optional<bool> answer = co_await std::move(asking);
  // Closing the dialog without an answer counts as no, for deletions and runnable files alike.
  co_return answer.value_or(false);
}

// nullopt when the screen is gone, so the caller cannot tell that from a sheet that gave no
// result.
QCoro::Task<std::optional<QString>> openSheet(QPointer<QWidget> over, CachedMediaItem item,
                                              MediaItemActionsSheet::Services services) {
  if (!over) co_return std::nullopt;
  auto showing = MediaItemActionsSheet::openOver(over->window(), std::move(item), std::move(services));
  std::optional<QString> result = co_await std::move(showing);
  co_return result;
}

}  // namespace

QWidget* MediaLibraryPages::create(ServiceGraph& graph, std::function<NavigationContext()> navigation, bool embedded,
                                   std::function<void()> back, QWidget* parent) {
  ProcessServices& process = graph.processServices();
  QPointer<MediaCacheService> media(process.mediaCache());
  MediaLibraryScreen::Services services;
  services.items = [media] { return itemsOf(media); };
  services.stats = [media] { return statsOf(media); };
  services.clearByType = [media](MediaType type) { return clearOf(media, type); };
  // Raw pointers, unlike the guarded callbacks around them: both services have to outlive the
  // screen's thumbnails. The first is null when there is no cache.
  services.thumbnails = {media.data(), &process.videoPositions()};
  services.back = std::move(back);
  // The dialogs open over the screen, known once it is built.
  auto over = std::make_shared<QPointer<QWidget>>();
  services.confirm = [over](QString title, QString message) {
    ConfirmDialog::Options options;
    options.title = std::move(title);
    options.message = std::move(message);
    // The button label is fixed here, so this port suits questions about deleting and no others.
    options.confirmLabel = QStringLiteral("Удалить");
    return ask(*over, std::move(options));
  };
  MediaItemActionsSheet::Services sheet;
  sheet.host = &process.hostChannel();
  sheet.openFile = [](QString path) { return MediaSaverService::openFile(std::move(path)); };
  sheet.confirmRunnable = [over](QString fileName) { return ask(*over, RunnableFileQuestion::options(fileName)); };
  sheet.confirmDelete = [over] {
    ConfirmDialog::Options options;
    options.title = QStringLiteral("Удалить файл?");
    options.message =
        QStringLiteral("Файл будет удалён из кэша. Его можно будет загрузить заново при открытии в чате.");
    return ask(*over, std::move(options));
  };
  sheet.deleteItem = [media](QString key) { return deleteOf(media, std::move(key)); };
  sheet.navigateToChat = [navigation](int64_t chatId, QString messageId) {
    if (!navigation) return;
    ChatOpenRequest request;
    request.chatId = chatId;
    // An empty id leaves scrollTo unset, and the chat is opened without a message to go to.
    if (!messageId.isEmpty()) request.scrollTo = messageId;
    NavigationIntentLayer::navigateToChat(navigation(), request);
  };
  QPointer<ServiceGraph> weak(&graph);
  sheet.presentImage = [weak, over](const CachedMediaItem& item) {
    if (!weak || !*over) return;
    MediaGalleryItem picture;
    picture.url = item.localPath;
    bool numeric = false;
    // Message ids are text and may not be numbers. "42" sets numeric and gives the picture id 42;
    // "a1b2" or a missing id leaves numeric false, and the picture keeps its messageId unset.
    const qint64 id = item.messageId ? item.messageId->toLongLong(&numeric) : 0;
    if (numeric) picture.messageId = id;
    picture.chatId = item.chatId.value_or(0);
    picture.heroTag = QStringLiteral("media_") + item.key;
    picture.fileName = item.fileName;
    ImageViewer::Options options;
    options.items = {picture};
    // Has to equal the picture's own tag above: an item with the key "k1" gets "media_k1" in both
    // places.
    options.heroTag = QStringLiteral("media_") + item.key;
    ImageViewerServices viewer = MediaViewServices::imageViewer(*weak);
    // Read before the call, since viewer is moved in the same argument list and the order of
    // evaluation there is not fixed.
    Router* router = viewer.router;
    ImageViewer::present((*over)->window(), router, std::move(options), std::move(viewer));
  };
  // `sheet` is copied here, so a service set on it after this line would not reach the sheets that
  // are opened.
  services.openItem = [over, sheet](CachedMediaItem item) { return openSheet(*over, std::move(item), sheet); };
  auto* screen = new MediaLibraryScreen(std::move(services), embedded, parent);
  *over = screen;
  return screen;
}

}  // namespace tamrix
