/*
 * Builds one media view per message and keeps it in `_entries` under the stable message id, so
 * repeated layouts and paints reuse a player, picture or file row. `boxFor` chooses or updates the
 * entry and returns its size, `paint` draws it, and `tap`, `doubleTap` and `activate` turn input
 * into view calls or signals. For an image row `boxFor` has to run before `paint`, which only
 * looks the entry up. Views report back through `rowChanged` for a repaint and `layoutChanged` for
 * a new size, the latter after the entry's revision has gone up.
 */
#include "features/conversation/widgets/media/conversation_media_content.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/scaled_image_decoder.h"
#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "features/chat/data/mappers/message_file_facts.h"
#include "features/chat/data/mappers/message_file_metadata.h"
#include "features/conversation/message_rules/image_branch_diagnostics.h"
#include "features/conversation/message_rules/image_message_view.h"
#include "features/conversation/message_rules/media_bubble_rules.h"
#include "features/conversation/message_rules/media_transfer_overlay.h"
#include "features/conversation/message_rules/video_message_rules.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "features/conversation/widgets/media/conversation_media_entry.h"
#include "features/conversation/widgets/media/encrypted_image_row_preview.h"
#include "features/conversation/widgets/media/file_row_view.h"
#include "features/conversation/widgets/media/inline_video_bubble.h"
#include "features/conversation/widgets/media/local_image_row_preview.h"
#include "features/conversation/widgets/media/media_frame_painter.h"
#include "features/conversation/widgets/media/media_overlay_painter.h"
#include "features/conversation/widgets/media/network_image_row_preview.h"
#include "features/conversation/widgets/media/pdf_row_thumbnail.h"
#include "features/conversation/widgets/media/video_thumbnail_preview.h"
#include "layout/media_bubble_sizing.h"
#include "services/media/video/video_playback_position_store.h"
#include "services/notifications/app_notification_service.h"
#include "services/urls/file_url_resolver.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

// Reads a field leniently: a string comes back trimmed, an integer as decimal digits (42 gives
// "42"), and a missing key, a non-object or another type such as 1.5 or null gives an empty
// string. Callers therefore need only one emptiness test.
QString text(const Json& map, const char* key) {
  if (!map.is_object()) return {};
  const auto it = map.find(key);
  if (it == map.end()) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>()).trimmed();
  if (it->is_number_integer()) return QString::number(it->get<int64_t>());
  return {};
}

// The dark box with a play disc a video shows until its frame or player is there.
void paintVideoPlaceholder(QPainter& p, const QRectF& box) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(FixedHues::mediaPlaceholder());
  p.drawRect(box);
  const QRectF disc(box.center() - QPointF(22, 22), QSizeF(44, 44));
  p.setBrush(withAlpha(Qt::white, 50 / 255.0));
  p.drawEllipse(disc);
  // The triangle is placed by its centre of mass, not its bounding box: its corners lie at x 17,
  // 17 and 31 of the 44 wide disc, averaging 21.7, next to the disc's centre at 22. Centring the
  // box instead would make it look shifted to the left.
  QPainterPath tri;
  tri.moveTo(disc.left() + 17, disc.top() + 13);
  tri.lineTo(disc.left() + 31, disc.center().y());
  tri.lineTo(disc.left() + 17, disc.bottom() - 13);
  tri.closeSubpath();
  p.setBrush(Qt::white);
  p.drawPath(tri);
  p.restore();
}

// What an image row's view is chosen from; metadata is shared between copies of one revision.
bool sameImageInputs(const Message& a, const Message& b) {
  // Equal metadata pointers settle the question without a deep comparison; otherwise the contents
  // are compared, and metadata present on one side only counts as a change. The message text is
  // not part of this test, so file rows compare `content` separately.
  return a.id == b.id && a.uuid == b.uuid && a.sendStatus == b.sendStatus && a.attachments == b.attachments &&
         (a.metadata == b.metadata || (a.metadata && b.metadata && *a.metadata == *b.metadata));
}

}  // namespace

ConversationMediaContent::ConversationMediaContent(Services services, QObject* parent)
    : MessageMediaContent(parent), _services(std::move(services)) {
  // Required from the start, because the image loaders built later are handed it. `token`,
  // `resolve`, `decryptImage` and `positions` may be absent and are tested where this code uses
  // them.
  if (!_services.stats) throw AppException(QStringLiteral("ConversationMediaContent: не передан stats"));
}

ConversationMediaContent::~ConversationMediaContent() = default;

// A declared type must equal "application/pdf" in full, in any letter case; a value with
// parameters after it does not match here and is left to the name test. So {"type": "file",
// "name": "Plan.PDF"} is a PDF by its name alone.
bool ConversationMediaContent::isPdf(const Json& fileInfo) {
  for (const char* key : {"mime", "mime_type", "mimeType", "type", "content_type"}) {
    if (text(fileInfo, key).toLower() == QStringLiteral("application/pdf")) return true;
  }
  for (const char* key : {"name", "file_name", "fileName"}) {
    if (text(fileInfo, key).toLower().endsWith(QStringLiteral(".pdf"))) return true;
  }
  return false;
}

// Matches any declared "video/..." type first, then the extension of the name, then that of the
// address, so a file sent without a type still counts. Unlike `isPdf` it does not read the "type"
// field.
bool ConversationMediaContent::isVideoFile(const Json& fileInfo) {
  for (const char* key : {"mime", "mime_type", "mimeType", "content_type"}) {
    if (text(fileInfo, key).toLower().startsWith(QStringLiteral("video/"))) return true;
  }
  return MessageFileMetadata::isVideoByExtension(text(fileInfo, "name")) ||
         MessageFileMetadata::isVideoByExtension(sourceUrl(fileInfo));
}

