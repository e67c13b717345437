#pragma once

#include "features/conversation/widgets/media/conversation_media_content.h"
#include "features/conversation/widgets/pdf_message_thumbnail.h"
#include "features/conversation/widgets/previews/preview_media_content.h"
#include "features/conversation/widgets/video_viewer.h"
#include "features/media_viewer/screens/image_viewer_services.h"
#include "services/playback/chat_video_playback_service.h"

#include <QPointer>

namespace tamrix {

class MediaCacheService;
class PagePorts;
class QRContactService;
class ServiceGraph;

// What the media views take from a window's service graph: the playback service with the
// signed-in account's decryption (`UnifiedDecryptService` over the active identity), the session
// token, the media cache and the remembered positions. The functions hold the graph weakly: once
// it is gone they fail as an unreachable file does.
class MediaViewServices {
public:
  static ChatVideoPlaybackService::Decryptor decryptor(ServiceGraph& graph);
  // Resolves an attachment through the process services' playback service (read at each call: it
  // comes with the box store) with the graph's decryption.
  static ConversationMediaContent::Resolve resolver(ServiceGraph& graph);
  static ConversationMediaContent::Services conversationMedia(ServiceGraph& graph, double devicePixelRatio = 0);
  // The text, table and audio previews' clock, the signed-in token, the service's own servers,
  // the media cache and the media session.
  static PreviewMediaContent::Services previewMedia(ServiceGraph& graph);
  // The viewer's services; the local paths of the message are read only for the user's own.
  static VideoViewer::Services videoViewer(ServiceGraph& graph, bool ownMessage);
  // The image viewer's services: the media cache, our own servers, the plain GET, decryption of
  // encrypted items (pictures by the album loader, videos by the playback service), the chat
  // service's send, the QR routing and, when given, the contact add of the book `contacts` gives
  // (none once its owner is gone).
  static ImageViewerServices imageViewer(ServiceGraph& graph, std::function<QRContactService*()> contacts = {});
  // The same viewers over the window's pages, for the screens that hold those and not the graph.
  static VideoViewer::Services videoViewer(const PagePorts& pages, bool ownMessage);
  static ImageViewerServices imageViewer(const PagePorts& pages);
  // A URL downloaded into the media cache with `headers`; the file, none when it failed.
  static QCoro::Task<std::optional<QString>> downloadToCache(QPointer<MediaCacheService> media, QString url,
                                                             QMap<QString, QString> headers);
  static PdfMessageThumbnail::Resolver pdfResolver(ServiceGraph& graph, bool ownMessage = false);
  // The default resolver of every `PdfMessageThumbnail` without one of its own.
  static void installDefaults(ServiceGraph& graph);
};

}  // namespace tamrix
