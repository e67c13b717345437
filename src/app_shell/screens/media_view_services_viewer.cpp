// The image viewer's services out of a window's service graph.
#include "app_shell/process_services.h"
#include "app_shell/screens/media_view_services.h"
#include "app_shell/service_graph.h"
#include "app_shell/service_registry.h"
#include "core/errors/app_exception.h"
#include "features/chat/chat_service.h"
#include "features/conversation/widgets/video_viewer.h"
#include "navigation/qr_scan_router.h"
#include "providers/session/auth_provider.h"
#include "router/app_router.h"
#include "router/router.h"
#include "services/account/device_link_qr_reader.h"
#include "services/account/qr_login_handler.h"
#include "services/contacts/qr_contact_service.h"
#include "services/media/media_cache_service.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace tamrix {

namespace {

// Works like `encryptedImageNetwork`, with a name of its own: both managers are direct children of
// the same graph, and an equal name would make one function return the other's.
QNetworkAccessManager* viewerNetwork(ServiceGraph& graph) {
  static const char* kName = "imageViewerNetwork";
  auto* network = graph.findChild<QNetworkAccessManager*>(QLatin1String(kName), Qt::FindDirectChildrenOnly);
  if (!network) {
    network = new QNetworkAccessManager(&graph);
    network->setObjectName(QLatin1String(kName));
  }
  return network;
}

// Gives the body for status 200 and throws for everything else, including other success codes such
// as 204.
QCoro::Task<QByteArray> plainGet(QPointer<QNetworkAccessManager> network, QString url,
                                 ImageViewerServices::Headers headers) {
  if (!network) throw AppException(QStringLiteral("Нет соединения"));
  QNetworkRequest request{QUrl(url)};
  for (auto it = headers.cbegin(); it != headers.cend(); ++it)
    request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
  // Redirects are followed unless they lead from https to http. The status checked below is
  // therefore that of the last response.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = network->get(request);
  co_await reply;
  // Deletion waits for the event loop, so the status and body can still be read below. Asking for
  // it before the status check frees the reply on the throwing path too.
  reply->deleteLater();
  // A failed connection does not throw at the `co_await`. It leaves no status attribute, `toInt`
  // makes that 0, and the caller gets "HTTP 0".
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status != 200) throw AppException(QStringLiteral("HTTP %1").arg(status));
  QByteArray body = reply->readAll();
  co_return body;
}

// Unlike `plainGet`, reports a failed download as `nullopt`, and a cache that is already gone
// gives the same answer.
QCoro::Task<std::optional<QString>> downloadInto(QPointer<MediaCacheService> media, QString url,
                                                 ImageViewerServices::Headers headers,
                                                 ImageViewerServices::Progress progress) {
  if (!media) co_return std::nullopt;
  MediaCacheService::Headers sent;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) sent.insert(it.key(), it.value());
  auto downloading = media->downloadAndCacheWithProgress(url, QString(), sent, std::move(progress));
  const std::optional<QFileInfo> file = co_await std::move(downloading);
  if (!file) co_return std::nullopt;
  const QString path = file->absoluteFilePath();
  co_return path;
}

// Gives bytes for both kinds of item. A picture comes from the loader directly; a video is first
// resolved to a file on disk, which is then read whole into memory, so a large video costs its
// full size.
QCoro::Task<QByteArray> decryptItem(ConversationMediaContent::Resolve resolveVideo,
                                    ConversationMediaGallery::EncryptedImageLoader loadImage, Json info, QString url,
                                    bool video) {
  if (!video) {
    auto loading = loadImage(std::move(info), std::move(url));
    QByteArray bytes = co_await std::move(loading);
    co_return bytes;
  }
  ChatVideoPlaybackService::Request request;
  request.file = info;
  request.url = url;
  auto resolving = resolveVideo(std::move(request));
  const QString path = co_await std::move(resolving);
  QFile file(path);
  // Resolving gave a path, but the file may be missing or locked by now; that ends as a failed
  // load, not as empty bytes.
  if (!file.open(QIODevice::ReadOnly)) throw AppException(QStringLiteral("Не удалось загрузить видео"));
  QByteArray bytes = file.readAll();
  co_return bytes;
}

// The graph is needed only to start the send and is not touched after the `co_await`. An exception
// from the chat service passes through to whoever awaits this task.
QCoro::Task<void> sendThrough(QPointer<ServiceGraph> graph, int64_t chatId, QString text, QString path,
                              QString fileName, QString mime) {
  if (!graph) throw AppException(QStringLiteral("Нет активной сессии"));
  auto sending = graph->chat().sendFileMessageWithEncryption(chatId, std::move(text), std::move(path),
                                                             std::move(fileName), std::move(mime));
  co_await std::move(sending);
}

QCoro::Task<bool> routeQr(QPointer<ServiceGraph> graph, QString text) {
  // False means the code was not handled here, so a vanished graph looks the same as text that is
  // no special code.
  if (!graph) co_return false;
  QrScanContext context;
  // No widget is known here, so the life of the graph stands for the screen still being shown.
  context.isShown = [graph] { return !graph.isNull(); };
  context.push = [graph](const QString& location, const Json& extra) {
    // Routing is asynchronous and the graph can go between the check at the top and this push, so
    // it is checked again.
    if (!graph) throw AppException(QStringLiteral("Нет активной сессии"));
    graph->appRouter().router().push(location, extra);
  };
  // Link codes are read and sign-in codes approved by the window's own services.
  if (ServiceRegistry* registry = graph->registry()) {
    context.deviceLink = registry->read<DeviceLinkQrReader>();
    context.qrLogin = registry->read<QrLoginHandler>();
  }
  auto routing = QrScanRouter::tryHandleSpecialQr(std::move(context), std::move(text));
  const bool handled = co_await std::move(routing);
  co_return handled;
}

