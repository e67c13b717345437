/*
 * Turns a window's service graph into the callbacks and pointers that conversation rows, previews,
 * the video viewer and PDF thumbnails work with. Files to play or open go through `resolver`,
 * which leads each request to `resolveThrough` and the playback service; encrypted pictures take
 * `decryptImageThrough` instead. The callbacks outlive the call that builds them, so they keep the
 * graph and the auth provider in `QPointer`s and look at them when called. The clock, the caches
 * and the position store are handed on as plain pointers and must outlive whoever receives them.
 */
#include "app_shell/screens/media_view_services.h"

#include "app_shell/active_slot_identity.h"
#include "app_shell/page_ports.h"
#include "app_shell/process_services.h"
#include "app_shell/service_graph.h"
#include "core/errors/app_exception.h"
#include "features/conversation/media/encrypted_image_loader.h"
#include "features/conversation/widgets/media/qt_video_circle_player.h"
#include "features/conversation/widgets/media/video_circle_bubble.h"
#include "providers/session/auth_provider.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/media/media_cache_service.h"
#include "services/media/network_image_cache.h"
#include "services/playback/audio_file_source.h"
#include "services/urls/file_url_resolver.h"

#include <QNetworkAccessManager>
#include <QPointer>

namespace tamrix {

namespace {

// The parameters are taken by value because they live on in the coroutine across its suspension.
// Everything needed from the graph is fetched before the `co_await`, and the graph is not touched
// after it. The exception reaches the caller when it awaits the task, not at the call itself.
QCoro::Task<QString> resolveThrough(QPointer<ServiceGraph> graph, ChatVideoPlaybackService::Request request) {
  // The playback service comes with the box store; until then, and once the graph is gone, the
  // file cannot be had.
  ChatVideoPlaybackService* playback = graph ? graph->processServices().videoPlayback() : nullptr;
  if (!playback) throw AppException(QStringLiteral("Не удалось загрузить видео"));
  // Decryptor and key unwrapper are made anew for each request, so both use what `identity()`
  // gives at that moment.
  ChatVideoPlaybackService::Decryptor decrypt = MediaViewServices::decryptor(*graph);
  ChatVideoPlaybackService::KeyUnwrapper unwrap =
      ChatVideoPlaybackService::keyUnwrapperFor(graph->unifiedDecrypt(), graph->processServices().identity());
  auto resolving = playback->resolvePlayableFile(std::move(request), std::move(decrypt), std::move(unwrap));
  QString file = co_await resolving;
  co_return file;
}

// The plain GET of encrypted pictures the media cache cannot give: one per graph, on its thread.
QNetworkAccessManager* encryptedImageNetwork(ServiceGraph& graph) {
  static const char* kName = "encryptedImageNetwork";
  // The object name serves as the key: the first call creates the manager, later ones find it. The
  // search stops at direct children, so a manager of that name deeper in the tree is not picked
  // up. The graph is the parent and deletes it.
  auto* network = graph.findChild<QNetworkAccessManager*>(QLatin1String(kName), Qt::FindDirectChildrenOnly);
  if (!network) {
    network = new QNetworkAccessManager(&graph);
    network->setObjectName(QLatin1String(kName));
  }
  return network;
}

// Fills the loader's ports completely before the `co_await`, since the graph may go while the
// picture loads. The loader then works from its ports alone.
QCoro::Task<QByteArray> decryptImageThrough(QPointer<ServiceGraph> graph, Message message, QString url, Json info) {
  if (!graph) throw AppException(QStringLiteral("Нет активной сессии"));
  EncryptedImageLoader::Ports ports;
  ProcessServices& process = graph->processServices();
  ports.media = process.mediaCache();
  ports.decrypted = &process.decryptedMedia();
  ports.network = encryptedImageNetwork(*graph);
  QPointer<AuthProvider> auth(&graph->auth());
  // The loader may ask for the token after a suspension; if the provider has gone by then, the
  // answer is no token.
  ports.token = [auth]() -> std::optional<QString> { return auth ? auth->token() : std::nullopt; };
  ports.unwrapKey = ChatVideoPlaybackService::keyUnwrapperFor(graph->unifiedDecrypt(), process.identity());
  ports.repairKeys = PagePorts(*graph).repairFileKeys();
  auto loading = EncryptedImageLoader::load(std::move(ports), std::move(message), std::move(url), std::move(info));
  QByteArray bytes = co_await std::move(loading);
  co_return bytes;
}

}  // namespace

// `identity()` is read once, when this is called. `resolveThrough` calls it for each request,
// while `imageViewer` keeps one decryptor for the life of its picture loader.
ChatVideoPlaybackService::Decryptor MediaViewServices::decryptor(ServiceGraph& graph) {
  return ChatVideoPlaybackService::decryptorFor(graph.unifiedDecrypt(), graph.processServices().identity());
}

ConversationMediaContent::Resolve MediaViewServices::resolver(ServiceGraph& graph) {
  QPointer<ServiceGraph> weak(&graph);
  return [weak](ChatVideoPlaybackService::Request request) { return resolveThrough(weak, std::move(request)); };
}

namespace {

// A circle's playable file: the local copy the row trusts, else the playback service's.
QCoro::Task<QString> resolveCircle(ConversationMediaContent::Resolve resolve, VideoCircleInputs inputs) {
  // `source` has two meanings: with `trustedLocal` it is a path on disk, returned without asking
  // the playback service, so it works even after the graph is gone. Otherwise it is the URL for
  // the request.
  if (inputs.trustedLocal) {
    const QString local = inputs.source;
    co_return local;
  }
  ChatVideoPlaybackService::Request request;
  request.token = inputs.token;
  // Info that is not a JSON object, such as null, leaves `request.file` unset, and an empty name
  // leaves `request.fileName` unset, so absent values are not passed on as real ones.
  if (inputs.fileInfo.is_object()) request.file = inputs.fileInfo;
  if (!inputs.fileName.isEmpty()) request.fileName = inputs.fileName;
  request.url = inputs.source;
  auto resolving = resolve(std::move(request));
  const QString file = co_await std::move(resolving);
  co_return file;
}

}  // namespace

ConversationMediaContent::Services MediaViewServices::conversationMedia(ServiceGraph& graph, double devicePixelRatio) {
  ConversationMediaContent::Services services;
  ProcessServices& process = graph.processServices();
  services.clock = &process.clock();
  services.media = process.mediaCache();
  services.positions = &process.videoPositions();
  services.resolve = resolver(graph);
  QPointer<AuthProvider> auth(&graph.auth());
  services.token = [auth]() -> std::optional<QString> {
    // An empty token counts as none: a provider holding "" gives `nullopt`, the same as a
    // signed-out or vanished one.
    if (!auth || !auth->token() || auth->token()->isEmpty()) return std::nullopt;
    return auth->token();
  };
  services.devicePixelRatio = devicePixelRatio;
  services.network = process.networkImages();
  services.stats = &process.imageLoadStats();
  QPointer<ServiceGraph> weak(&graph);
  services.decryptImage = [weak](Message message, QString url, Json info) {
    return decryptImageThrough(weak, std::move(message), std::move(url), std::move(info));
  };
  // Circle rows play in place of their still.
  Clock* clock = &process.clock();
  // A copy, because the row factory below lives longer than this local `services`.
  const ConversationMediaContent::Resolve resolve = services.resolve;
  services.views.videoCircle = [resolve, clock](const VideoCircleInputs& inputs) -> std::unique_ptr<RowMediaView> {
    // `inputs` is a reference valid only during the factory call, so the resolver keeps its own
    // copy for when the bubble asks for its file.
    VideoCircleBubble::Resolver resolver = [resolve, inputs] { return resolveCircle(resolve, inputs); };
    VideoCircleBubble::PlayerFactory players = [clock]() -> std::unique_ptr<VideoCirclePlayer> {
      return std::make_unique<QtVideoCirclePlayer>(*clock);
    };
    return std::make_unique<VideoCircleBubble>(inputs, std::move(resolver), std::move(players), *clock);
  };
  return services;
}

PreviewMediaContent::Services MediaViewServices::previewMedia(ServiceGraph& graph) {
  PreviewMediaContent::Services services;
  ProcessServices& process = graph.processServices();
  services.clock = &process.clock();
  services.resolveUrl = [](const QString& url) { return FileUrlResolver().resolveRelative(url); };
  QPointer<AuthProvider> auth(&graph.auth());
  services.token = [auth]() -> std::optional<QString> {
    if (!auth || !auth->token() || auth->token()->isEmpty()) return std::nullopt;
    return auth->token();
  };
  MediaCacheService* media = process.mediaCache();
  // Without a media cache no URL counts as the service's own.
  services.isOwnUrl = [media](const QUrl& url) { return media && media->isOwnUrl(url); };
  // Has to come after `token` and `isOwnUrl` are set: the source is given those two functions, and
  // earlier they would still be empty.
  services.audio = std::make_shared<AudioFileSource>(media, services.token, services.isOwnUrl);
  services.session = &process.mediaSession();
  return services;
}

VideoViewer::Services MediaViewServices::videoViewer(ServiceGraph& graph, bool ownMessage) {
  VideoViewer::Services services;
  ConversationMediaContent::Resolve resolve = resolver(graph);
  // Spreads the viewer's options over a new request at each call. `ownMessage` is fixed when the
  // services are built, so they belong to one message and should not be reused for another
  // sender's.
  services.resolve = [resolve, ownMessage](VideoViewerController::Options options,
                                           std::function<void(const ChatVideoPlaybackStatus&)> onStatus) {
    ChatVideoPlaybackService::Request request;
    request.token = options.token;
    request.file = options.file;
    request.fileName = options.fileName;
    request.url = options.url;
    request.ownMessage = ownMessage;
    request.onStatus = std::move(onStatus);
    return resolve(std::move(request));
  };
  ProcessServices& process = graph.processServices();
  services.positions = &process.videoPositions();
  services.clock = &process.clock();
  services.host = &process.hostChannel();
  return services;
}

VideoViewer::Services MediaViewServices::videoViewer(const PagePorts& pages, bool ownMessage) {
  // `pages` must still have its graph here; the check for a vanished one is made later, inside the
  // functions returned.
  return videoViewer(*pages._graph, ownMessage);
}

ImageViewerServices MediaViewServices::imageViewer(const PagePorts& pages) { return imageViewer(*pages._graph); }

PdfMessageThumbnail::Resolver MediaViewServices::pdfResolver(ServiceGraph& graph, bool ownMessage) {
  ConversationMediaContent::Resolve resolve = resolver(graph);
  // The thumbnail passes its arguments by position, with the token before the file name; swapping
  // these two optional strings would still compile.
  return [resolve, ownMessage](QString source, std::optional<Json> fileInfo, std::optional<QString> authToken,
                               std::optional<QString> fileName) {
    ChatVideoPlaybackService::Request request;
    request.token = std::move(authToken);
    request.file = std::move(fileInfo);
    request.fileName = std::move(fileName);
    request.url = std::move(source);
    request.ownMessage = ownMessage;
    return resolve(std::move(request));
  };
}

void MediaViewServices::installDefaults(ServiceGraph& graph) {
  // The default is static and can outlive this graph. The resolver holds the graph weakly, so a
  // thumbnail that asks later gets an exception instead of reaching a deleted object.
  PdfMessageThumbnail::setDefaultResolver(pdfResolver(graph));
}

}  // namespace tamrix