// The first address that is not empty wins, in the order of the list. An empty result means the
// file has no address, which turns a PDF into a plain file row.
QString ConversationMediaContent::sourceUrl(const Json& fileInfo) {
  for (const char* key : {"url", "download_url", "public_url"}) {
    const QString url = text(fileInfo, key);
    if (!url.isEmpty()) return url;
  }
  return {};
}

// Sized from the dimensions in the message, so the row can be laid out before anything of the
// video is loaded.
QSizeF ConversationMediaContent::videoBox(const Json& fileInfo, double maxWidth) {
  return QSizeF(MediaBubbleSizing::adaptiveSize(MediaBubbleRules::positiveDimension(fileInfo, "width"),
                                                MediaBubbleRules::positiveDimension(fileInfo, "height"), maxWidth,
                                                true));
}

// Returns the kept entry while it still fits the message, else builds one; null means the row has
// no media of this kind. The pointer belongs to `_entries` and lasts only until that entry is
// replaced.
ConversationMediaContent::Entry* ConversationMediaContent::_entryFor(const MessageBubbleRow& row) {
  const QString id = row.message.stableMessageId();
  // Starts at -1 because a builder stores the previous revision plus one: a first entry gets 0,
  // and one that replaces revision 3 gets 4.
  int previousRevision = -1;
  if (auto it = _entries.constFind(id); it != _entries.constEnd()) {
    Entry* kept = it->get();
    // A video's full screen asks the message of the moment whether its transfer still runs.
    if (kept->kind == Entry::Kind::video) kept->message = row.message;
    // A file row follows its message (upload progress, stage, error): measured again when it changed.
    if (kept->kind == Entry::Kind::pdf &&
        !(sameImageInputs(kept->message, row.message) && kept->message.content == row.message.content &&
          kept->mine == row.isMine && kept->fileAction == row.hasFileAction)) {
      // Only the file row is made again. The PDF thumbnail stays in the entry, so a step of upload
      // progress does not throw away a page already rendered.
      kept->message = row.message;
      kept->mine = row.isMine;
      kept->fileAction = row.hasFileAction;
      kept->fileRow = std::make_unique<FileRowView>(_fileRowInputs(row), GlassStyle::forDark(_dark()));
      ++kept->revision;
      return kept;
    }
    // Kinds other than a file row are kept as they are. A file row is kept only while its message,
    // side and file action are unchanged; a changed one falls through and is rebuilt below.
    if (kept->kind != Entry::Kind::fileRow ||
        (sameImageInputs(kept->message, row.message) && kept->message.content == row.message.content &&
         kept->mine == row.isMine && kept->fileAction == row.hasFileAction))
      return kept;
    // Carried into the rebuilt file row so that its revision differs from the one the list last
    // saw.
    previousRevision = kept->revision;
  }
  const MessageType type = row.message.type;
  if (type == MessageType::image) return _imageEntryFor(row);
  if (type != MessageType::video && type != MessageType::file) return nullptr;
  const std::optional<Json> info = MessageFileFacts::fileInfo(row.message);
  if (!info) return nullptr;
  // A video sent as an ordinary file is shown as a video too. Whatever is not a video from here on
  // is of type `file`, since the other types have already returned.
  const bool video = type == MessageType::video || (type == MessageType::file && isVideoFile(*info));
  // A PDF's first page is the leading picture of its file row; without an address it has none.
  if (!video && (!isPdf(*info) || sourceUrl(*info).isEmpty())) return _makeFileEntry(row, *info, previousRevision);
  // Tested before the general video path, because a circle has its own view and box and no inline
  // bubble.
  if (video && VideoMessageRules::isVideoCircle(row.message)) return _makeCircleEntry(row, *info);
  auto entry = std::make_shared<Entry>();
  entry->id = id;
  entry->info = *info;
  entry->url = sourceUrl(*info);
  entry->mine = row.isMine;
  entry->fileAction = row.hasFileAction;
  entry->message = row.message;
  entry->encrypted = ChatVideoPlaybackService::isEncryptedPayload(info);
  // The token is read here, once, when the entry is made. The resolver holds a copy of this
  // request and uses the same values at each call.
  const ChatVideoPlaybackService::Request request = _request(*entry);
  Resolve resolve = _services.resolve;
  auto resolver = [resolve, request]() -> QCoro::Task<QString> {
    // Without a playback service the task fails by exception, so a view awaiting it meets the same
    // kind of failure as with a file that cannot be fetched.
    if (!resolve) throw std::runtime_error("no playback service");
    auto resolving = resolve(request);
    QString file = co_await resolving;
    co_return file;
  };
  if (!video) {
    entry->kind = Entry::Kind::pdf;
    entry->pdf = std::make_unique<PdfRowThumbnail>(resolver, QSizeF(kPdfSide, kPdfSide),
                                                   PdfThumbnailPreview::Fit::cover, _services.devicePixelRatio);
    entry->fileRow = std::make_unique<FileRowView>(_fileRowInputs(row), GlassStyle::forDark(_dark()));
    // A repaint is enough when the page arrives: the size of a PDF row comes from its file row,
    // not from the thumbnail.
    connect(entry->pdf.get(), &PdfRowThumbnail::changed, this, [this, id] { Q_EMIT rowChanged(id); });
  } else {
    entry->kind = Entry::Kind::video;
    entry->box = videoBox(*info, row.maxWidth);
    entry->inlineVideo = std::make_unique<InlineVideoBubble>(resolver, *_services.clock);
    connect(entry->inlineVideo.get(), &InlineVideoBubble::changed, this, [this, id] { Q_EMIT rowChanged(id); });
    // The full screen handler reads the entry through this pointer when the signal comes, so it
    // sees the message as `_entryFor` last refreshed it, not a copy from the time of building. The
    // entry owns the bubble that sends the signal.
    Entry* raw = entry.get();
    connect(entry->inlineVideo.get(), &InlineVideoBubble::openRequested, this,
            [this, raw](std::chrono::milliseconds at) {
              // Full screen waits for the transfer: until then the toast says why.
              if (const std::optional<QString> toast = VideoMessageRules::fullscreenNotReadyToast(raw->message)) {
                AppNotificationService::info(*toast);
                return;
              }
              VideoViewerController::Options options;
              options.url = raw->url;
              // The viewer's token goes only to our own servers.
              if (FileUrlResolver::requiresAuth(raw->url))
                options.token = _services.token ? _services.token() : std::nullopt;
              // A missing name is passed on as no value, not as an empty string, so the viewer can
              // tell the two apart.
              options.fileName =
                  text(raw->info, "name").isEmpty() ? std::nullopt : std::optional<QString>(text(raw->info, "name"));
              options.file = raw->info;
              options.startAt = at;
              Q_EMIT openVideoRequested(raw->id, options, raw->mine);
            });
    // The still that stands for the video until the player is ready: a frame of the video itself
    // where it was watched before (unencrypted only: the preview does not decrypt), else the
    // message's own still picture, else (unencrypted) a frame of the video, else the placeholder.
    const QString positionKey = VideoPlaybackPositionStore::keyFor(entry->info, entry->url);
    // True when a playback position is stored for this video, which is taken to mean that it was
    // watched before.
    const bool remembered = _services.positions && _services.positions->getSync(positionKey).has_value();
    QString still;
    // The first field with a value wins, and a relative address is made absolute before it is
    // compared or loaded.
    for (const char* key : {"thumbnail", "thumbnail_url", "preview_url", "previewUrl"}) {
      if (const QString value = text(entry->info, key); !value.isEmpty()) {
        still = FileUrlResolver().resolveRelative(value);
        break;
      }
    }
    // A preview address equal to the video's own names no picture; kept, it would send the whole
    // video to the image loader.
    if (still == entry->url) still.clear();
    // With a stored position and no encryption the video's own frame wins even over a still. An
    // encrypted video with a still uses the still, position or not. An encrypted one without a
    // still gets neither view, and the placeholder is drawn.
    if (!(remembered && !entry->encrypted) && !still.isEmpty()) {
      const std::optional<QString> token = _services.token ? _services.token() : std::nullopt;
      entry->videoStill = std::make_unique<NetworkImageRowPreview>(
          still, imageHeaders(still, token), std::nullopt, std::nullopt, row.maxWidth, _services.devicePixelRatio,
          MediaImageLoader({_services.media, _services.network, _services.stats}));
      // The still is painted to cover the video's box, so it is decoded for that box and not for
      // its own size. For the same reason its `frameChanged` is not connected: the still does not
      // decide the row's height.
      entry->videoStill->setDecodeBox(entry->box);
      connect(entry->videoStill.get(), &NetworkImageRowPreview::changed, this, [this, id] { Q_EMIT rowChanged(id); });
    } else if (!entry->encrypted) {
      // The header is added under the same rule as in `imageHeaders`: a token that is not empty,
      // and an address that requires it.
      VideoThumbnailPreview::Inputs inputs;
      inputs.url = entry->url;
      if (const std::optional<QString> token = _services.token ? _services.token() : std::nullopt;
          token && !token->isEmpty() && FileUrlResolver::requiresAuth(entry->url))
        inputs.headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token);
      inputs.positionKey = positionKey;
      inputs.localAllowed = entry->mine;
      // Paths on disk come from the message's payload, so they are read only for one's own
      // messages; in another person's message they would name files on a different device. The
      // processed file is preferred to the original. `positionKey` keeps the key made from the
      // original address, so the stored position is still found.
      if (entry->mine) {
        for (const char* key : {"processed_path", "local_path"}) {
          if (const QString local = text(entry->info, key); !local.isEmpty()) {
            inputs.url = local;
            break;
          }
        }
      }
      entry->preview = std::make_unique<VideoThumbnailPreview>(
          inputs, VideoThumbnailPreview::Services{_services.media, _services.positions});
      connect(entry->preview.get(), &VideoThumbnailPreview::changed, this, [this, id] { Q_EMIT rowChanged(id); });
    }
  }
  // Taken before the move empties `entry`. The container holds a shared pointer, so this address
  // stays good while other messages are added; an older entry under the same id is dropped by the
  // insert.
  Entry* raw = entry.get();
  _entries.insert(id, std::move(entry));
  return raw;
}