// True says the text was a contact code and the add was attempted, not that it succeeded; the
// outcome is told by the snack bar. False covers no contact book, a vanished graph and text that
// does not parse.
QCoro::Task<bool> addContactThrough(std::function<QRContactService*()> book, QPointer<ServiceGraph> graph, Clock* clock,
                                    QString text) {
  // The book is asked for at each call because its owner may have gone since the viewer's services
  // were built.
  QRContactService* contacts = book ? book() : nullptr;
  if (!contacts || !graph) co_return false;
  std::optional<QRParsedData> parsed = QRContactService::parseQRCode(text);
  if (!parsed) co_return false;
  auto adding = contacts->addContactFromQR(std::move(*parsed), QrContactSource::image);
  const QRContactResult result = co_await std::move(adding);
  // The add has already run, so the answer stays true; only the snack bar, which needs the graph,
  // is dropped.
  if (!graph) co_return true;
  QRContactService::showResultSnackBar(graph, result, clock ? *clock : Clock::system());
  co_return true;
}

}  // namespace

QCoro::Task<std::optional<QString>> MediaViewServices::downloadToCache(QPointer<MediaCacheService> media, QString url,
                                                                       QMap<QString, QString> headers) {
  if (!media) co_return std::nullopt;
  std::optional<MediaCacheService::Headers> sent;
  // Empty headers are passed as `nullopt`, not as an empty map. `downloadInto` differs: it hands
  // over its map even when empty.
  if (!headers.isEmpty()) sent = headers;
  auto downloading = media->downloadAndCache(std::move(url), std::nullopt, std::move(sent));
  const std::optional<QFileInfo> file = co_await std::move(downloading);
  if (!file) co_return std::nullopt;
  const QString path = file->absoluteFilePath();
  co_return path;
}

// Builds the viewer's callbacks from the coroutines above. Each closure captures copies or weak
// pointers, never the `graph` reference, which is only good for this call. The clock, host
// channel, router and thumbnail pointers are plain, so their owners must outlive the viewer.
ImageViewerServices MediaViewServices::imageViewer(ServiceGraph& graph, std::function<QRContactService*()> contacts) {
  ImageViewerServices services;
  ProcessServices& process = graph.processServices();
  QPointer<MediaCacheService> media(process.mediaCache());
  services.cachedFile = [media](const QString& url) -> std::optional<QString> {
    if (!media) return std::nullopt;
    const std::optional<QFileInfo> file = media->getCachedFileSync(url);
    if (!file) return std::nullopt;
    return file->absoluteFilePath();
  };
  services.download = [media](QString url, ImageViewerServices::Headers headers,
                              ImageViewerServices::Progress progress) {
    return downloadInto(media, std::move(url), std::move(headers), std::move(progress));
  };
  services.isOwnServer = [media](const QUrl& url) { return media && media->isOwnUrl(url); };
  services.thumbnails = {media.data(), &process.videoPositions()};
  QPointer<ServiceGraph> weak(&graph);
  services.openVideo = [weak](QWidget* window, VideoViewerController::Options options) {
    // A click after the graph is gone does nothing, where the send and QR push callbacks throw.
    if (!weak) return;
    VideoViewer::present(window, &weak->appRouter().router(), std::move(options),
                         MediaViewServices::videoViewer(*weak, false));
  };
  services.host = &process.hostChannel();
  // The manager is created now and owned by the graph. The weak pointer lets `plainGet` notice
  // when it has been deleted and throw.
  QPointer<QNetworkAccessManager> network(viewerNetwork(graph));
  services.get = [network](QString url, ImageViewerServices::Headers headers) {
    return plainGet(network, std::move(url), std::move(headers));
  };
  ConversationMediaContent::Resolve resolveVideo = resolver(graph);
  QPointer<AuthProvider> auth(&graph.auth());
  // Pictures and videos differ in when decryption is bound: this loader keeps the decryptor made
  // here, while `resolveVideo` makes a new one for each request.
  ConversationMediaGallery::EncryptedImageLoader loadImage = ConversationMediaGallery::encryptedImageLoader(
      {media.data(), &process.decryptedMedia(),
       [auth]() -> std::optional<QString> { return auth ? auth->token() : std::nullopt; }, decryptor(graph)});
  services.decrypt = [resolveVideo, loadImage](Json info, QString url, bool video) {
    return decryptItem(resolveVideo, loadImage, std::move(info), std::move(url), video);
  };
  services.sendFile = [weak](int64_t chatId, QString text, QString path, QString fileName, QString mime) {
    return sendThrough(weak, chatId, std::move(text), std::move(path), std::move(fileName), std::move(mime));
  };
  services.routeSpecialQr = [weak](QString text) { return routeQr(weak, std::move(text)); };
  // With no `contacts` the callback stays empty instead of always answering false, so the viewer
  // can test whether adding is possible at all.
  if (contacts) {
    Clock* clock = &process.clock();
    services.addContact = [contacts, weak, clock](QString text) {
      return addContactThrough(contacts, weak, clock, std::move(text));
    };
  }
  services.clock = &process.clock();
  services.router = &graph.appRouter().router();
  return services;
}

}  // namespace tamrix
