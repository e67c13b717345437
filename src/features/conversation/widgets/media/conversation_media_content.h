#pragma once

#include "core/json.h"
#include "features/conversation/media/decrypted_image_files.h"
#include "features/conversation/widgets/bubbles/message_media_content.h"
#include "features/conversation/widgets/media/file_row_view.h"
#include "features/conversation/widgets/media/media_views.h"
#include "features/conversation/widgets/video_viewer_controller.h"
#include "services/playback/chat_video_playback_service.h"

#include <QHash>
#include <QMap>

#include <functional>
#include <memory>

namespace tamrix {

class Clock;
class ImageLoadStats;
class InlineVideoBubble;
class EncryptedImageRowPreview;
class LocalImageRowPreview;
class MediaCacheService;
class NetworkImageCache;
class NetworkImageRowPreview;
class PdfRowThumbnail;
class VideoPlaybackPositionStore;
class VideoThumbnailPreview;
struct ImageMessageView;

// The media of an open conversation's painted rows: a video message (or a file message holding
// a video, as encrypted videos come) plays inline (its still frame,
// from the thumbnail preview, until the player is ready, unless the video is encrypted), and a PDF
// file shows its first page as the document's leading picture (56 × 56, covering). One set of
// views a message, made when its row is first laid out; the list reports the visible fractions
// and hands taps over.
class ConversationMediaContent : public MessageMediaContent {
  Q_OBJECT
public:
  // Makes an attachment a local file (`ChatVideoPlaybackService::resolvePlayableFile` with the
  // signed-in account's decryption); throws when it cannot.
  using Resolve = std::function<QCoro::Task<QString>(ChatVideoPlaybackService::Request request)>;

  struct Services {
    Clock* clock = nullptr;
    MediaCacheService* media = nullptr;
    VideoPlaybackPositionStore* positions = nullptr;
    Resolve resolve;
    std::function<std::optional<QString>()> token;
    // The screen's pixel density for the PDF pages (0: not known, 2 is used).
    double devicePixelRatio = 0;
    // Whether a local file lies inside the program's own folders: only there may a picture of
    // someone else's message come from this computer. None trusts no such file.
    std::function<bool(const QString& path)> insideOwnFolders;
    // The theme the image placeholders are painted in (dark when none).
    std::function<bool()> dark;
    // Where a picture the media cache does not hold is downloaded to (none: such pictures fail).
    NetworkImageCache* network = nullptr;
    // Where the pictures' lookups are counted (required).
    ImageLoadStats* stats = nullptr;
    // The decrypted bytes of an encrypted picture of a message (none: its tile fails).
    std::function<QCoro::Task<QByteArray>(Message message, QString url, Json fileInfo)> decryptImage;
    // The appearance's corner factor (0..1) the media radii follow; 0.5 when none.
    std::function<double()> cornerFactor;
    // Other modules' players and viewers; an empty slot keeps the still or placeholder.
    MediaViews views;
    // Where decrypted pictures go for the viewer (none: a set of this content's own).
    DecryptedImageFiles* decryptedFiles = nullptr;
  };

  static constexpr double kPdfSide = 56;
  static constexpr double kPreviewGap = 6;
  static constexpr double kVideoRadius = 16;

  // Throws when `services.stats` is missing.
  explicit ConversationMediaContent(Services services, QObject* parent = nullptr);
  ~ConversationMediaContent() override;

  std::optional<MessageMediaBox> boxFor(const MessageBubbleRow& row) override;
  int layoutRevision(const QString& stableId) const override;
  void paint(QPainter& painter, const MessageBubbleRow& row, const MessageBubbleGeometry& geometry) override;
  void setVisibleFractions(const QHash<QString, double>& fractions) override;
  bool tap(const QString& stableId, const QPointF& point) override;
  bool doubleTap(const QString& stableId, const QPointF& point) override;
  // A video circle takes the long press anywhere in its box: it opens the video viewer.
  bool takesLongPress(const QString& stableId, const QPointF& point) const override;
  void longPress(const QString& stableId, const QPointF& point) override;
  // A network or decrypted picture once the row has decoded it; a file row's enlarged preview.
  QImage heldPicture(const QString& stableId) const override;
  // A file row's controls (`FileRowView::controls`), below the preview above it.
  std::vector<Control> controls(const QString& stableId) const override;
  void activate(const QString& stableId, int index) override;