namespace {

// The address or path a view loads from, used to tell whether a changed message still shows the
// same picture. Views without a source give an empty string, so two of them compare equal.
QString imageSourceOf(const ImageMessageView& view) {
  switch (view.kind) {
    case ImageMessageView::Kind::encryptedPreview:
      return view.encryptedUrl.value_or(QString());
    case ImageMessageView::Kind::networkImage:
      return view.previewUrl.value_or(QString());
    case ImageMessageView::Kind::localPendingPreview:
      return view.localPath.value_or(QString());
    default:
      return {};
  }
}

}  // namespace

// An empty map means the request carries no credentials: there is no token, the token is empty, or
// the address is not one that requires it.
QMap<QString, QString> ConversationMediaContent::imageHeaders(const QString& url, const std::optional<QString>& token) {
  QMap<QString, QString> headers;
  // A URL a message names may point anywhere: the token goes only to our own servers.
  if (token && !token->isEmpty() && FileUrlResolver::requiresAuth(url))
    headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token);
  return headers;
}

// Works in three steps: an unchanged message returns its entry at once; a changed message with the
// same view and source updates the entry in place; anything else replaces the entry. The middle
// step keeps a picture on screen while, for example, its send status moves on.
ConversationMediaContent::Entry* ConversationMediaContent::_imageEntryFor(const MessageBubbleRow& row) {
  const QString id = row.message.stableMessageId();
  // The list asks at every paint: an unchanged message keeps its view without touching a file.
  if (auto it = _entries.constFind(id); it != _entries.constEnd() && sameImageInputs((*it)->message, row.message) &&
                                        (*it)->mine == row.isMine && (*it)->canCancel == row.hasCancelUpload) {
    Entry* kept = it->get();
    // An entry that draws nothing stays in the map, so its view is not chosen again on each call;
    // the caller gets null and lays the row out without media.
    return kept->drawsImage() ? kept : nullptr;
  }
  const ImageMessageView view =
      ImageMessageView::choose(row.message, row.isMine, FileUrlResolver(), _services.insideOwnFolders);
  ImageBranchDiagnostics::log(row.message, view);
  int previousRevision = -1;
  if (auto it = _entries.find(id); it != _entries.end()) {
    Entry* kept = it->get();
    const QString source = imageSourceOf(view);
    const bool sameSource = kept->imageSource == source;
    // An encrypted preview is kept even when its source differs, because it can take new inputs
    // itself. Other views load from a source fixed when they were built, so a new path or address
    // needs a new view. A message going from a local to a network picture changes the view's name
    // and is replaced.
    if (kept->imageView == view.name() && (sameSource || view.kind == ImageMessageView::Kind::encryptedPreview)) {
      // Enough for the transfer overlay to follow the upload, since it is worked out from this
      // message at each paint.
      kept->message = row.message;
      kept->canCancel = row.hasCancelUpload;
      if (kept->kind == Entry::Kind::encryptedImage) {
        // A new payload or URL starts a new load; an equal one keeps the picture.
        kept->imageSource = source;
        kept->encryptedImage->setInputs(source, MessageFileFacts::fileInfo(row.message).value_or(Json::object()));
      }
      if (kept->kind == Entry::Kind::networkImage) {
        const QString caption = MediaBubbleRules::displayCaption(row.message);
        if (caption != kept->caption) {
          kept->caption = caption;
          // Measuring wraps the text at the picture's width, so it is done only when the caption
          // has changed. The revision goes up with it because the caption's height is part of the
          // row's box.
          kept->captionHeight = MediaFramePainter::captionHeight(caption, kept->box.width());
          ++kept->revision;
        }
      }
      return kept->drawsImage() ? kept : nullptr;
    }
    // Read before the erase, which gives up the map's hold on the old entry and its view.
    previousRevision = kept->revision;
    _entries.erase(it);
  }
  return _makeImageEntry(row, view, previousRevision);
}

