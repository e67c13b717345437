#pragma once

#include "features/conversation/widgets/media/video_thumbnail_preview.h"
#include "features/conversation/widgets/video_viewer_controller.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QUrl>

class QWidget;

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class Router;
struct MediaGalleryItem;

namespace platform {
class HostChannel;
}

// What the full-screen image viewer takes from its opener: the media cache's answers and its
// download, which hosts are ours (the token goes to no other), the video views, the host bridge
// and the chat service's send for its actions. Functions, so the viewer makes no server call itself.
struct ImageViewerServices {
  using Progress = std::function<void(int64_t received, std::optional<int64_t> total)>;
  using Headers = QMap<QString, QString>;

  // The media cache's file of a URL at once, or none.
  std::function<std::optional<QString>(const QString& url)> cachedFile;
  // The URL downloaded into the media cache (once however many ask), reporting bytes; the file or
  // none when the download failed.
  std::function<QCoro::Task<std::optional<QString>>(QString url, Headers headers, Progress progress)> download;
  // One of the service's own servers.
  std::function<bool(const QUrl& url)> isOwnServer;
  VideoThumbnailPreview::Services thumbnails;
  // The video viewer over the same window.
  std::function<void(QWidget* window, VideoViewerController::Options options)> openVideo;
  // Where "fullscreen-media" is pushed; none: the viewer is shown without a route.
  Router* router = nullptr;

  // --- Actions ---------------------------------------------------------------------------
  platform::HostChannel* host = nullptr;
  // A plain GET of a URL's bytes with the given headers; throws with its text (a status other
  // than 200 as "HTTP <status>").
  std::function<QCoro::Task<QByteArray>(QString url, Headers headers)> get;
  // The plaintext of an end-to-end encrypted item (its file description and URL); throws.
  std::function<QCoro::Task<QByteArray>(Json fileInfo, QString url, bool video)> decrypt;
  // A chat to send into, none when the user chose none or the list could not be had.
  std::function<QCoro::Task<std::optional<int64_t>>()> pickTargetChat;
  // Sends a file into a chat with a caption (encrypted when the chat allows it); throws.
  std::function<QCoro::Task<void>(int64_t chatId, QString text, QString path, QString fileName, QString mime)> sendFile;
  // A scanned text: the special router first (device link, QR sign-in; true when it took it), then
  // the contact add with its own toasts (false when the text names no contact after all).
  std::function<QCoro::Task<bool>(QString text)> routeSpecialQr;
  std::function<QCoro::Task<bool>(QString text)> addContact;
  // Where copies go; empty: the program's private temporary folder.
  QString tempDir;
  Clock* clock = nullptr;
};

}  // namespace tamrix