  // A file message whose name ends in ".pdf" or whose type says "application/pdf".
  static bool isPdf(const Json& fileInfo);
  // A file whose type says "video/..." or whose name or address has a video extension: an
  // end-to-end encrypted video comes as a file message.
  static bool isVideoFile(const Json& fileInfo);
  // The attachment's address: "url", else "download_url", else "public_url".
  static QString sourceUrl(const Json& fileInfo);
  // The video's frame by the adaptive media size rule: `maxWidth` kept within 220 .. 320, at most
  // 280 high, the file's own proportions (16 : 9 without them).
  static QSizeF videoBox(const Json& fileInfo, double maxWidth);

  InlineVideoBubble* inlineVideo(const QString& stableId) const;
  VideoThumbnailPreview* videoPreview(const QString& stableId) const;
  // A video's own still picture (its thumbnail or preview URL), when that is what stands for it.
  NetworkImageRowPreview* videoStill(const QString& stableId) const;
  PdfRowThumbnail* pdfThumbnail(const QString& stableId) const;
  LocalImageRowPreview* localImage(const QString& stableId) const;
  // A video circle's player, when the voice module gave one.
  RowMediaView* circleView(const QString& stableId) const;
  bool isVideoCircle(const QString& stableId) const;
  // A file message's row (not a video, a PDF or an audio file with a player).
  const FileRowView* fileRow(const QString& stableId) const;
  RowMediaView* audioPlayer(const QString& stableId) const;
  RowMediaView* documentPreview(const QString& stableId) const;
  NetworkImageRowPreview* networkImage(const QString& stableId) const;
  EncryptedImageRowPreview* encryptedImage(const QString& stableId) const;
  // The caption under a network picture as laid out (empty without one).
  QString imageCaption(const QString& stableId) const;
  // The request headers of a picture on the server: the bearer token only where the URL needs it.
  static QMap<QString, QString> imageHeaders(const QString& url, const std::optional<QString>& token);

  // The view an image row is drawn as (`ImageMessageView::name`), empty for other rows.
  QString imageViewName(const QString& stableId) const;

Q_SIGNALS:
  // The full-screen button of a video: the viewer's inputs, at the position the bubble shows.
  void openVideoRequested(const QString& stableId, const VideoViewerController::Options& options, bool ownMessage);
  // A tap on a shortened file name: the full-name dialog.
  void fullFileNameRequested(const QString& stableId, const QString& fileName);
  // The file row's retry button.
  void retryRequested(const QString& stableId);
  // The file row's download button: the file's actions.
  void fileActionsRequested(const QString& stableId);
  // The file row's "more" button: the message's menu.
  void fileMenuRequested(const QString& stableId);
  // A tap elsewhere on a file row that has an address: the file opens (its local copy, else its
  // actions).
  void fileOpenRequested(const QString& stableId);
  // The cancel button over a picture whose upload runs.
  void cancelUploadRequested(const QString& stableId);

private:
  struct Entry;
  Entry* _entryFor(const MessageBubbleRow& row);
  // An image row's entry, its view chosen again from the row (at layout, not at paint).
  Entry* _imageEntryFor(const MessageBubbleRow& row);
  ChatVideoPlaybackService::Request _request(const Entry& entry) const;
  void _paintImage(QPainter& painter, Entry& entry, const QRectF& box, bool first);
  void _paintNetworkImage(QPainter& painter, Entry& entry, const QRectF& box, bool first);
  void _paintCircle(QPainter& painter, Entry& entry, const QRectF& box, bool first);
  Entry* _makeCircleEntry(const MessageBubbleRow& row, const Json& info);
  Entry* _makeFileEntry(const MessageBubbleRow& row, const Json& info, int previousRevision);
  void _openImage(const Entry& entry, const QString& target);
  FileRowView::Inputs _fileRowInputs(const MessageBubbleRow& row) const;
  // Runs a file row's control; false for a part of the row without an action.
  bool _runFileTarget(const QString& stableId, const FileRowView& row, FileRowView::Target target);
  bool _dark() const { return _services.dark ? _services.dark() : true; }
  void _openEncrypted(const Entry& entry);
  Entry* _makeImageEntry(const MessageBubbleRow& row, const ImageMessageView& view, int previousRevision);

  Services _services;
  QHash<QString, std::shared_ptr<Entry>> _entries;
  DecryptedImageFiles _ownDecryptedFiles;
};

}  // namespace tamrix