// Builds the view for the chosen kind. Each kind that loads something also needs its path or
// address; without it the message ends in the last branch as an entry that draws nothing.
ConversationMediaContent::Entry* ConversationMediaContent::_makeImageEntry(const MessageBubbleRow& row,
                                                                           const ImageMessageView& view,
                                                                           int previousRevision) {
  const QString id = row.message.stableMessageId();
  auto entry = std::make_shared<Entry>();
  entry->id = id;
  entry->mine = row.isMine;
  entry->canCancel = row.hasCancelUpload;
  entry->message = row.message;
  entry->imageView = view.name();
  entry->imageSource = imageSourceOf(view);
  Entry* raw = entry.get();
  const Json info = MessageFileFacts::fileInfo(row.message).value_or(Json::object());
  entry->info = info;
  // The dimensions declared in the message, where present, let the preview reserve a frame before
  // the picture is loaded.
  const std::optional<double> width = MediaBubbleRules::positiveDimension(info, "width");
  const std::optional<double> height = MediaBubbleRules::positiveDimension(info, "height");
  bool drawn = true;
  if (view.kind == ImageMessageView::Kind::receivingPlaceholder) {
    entry->kind = Entry::Kind::imagePlaceholder;
    entry->box = QSizeF(MediaOverlayPainter::kPlaceholderWidth, MediaOverlayPainter::kPlaceholderHeight);
  } else if (view.kind == ImageMessageView::Kind::localPendingPreview && view.localPath) {
    entry->kind = Entry::Kind::localImage;
    entry->localImage = std::make_unique<LocalImageRowPreview>(*view.localPath, width, height, row.maxWidth,
                                                               _services.devicePixelRatio);
    entry->box = entry->localImage->frameSize();
    connect(entry->localImage.get(), &LocalImageRowPreview::changed, this, [this, id] { Q_EMIT rowChanged(id); });
    // The box and revision are stored before the signal goes out, so a listener that asks for the
    // size at once gets the new one. `changed` above asks only for a repaint, as the size stays
    // the same.
    connect(entry->localImage.get(), &LocalImageRowPreview::frameChanged, this, [this, raw] {
      raw->box = raw->localImage->frameSize();
      ++raw->revision;
      Q_EMIT layoutChanged();
    });
  } else if (view.kind == ImageMessageView::Kind::networkImage && view.previewUrl) {
    entry->kind = Entry::Kind::networkImage;
    // What a tap opens: the full picture where the view names one, else the preview's address.
    entry->viewerUrl = view.networkUrl.value_or(*view.previewUrl);
    const std::optional<QString> token = _services.token ? _services.token() : std::nullopt;
    entry->networkImage = std::make_unique<NetworkImageRowPreview>(
        *view.previewUrl, imageHeaders(*view.previewUrl, token), width, height, row.maxWidth,
        _services.devicePixelRatio, MediaImageLoader({_services.media, _services.network, _services.stats}));
    entry->box = entry->networkImage->frameSize();
    entry->caption = MediaBubbleRules::displayCaption(row.message);
    entry->captionHeight = MediaFramePainter::captionHeight(entry->caption, entry->box.width());
    connect(entry->networkImage.get(), &NetworkImageRowPreview::changed, this, [this, id] { Q_EMIT rowChanged(id); });
    connect(entry->networkImage.get(), &NetworkImageRowPreview::frameChanged, this, [this, raw] {
      raw->box = raw->networkImage->frameSize();
      // A new frame may have another width, and the caption wraps at that width, so its height is
      // measured again together with the box.
      raw->captionHeight = MediaFramePainter::captionHeight(raw->caption, raw->box.width());
      ++raw->revision;
      Q_EMIT layoutChanged();
    });
  } else if (view.kind == ImageMessageView::Kind::encryptedPreview && view.encryptedUrl) {
    entry->kind = Entry::Kind::encryptedImage;
    auto decrypt = _services.decryptImage;
    // The loader keeps this copy of the message for its whole life. The address and file info
    // arrive with each call instead, which lets `setInputs` start a load of another payload
    // without a new loader.
    const Message message = row.message;
    EncryptedImageRowPreview::Loader loader = [decrypt, message](QString url,
                                                                 Json fileInfo) -> QCoro::Task<QByteArray> {
      if (!decrypt) throw std::runtime_error("no decryption");
      auto loading = decrypt(message, std::move(url), std::move(fileInfo));
      QByteArray bytes = co_await std::move(loading);
      co_return bytes;
    };
    entry->encryptedImage = std::make_unique<EncryptedImageRowPreview>(std::move(loader), *view.encryptedUrl, info,
                                                                       row.maxWidth, _services.devicePixelRatio);
    entry->box = entry->encryptedImage->frameSize();
    connect(entry->encryptedImage.get(), &EncryptedImageRowPreview::changed, this,
            [this, id] { Q_EMIT rowChanged(id); });
    connect(entry->encryptedImage.get(), &EncryptedImageRowPreview::frameChanged, this, [this, raw] {
      raw->box = raw->encryptedImage->frameSize();
      ++raw->revision;
      Q_EMIT layoutChanged();
    });
  } else {
    // Also reached when a kind was chosen but its address is missing.
    entry->kind = Entry::Kind::none;
    drawn = false;
  }
  // A replaced view keeps counting up, so the list measures the row again.
  entry->revision = previousRevision + 1;
  // Stored even when nothing is drawn, so the next call for the same message takes the early
  // return in `_imageEntryFor` and does not choose again.
  _entries.insert(id, std::move(entry));
  return drawn ? raw : nullptr;
}

