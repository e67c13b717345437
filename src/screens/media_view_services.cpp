/*
 * Connects the media widgets to one service graph by filling their service structures with
 * pointers and callbacks. Videos, the viewer and PDF thumbnails share one path: each builds a
 * playback request, passes it to the function from resolver, and gets back the path of a file
 * through resolveThrough. That path holds the graph weakly, so a widget may outlive it and then
 * gets an error instead of a file. Other services, such as the clock and the caches, are handed
 * over as plain pointers.
 */
#include "screens/media_view_services.h"

#include "services/api/file_url_resolver.h"
#include "services/media/media_cache_service.h"

#include "app_shell/active_slot_identity.h"
#include "app_shell/process_services.h"
#include "app_shell/service_graph.h"
#include "core/errors/app_exception.h"
#include "providers/auth_provider.h"

#include <QPointer>

namespace tamrix {

namespace {

// A free coroutine taking its arguments by value, so they live in the coroutine frame. The closure
// that started it may be destroyed while the file is still being resolved.
QCoro::Task<QString> resolveThrough(QPointer<ServiceGraph> graph, ChatVideoPlaybackService::Request request) {
  // Thrown inside a coroutine, this is stored in the returned task and surfaces where the caller
  // awaits it.
  if (!graph) throw AppException(QStringLiteral("Не удалось загрузить видео"));
  // Everything needed from the graph is taken before the suspension; the graph is not touched
  // after it.
  ChatVideoPlaybackService::Decryptor decrypt = MediaViewServices::decryptor(*graph);
  ChatVideoPlaybackService::KeyUnwrapper unwrap =
      ChatVideoPlaybackService::keyUnwrapperFor(graph->unifiedDecrypt(), graph->processServices().identity());
  auto resolving = ChatVideoPlaybackService::instance().resolvePlayableFile(std::move(request), std::move(decrypt),
                                                                            std::move(unwrap));
  QString file = co_await resolving;
  co_return file;
}

}  // namespace

ChatVideoPlaybackService::Decryptor MediaViewServices::decryptor(ServiceGraph& graph) {
  return ChatVideoPlaybackService::decryptorFor(graph.unifiedDecrypt(), graph.processServices().identity());
}

ConversationMediaContent::Resolve MediaViewServices::resolver(ServiceGraph& graph) {
  QPointer<ServiceGraph> weak(&graph);
  return [weak](ChatVideoPlaybackService::Request request) { return resolveThrough(weak, std::move(request)); };
}

ConversationMediaContent::Services MediaViewServices::conversationMedia(ServiceGraph& graph, double devicePixelRatio) {
  ConversationMediaContent::Services services;
  ProcessServices& process = graph.processServices();
  services.clock = &process.clock();
  services.media = process.mediaCache();
  services.positions = process.videoPositions();
  services.resolve = resolver(graph);
  QPointer<AuthProvider> auth(&graph.auth());
  // Asked anew on each call, so a changed token is picked up without rebuilding the services. A
  // missing provider, a missing token and an empty token all come out as no token.
  services.token = [auth]() -> std::optional<QString> {
    if (!auth || !auth->token() || auth->token()->isEmpty()) return std::nullopt;
    return auth->token();
  };
  services.devicePixelRatio = devicePixelRatio;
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
  // Without a media cache no address counts as the app's own.
  services.isOwnUrl = [media](const QUrl& url) { return media && media->isOwnUrl(url); };
  services.media = media;
  services.session = &process.mediaSession();
  return services;
}

VideoViewer::Services MediaViewServices::videoViewer(ServiceGraph& graph, bool ownMessage) {
  VideoViewer::Services services;
  ConversationMediaContent::Resolve resolve = resolver(graph);
  // Whose message it is gets fixed when the services are built, while the rest of the request
  // comes from the options of each opening. The status callback is moved along with the request.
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
  services.positions = process.videoPositions();
  services.clock = &process.clock();
  services.host = &process.hostChannel();
  return services;
}

// Adapts the thumbnail's four loose arguments to a playback request, so PDFs go through the same
// decryptor and key unwrapper as videos.
PdfMessageThumbnail::Resolver MediaViewServices::pdfResolver(ServiceGraph& graph, bool ownMessage) {
  ConversationMediaContent::Resolve resolve = resolver(graph);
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

// The default resolver is shared by thumbnails beyond any one screen, yet it does not keep the
// graph alive: after the graph is gone its tasks end in the load error.
void MediaViewServices::installDefaults(ServiceGraph& graph) {
  PdfMessageThumbnail::setDefaultResolver(pdfResolver(graph));
}

}  // namespace tamrix