// Gathers what the playback service needs from an entry. The token is read at the time of the
// call, and the file name is left unset when the payload has none.
ChatVideoPlaybackService::Request ConversationMediaContent::_request(const Entry& entry) const {
  ChatVideoPlaybackService::Request request;
  request.token = _services.token ? _services.token() : std::nullopt;
  request.file = entry.info;
  if (const QString name = text(entry.info, "name"); !name.isEmpty()) request.fileName = name;
  request.url = entry.url;
  request.ownMessage = entry.mine;
  return request;
}

// Gives the size the row must reserve, or nothing when the message has no media to show. This is
// where an image row's view is chosen and updated.
std::optional<MessageMediaBox> ConversationMediaContent::boxFor(const MessageBubbleRow& row) {
  Entry* entry = row.message.type == MessageType::image ? _imageEntryFor(row) : _entryFor(row);
  if (!entry) return std::nullopt;
  if (entry->kind == Entry::Kind::videoCircle || entry->kind == Entry::Kind::fileRow)
    return MessageMediaBox{entry->box, true, true};
  if (entry->kind == Entry::Kind::audio) return MessageMediaBox{entry->box, true};
  // Tested before `drawsImage()`, which also holds for this kind and would leave out the caption:
  // a 300 x 200 picture with a caption 24 high needs a box of 300 x 224.
  if (entry->kind == Entry::Kind::networkImage)
    return MessageMediaBox{QSizeF(entry->box.width(), entry->box.height() + entry->captionHeight), true};
  if (entry->drawsImage()) return MessageMediaBox{entry->box, true};
  // A PDF is its file row, the page (or the tile) leading it.
  if (entry->kind == Entry::Kind::pdf) return MessageMediaBox{entry->fileRow->size(), true, true};
  // What remains is a plain video, whose box was fixed when its entry was built.
  return MessageMediaBox{entry->box, true};
}

// The list measures a row again when this number changes. An unknown id gives 0, the same number a
// first image entry has.
int ConversationMediaContent::layoutRevision(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? 0 : (*it)->revision;
}

void ConversationMediaContent::paint(QPainter& painter, const MessageBubbleRow& row,
                                     const MessageBubbleGeometry& geometry) {
  Entry* entry = nullptr;
  if (row.message.type == MessageType::image) {
    // The view was chosen when the row was laid out; painting touches no file.
    const auto it = _entries.constFind(row.message.stableMessageId());
    // An image row that was not laid out has no entry here and is left undrawn.
    if (it != _entries.constEnd()) entry = it->get();
  } else {
    entry = _entryFor(row);
  }
  // A null box means the layout reserved no room for media.
  if (!entry || entry->kind == Entry::Kind::none || geometry.mediaBox.isNull()) return;
  const QRectF box = geometry.mediaBox;
  // True for one paint per entry. The views get `firstFrameShown()` on that paint, before they are
  // drawn; an entry that replaces another begins anew.
  const bool first = !entry->shown;
  entry->shown = true;
  // Handled ahead of the general image branch, as this kind draws a caption and frame of its own
  // that `_paintImage` does not know.
  if (entry->kind == Entry::Kind::networkImage) {
    _paintNetworkImage(painter, *entry, box, first);
    return;
  }
  if (entry->kind == Entry::Kind::videoCircle) {
    _paintCircle(painter, *entry, box, first);
    return;
  }
  if (entry->kind == Entry::Kind::fileRow) {
    // `previewHeight` includes the gap under the preview. Were it 128 with a gap of 8, the preview
    // would be drawn 120 high and the file row would begin 128 below the top. The width is capped
    // at the box, should the preview prefer more.
    if (entry->documentPreview) {
      const QSizeF preview = entry->documentPreview->preferredSize(row.maxWidth);
      entry->documentPreview->paint(painter, QRectF(box.topLeft(), QSizeF(std::min(preview.width(), box.width()),
                                                                          entry->previewHeight - kPreviewGap)));
    }
    entry->fileRow->paint(painter, QRectF(box.topLeft() + QPointF(0, entry->previewHeight), entry->fileRow->size()),
                          GlassStyle::forDark(_dark()), 0);
    return;
  }
  if (entry->kind == Entry::Kind::audio) {
    entry->audio->paint(painter, box);
    return;
  }
  if (entry->drawsImage()) {
    _paintImage(painter, *entry, box, first);
    return;
  }
  if (entry->kind == Entry::Kind::pdf) {
    if (first) entry->pdf->firstFrameShown();
    // In selection mode (no file actions) the plain tile, as for a PDF without an address.
    PdfRowThumbnail* page = entry->fileAction ? entry->pdf.get() : nullptr;
    entry->fileRow->paint(painter, box, GlassStyle::forDark(_dark()), 0, [page](QPainter& p, const QRectF& lead) {
      // The page in the tile's place once it is there; the kind's tile until then and when it fails.
      if (!page || page->image().isNull()) return false;
      p.save();
      QPainterPath clip;
      clip.addRoundedRect(lead, 12, 12);
      // Intersecting keeps a clip already set by the caller, so a page half scrolled out of the
      // list is not drawn beyond it; the restore then removes the rounded corners for the rest of
      // the row.
      p.setClipPath(clip, Qt::IntersectClip);
      page->paint(p, lead, {});
      p.restore();
      return true;
    });
    return;
  }
  // Only a plain video gets this far, the one kind that has an `inlineVideo`. A new kind has to
  // return above this line.
  if (first) entry->inlineVideo->firstFrameShown();
  VideoThumbnailPreview* preview = entry->preview.get();
  NetworkImageRowPreview* still = entry->videoStill.get();
  if (first && still) still->firstFrameShown();
  // Draws what stands in for the player. While a still exists but is not shown yet, the
  // placeholder is used; there is no preview to fall back on, since an entry is built with one or
  // the other. The preview gets the placeholder painter to use for itself.
  entry->inlineVideo->paint(painter, box, kVideoRadius, [preview, still](QPainter& p, const QRectF& b) {
    if (still && still->state() == NetworkImageRowPreview::State::shown) {
      MediaFramePainter::paintCovering(p, b, still->image());
    } else if (still) {
      paintVideoPlaceholder(p, b);
    } else if (preview) {
      preview->paint(p, b, paintVideoPlaceholder);
    } else {
      paintVideoPlaceholder(p, b);
    }
  });
}

// Draws the receiving placeholder, an encrypted picture or a local one, all cut to the same
// rounded box. The last branch takes the local picture for granted, because `paint` sends network
// pictures elsewhere and skips entries that draw nothing.
void ConversationMediaContent::_paintImage(QPainter& painter, Entry& entry, const QRectF& box, bool first) {
  // Dark is the default when no theme source was given.
  const bool dark = _services.dark ? _services.dark() : true;
  const GlassStyle style = GlassStyle::forDark(dark);
  const double radius = kVideoRadius;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(box, radius, radius);
  painter.setClipPath(clip, Qt::IntersectClip);
  const bool mine = entry.mine;
  auto placeholder = [&style, mine, radius](QPainter& p, const QRectF& b) {
    MediaOverlayPainter::paintReceivingPlaceholder(p, b, mine, radius, style, 0);
  };
  if (entry.kind == Entry::Kind::imagePlaceholder) {
    placeholder(painter, box);
  } else if (entry.kind == Entry::Kind::encryptedImage) {
    // No caption, border, shadow or transfer overlay for an encrypted picture.
    if (first) entry.encryptedImage->firstFrameShown();
    entry.encryptedImage->paint(painter, box, style, 0);
  } else {
    if (first) entry.localImage->firstFrameShown();
    entry.localImage->paint(painter, box, placeholder);
    // No cancel callback reaches the row yet, so no cancel button.
    MediaOverlayPainter::paintOverlay(painter, box, MediaTransferOverlay::forMessage(entry.message, entry.canCancel),
                                      0);
  }
  painter.restore();
}

// Hands the frame, caption and overlay to `MediaFramePainter` and supplies only the picture
// through a callback, which receives the part of the box meant for it.
void ConversationMediaContent::_paintNetworkImage(QPainter& painter, Entry& entry, const QRectF& box, bool first) {
  const bool dark = _services.dark ? _services.dark() : true;
  const GlassStyle style = GlassStyle::forDark(dark);
  if (first) entry.networkImage->firstFrameShown();
  NetworkImageRowPreview* picture = entry.networkImage.get();
  MediaFramePainter::Frame frame;
  frame.mine = entry.mine;
  frame.dark = dark;
  frame.radius = kVideoRadius;
  frame.caption = entry.caption;
  // The height measured for the layout, not a fresh one, so the caption fits the room `boxFor`
  // asked for.
  frame.captionHeight = entry.captionHeight;
  frame.overlay = MediaTransferOverlay::forMessage(entry.message, entry.canCancel);
  MediaFramePainter::paintImageFrame(
      painter, box, frame, [picture, &style](QPainter& p, const QRectF& media) { picture->paint(p, media, style, 0); });
}

// Like the accessors below, gives null both for an unknown id and for an entry of another kind.
// The view belongs to its entry and goes away with it, so the pointer is for immediate use only.
RowMediaView* ConversationMediaContent::circleView(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? nullptr : (*it)->circle.get();
}

// Set for PDFs as well as plain file rows. A changed message makes a new `FileRowView`, even where
// a PDF's entry itself is kept, so an older pointer must not be held across a layout.
const FileRowView* ConversationMediaContent::fileRow(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? nullptr : (*it)->fileRow.get();
}

RowMediaView* ConversationMediaContent::documentPreview(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? nullptr : (*it)->documentPreview.get();
}

RowMediaView* ConversationMediaContent::audioPlayer(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? nullptr : (*it)->audio.get();
}

bool ConversationMediaContent::isVideoCircle(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it != _entries.constEnd() && (*it)->kind == Entry::Kind::videoCircle;
}

NetworkImageRowPreview* ConversationMediaContent::networkImage(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? nullptr : (*it)->networkImage.get();
}

EncryptedImageRowPreview* ConversationMediaContent::encryptedImage(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? nullptr : (*it)->encryptedImage.get();
}

QString ConversationMediaContent::imageCaption(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? QString() : (*it)->caption;
}

// Expects the whole current picture, not a change to it: an entry missing from `fractions` is
// given 0. With entries A and B and only A listed at 0.6, A gets 0.6 and B counts as out of sight.
void ConversationMediaContent::setVisibleFractions(const QHash<QString, double>& fractions) {
  for (const auto& entry : std::as_const(_entries)) {
    if (entry->kind == Entry::Kind::videoCircle && entry->circle)
      entry->circle->setVisibleFraction(fractions.value(entry->id, 0.0));
    if (entry->kind != Entry::Kind::video) continue;
    entry->inlineVideo->setVisibleFraction(fractions.value(entry->id, 0.0));
  }
}

// Takes a point relative to the media box and returns true when the tap was used. The branches run
// from the most specific target to the general one, and an unknown id or a kind without a tap
// action ends in false.
bool ConversationMediaContent::tap(const QString& stableId, const QPointF& point) {
  const auto it = _entries.constFind(stableId);
  // The cancel button lies over the picture, so it is tried first; otherwise a tap on it would
  // open the picture instead.
  if (it != _entries.constEnd() &&
      ((*it)->kind == Entry::Kind::localImage || (*it)->kind == Entry::Kind::networkImage)) {
    const MediaTransferOverlay overlay = MediaTransferOverlay::forMessage((*it)->message, (*it)->canCancel);
    // The picture alone, without the caption's height, since the button is placed on the picture.
    const QRectF media(QPointF(0, 0), (*it)->box);
    if (MediaOverlayPainter::cancelButtonRect(media, overlay).contains(point)) {
      Q_EMIT cancelUploadRequested(stableId);
      return true;
    }
  }
  if (it != _entries.constEnd() && (*it)->kind == Entry::Kind::localImage) {
    // A tap during the transfer only says why the picture does not open yet.
    if (const std::optional<QString> toast = ImageMessageView::notReadyToast((*it)->message)) {
      AppNotificationService::info(*toast);
    } else {
      // Opens the file from disk that the row is already showing.
      _openImage(**it, (*it)->localImage->path());
    }
    return true;
  }
  if (it != _entries.constEnd() && (*it)->kind == Entry::Kind::networkImage) {
    // The point is not examined further, so a tap on the caption opens the picture as well.
    _openImage(**it, (*it)->viewerUrl);
    return true;
  }
  if (it != _entries.constEnd() && (*it)->kind == Entry::Kind::encryptedImage) {
    _openEncrypted(**it);
    return true;
  }
  if (it != _entries.constEnd() && ((*it)->kind == Entry::Kind::fileRow || (*it)->kind == Entry::Kind::pdf)) {
    // The name, retry, download and "more" run their own actions, the rest of the row opens the
    // file; the text preview above the row offers the file's actions, as the download does.
    const QPointF inRow = point - QPointF(0, (*it)->previewHeight);
    const FileRowView& row = *(*it)->fileRow;
    // A negative y lies in the text preview above the row. With a `previewHeight` of 120, a tap at
    // y 50 becomes -70 and counts as download, while one at y 130 becomes 10 and is tested against
    // the row's own targets.
    const FileRowView::Target target = inRow.y() < 0 ? FileRowView::Target::download : row.hit(inRow);
    return _runFileTarget(stableId, row, target);
  }
  if (it != _entries.constEnd() && (*it)->kind == Entry::Kind::audio) return (*it)->audio->tap(point);
  if (it != _entries.constEnd() && (*it)->kind == Entry::Kind::videoCircle) {
    // The circle sits in the middle of a larger box, so half the difference of the sides is taken
    // off on each axis. Were the box 300 and the circle 260, the point (20, 20) would become the
    // circle's own (0, 0).
    const QPointF inCircle = point - QPointF((VideoMessageRules::kCircleBox - VideoMessageRules::kCircleSide) / 2,
                                             (VideoMessageRules::kCircleBox - VideoMessageRules::kCircleSide) / 2);
    return (*it)->circle && (*it)->circle->tap(inCircle);
  }
  if (it == _entries.constEnd() || (*it)->kind != Entry::Kind::video) return false;
  (*it)->inlineVideo->tap(point, (*it)->box);
  // A tap on a video row counts as used whatever the bubble makes of it.
  return true;
}

// Shared by `tap` and `activate`, so pointer and control index lead to the same signals. Returns
// true only when a request was sent; name, retry and "more" work without an address, while
// download and opening need one.
bool ConversationMediaContent::_runFileTarget(const QString& stableId, const FileRowView& row,
                                              FileRowView::Target target) {
  switch (target) {
    case FileRowView::Target::name:
      Q_EMIT fullFileNameRequested(stableId, row.fileName());
      return true;
    case FileRowView::Target::retry:
      Q_EMIT retryRequested(stableId);
      return true;
    case FileRowView::Target::more:
      Q_EMIT fileMenuRequested(stableId);
      return true;
    case FileRowView::Target::download:
      if (!row.fileUrl()) return false;
      Q_EMIT fileActionsRequested(stableId);
      return true;
    case FileRowView::Target::row:
      // Without an address the row has no action of its own.
      if (!row.fileUrl()) return false;
      Q_EMIT fileOpenRequested(stableId);
      return true;
    case FileRowView::Target::none:
      return false;
  }
  return false;
}

// Lists the file row's controls in media box coordinates, shifted down by the preview's height,
// the reverse of what `tap` does to a point. The order is that of the row's own list, which
// `activate` relies on for its index.
std::vector<MessageMediaContent::Control> ConversationMediaContent::controls(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  if (it == _entries.constEnd() || !(*it)->fileRow ||
      ((*it)->kind != Entry::Kind::fileRow && (*it)->kind != Entry::Kind::pdf))
    return {};
  std::vector<Control> out;
  for (const FileRowView::Control& c : (*it)->fileRow->controls())
    out.push_back({c.name, c.rect.translated(0, (*it)->previewHeight)});
  return out;
}

// `index` counts in the list `controls()` returns. The list is read afresh here, so an index left
// over from a longer one is ignored, as is a negative one: with three controls only 0 to 2 do
// anything.
void ConversationMediaContent::activate(const QString& stableId, int index) {
  const auto it = _entries.constFind(stableId);
  if (it == _entries.constEnd() || !(*it)->fileRow) return;
  // This copy keeps the entry alive while the signal's handlers run, even if one of them leads to
  // its replacement in `_entries`.
  const std::shared_ptr<Entry> entry = *it;
  const std::vector<FileRowView::Control> controls = entry->fileRow->controls();
  if (index < 0 || index >= int(controls.size())) return;
  _runFileTarget(stableId, *entry->fileRow, controls[size_t(index)].target);
}

// Only circles and plain videos react to a double tap; other kinds return false and leave it to
// the caller. The inline video is not told where the tap fell.
bool ConversationMediaContent::doubleTap(const QString& stableId, const QPointF& point) {
  const auto it = _entries.constFind(stableId);
  if (it != _entries.constEnd() && (*it)->kind == Entry::Kind::videoCircle)
    return (*it)->circle && (*it)->circle->doubleTap(point);
  if (it == _entries.constEnd() || (*it)->kind != Entry::Kind::video) return false;
  (*it)->inlineVideo->doubleTap();
  return true;
}

LocalImageRowPreview* ConversationMediaContent::localImage(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? nullptr : (*it)->localImage.get();
}

// The name of the view chosen for an image row, the same one `_imageEntryFor` compares to decide
// on reuse. Empty for an unknown id.
QString ConversationMediaContent::imageViewName(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? QString() : (*it)->imageView;
}

InlineVideoBubble* ConversationMediaContent::inlineVideo(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? nullptr : (*it)->inlineVideo.get();
}

// Null too for a video that uses `videoPreview` instead: at most one of the two exists, and an
// encrypted video without a still has neither.
NetworkImageRowPreview* ConversationMediaContent::videoStill(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? nullptr : (*it)->videoStill.get();
}

VideoThumbnailPreview* ConversationMediaContent::videoPreview(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? nullptr : (*it)->preview.get();
}

// Null for a PDF without an address, which is built as a plain file row.
PdfRowThumbnail* ConversationMediaContent::pdfThumbnail(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? nullptr : (*it)->pdf.get();
}

}  // namespace tamrix
