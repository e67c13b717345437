// The conversation media's video circles, file rows and audio players, and what opens full screen.
#include "core/clock.h"
#include "core/scaled_image_decoder.h"
#include "design/glass_style.h"
#include "features/chat/data/mappers/message_file_facts.h"
#include "features/conversation/message_rules/file_kind_rules.h"
#include "features/conversation/message_rules/media_bubble_rules.h"
#include "features/conversation/message_rules/video_message_rules.h"
#include "features/conversation/widgets/media/circle_still_layer.h"
#include "features/conversation/widgets/media/conversation_media_content.h"
#include "features/conversation/widgets/media/conversation_media_entry.h"
#include "features/conversation/widgets/media/file_preview_expanded.h"
#include "features/conversation/widgets/media/media_frame_painter.h"
#include "services/notifications/app_notification_service.h"
#include "services/urls/file_url_resolver.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPainter>

namespace tamrix {

namespace {

// Reads one field as text whatever shape it came in: " a.pdf " gives "a.pdf" and the integer 42
// gives "42". A missing key, a null, a fraction or a nested object all give an empty string, as
// does a text of blanks, so callers need just one isEmpty test.
QString rowsText(const Json& map, const char* key) {
  if (!map.is_object()) return {};
  const auto it = map.find(key);
  if (it == map.end()) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>()).trimmed();
  if (it->is_number_integer()) return QString::number(it->get<int64_t>());
  return {};
}

// The enlarged preview of a held file row, drawn for the values of the moment of the press.
// The peek shows a still picture, so the body is the PDF's or the kind's large card.
QImage expandedFilePicture(const FileRowView& row, const Json& info) {
  FilePreviewExpanded::Inputs inputs;
  inputs.fileName = row.fileName();
  if (const auto it = info.find("size"); it != info.end())
    inputs.sizeText = MessageFileFacts::formatFileSize(*it).value_or(QString());
  inputs.extension = row.extension();
  // The address of an encrypted file leads to bytes that are not readable text, so such a file
  // keeps the card without a text preview.
  if (FileKindRules::isText(row.extension()) && !ChatVideoPlaybackService::isEncryptedPayload(info))
    inputs.textPreviewUrl = row.fileUrl();
  if (row.extension() == u"pdf") inputs.pdfUrl = row.fileUrl();
  // The widget has no parent and is not put on screen; it exists for one render. It has to take
  // its size hint first, since both the image's size and what render draws follow the widget's
  // current size.
  FilePreviewExpanded preview(std::move(inputs), nullptr);
  preview.resize(preview.sizeHint());
  QImage picture(preview.size(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it is cleared before the render; whatever the card
  // leaves unpainted stays transparent.
  picture.fill(Qt::transparent);
  preview.render(&picture);
  return picture;
}

}  // namespace

FileRowView::Inputs ConversationMediaContent::_fileRowInputs(const MessageBubbleRow& row) const {
  FileRowView::Inputs inputs;
  inputs.message = row.message;
  inputs.mine = row.isMine;
  inputs.canRetry = row.hasRetry;
  inputs.hasFileAction = row.hasFileAction;
  inputs.maxWidth = row.maxWidth;
  return inputs;
}

// Tries the audio player first and falls back to a file row, with a document preview above it
// where one applies. Inserting replaces an entry already kept for the same message. The returned
// pointer belongs to the hash and is good only while that entry stays in it.
ConversationMediaContent::Entry* ConversationMediaContent::_makeFileEntry(const MessageBubbleRow& row, const Json& info,
                                                                          int previousRevision) {
  const QString id = row.message.stableMessageId();
  auto entry = std::make_shared<Entry>();
  entry->id = id;
  entry->info = info;
  entry->mine = row.isMine;
  entry->fileAction = row.hasFileAction;
  entry->message = row.message;
  // The caller passes the number of the entry being replaced, so a rebuilt one differs from it: 3
  // becomes 4.
  entry->revision = previousRevision + 1;
  // An audio file with an address plays inline when the player module is there.
  const QString mime = rowsText(info, "mime").toLower();
  const std::optional<QString> url = FileRowView::resolveFileUrl(row.message);
  // The type decides, not the name: "Audio/MPEG" passes because it was lowered above, while an
  // .mp3 without a type becomes a plain file row.
  if (mime.startsWith(QStringLiteral("audio/")) && url && _services.views.audioPlayer) {
    AudioPlayerInputs inputs;
    inputs.url = *url;
    inputs.fileName = rowsText(info, "name");
    inputs.isMine = row.isMine;
    inputs.canDownload = true;
    entry->audio = _services.views.audioPlayer(inputs);
  }
  // The factory may give no player, so the result is tested rather than the type; the message then
  // still gets its file row.
  if (entry->audio) {
    entry->kind = Entry::Kind::audio;
    entry->box = entry->audio->preferredSize(row.maxWidth);
    // The handler keeps the id, not the entry, because the entry may be replaced later. Qt drops
    // the connection when either the player or this content is destroyed.
    connect(entry->audio.get(), &RowMediaView::changed, this, [this, id] { Q_EMIT rowChanged(id); });
  } else {
    entry->kind = Entry::Kind::fileRow;
    // The theme is read here, once, when the row is built.
    entry->fileRow = std::make_unique<FileRowView>(_fileRowInputs(row), GlassStyle::forDark(_dark()));
    entry->box = entry->fileRow->size();
    // A text or table file that is not encrypted shows its first lines above the row.
    const QString extension = entry->fileRow->extension();
    const bool encrypted = ChatVideoPlaybackService::isEncryptedPayload(info);
    // The address counts for the preview only while the file's actions are offered.
    const std::optional<QString> previewUrl = entry->fileRow->fileUrl();
    if (FileKindRules::isText(extension) && !encrypted && previewUrl && _services.views.documentPreview) {
      DocumentPreviewInputs inputs;
      inputs.url = *previewUrl;
      inputs.headers = imageHeaders(*previewUrl, _services.token ? _services.token() : std::nullopt);
      inputs.table = extension == u"csv" || extension == u"tsv";
      // Only tables get this limit; other text files keep the default of the inputs.
      if (inputs.table) inputs.maxBytes = 4096;
      entry->documentPreview = _services.views.documentPreview(inputs);
    }
    if (entry->documentPreview) {
      const QSizeF preview = entry->documentPreview->preferredSize(row.maxWidth);
      // The stored height includes the gap, so it is also the distance from the top of the box to
      // the file row. A preview of 300 × 100 over a row of 240 × 60 gives a height of 106 and a
      // box of 300 × 166.
      entry->previewHeight = preview.height() + kPreviewGap;
      entry->box = QSizeF(std::max(entry->box.width(), preview.width()), entry->box.height() + entry->previewHeight);
      connect(entry->documentPreview.get(), &RowMediaView::changed, this, [this, id] { Q_EMIT rowChanged(id); });
    }
  }
  // The pointer is taken before the move below, which leaves `entry` empty.
  Entry* raw = entry.get();
  _entries.insert(id, std::move(entry));
  return raw;
}

// Builds a circle's entry with a fixed square box, whatever width the row offers. The entry is
// kept even without a player or an address: the row then shows the still or the tile, and with no
// address it does not take the long press.
ConversationMediaContent::Entry* ConversationMediaContent::_makeCircleEntry(const MessageBubbleRow& row,
                                                                            const Json& info) {
  const QString id = row.message.stableMessageId();
  auto entry = std::make_shared<Entry>();
  entry->id = id;
  entry->info = info;
  entry->mine = row.isMine;
  entry->message = row.message;
  entry->kind = Entry::Kind::videoCircle;
  entry->box = QSizeF(VideoMessageRules::kCircleBox, VideoMessageRules::kCircleBox);
  const double factor = _services.cornerFactor ? _services.cornerFactor() : 0.5;
  // The same radius goes to the player, the shadow and the clip, so their outlines agree.
  entry->circleRadius = VideoMessageRules::circleShadowRadius(VideoMessageRules::mediaCornerRadius(factor));
  // Files of this computer only for the user's own messages, or inside the program's folders.
  auto trusted = [this, mine = row.isMine](const QString& path) {
    // An own message needs only an existing file. For someone else's message the folder check must
    // also agree, and without that check the path is refused.
    if (path.isEmpty() || !MessageFileFacts::existingLocalFilePath(path)) return false;
    return mine || (_services.insideOwnFolders && _services.insideOwnFolders(path));
  };
  // The server address is the fallback; a local file accepted below takes its place.
  QString source = FileUrlResolver().resolveRelative(sourceUrl(info));
  bool local = false;
  // The order is the preference: "local_path" wins, and "processed_path" is looked at only when
  // the first is empty or refused.
  for (const char* key : {"local_path", "processed_path"}) {
    if (const QString path = rowsText(info, key); trusted(path)) {
      source = path;
      local = true;
      break;
    }
  }
  entry->url = source;
  // Only the path is kept here; the picture is decoded when the circle is first painted.
  if (const QString still = rowsText(info, "local_thumbnail_path"); trusted(still)) entry->circleStill = still;
  if (_services.views.videoCircle && !source.isEmpty()) {
    VideoCircleInputs inputs;
    inputs.source = source;
    inputs.size = VideoMessageRules::kCircleSide;
    inputs.cornerRadius = entry->circleRadius;
    inputs.visibilityKey = QStringLiteral("video_circle_") + id;
    inputs.fileInfo = info;
    // A local file or an address that needs no sign-in gets no token.
    if (!local && FileUrlResolver::requiresAuth(source))
      inputs.token = _services.token ? _services.token() : std::nullopt;
    inputs.fileName = rowsText(info, "name");
    inputs.trustedLocal = local;
    entry->circle = _services.views.videoCircle(inputs);
    // Without a player there is nothing to connect, and _paintCircle goes on showing the still or
    // the tile.
    if (entry->circle)
      connect(entry->circle.get(), &RowMediaView::changed, this, [this, id] { Q_EMIT rowChanged(id); });
  }
  Entry* raw = entry.get();
  _entries.insert(id, std::move(entry));
  return raw;
}

bool ConversationMediaContent::takesLongPress(const QString& stableId, const QPointF& point) const {
  (void)point;
  const auto it = _entries.constFind(stableId);
  // With an empty address the viewer would have nothing to open, so the press is left to others.
  return it != _entries.constEnd() && (*it)->kind == Entry::Kind::videoCircle && !(*it)->url.isEmpty();
}

void ConversationMediaContent::longPress(const QString& stableId, const QPointF& point) {
  // This test also proves that the entry exists, which the unchecked lookup below relies on.
  if (!takesLongPress(stableId, point)) return;
  const Entry& entry = **_entries.constFind(stableId);
  // A circle opens full screen from the start and even while its transfer runs: the circle is
  // its own player, the viewer only shows it larger.
  VideoViewerController::Options options;
  options.url = entry.url;
  // The entry keeps the address but not whether it was local, so that is found out again here, at
  // the time of the press.
  const bool local = !entry.url.isEmpty() && MessageFileFacts::existingLocalFilePath(entry.url).has_value();
  if (!local && FileUrlResolver::requiresAuth(entry.url))
    options.token = _services.token ? _services.token() : std::nullopt;
  const QString name = rowsText(entry.info, "name");
  // An empty name leaves the option unset instead of setting it to an empty text.
  if (!name.isEmpty()) options.fileName = name;
  options.file = entry.info;
  Q_EMIT openVideoRequested(entry.id, options, entry.mine);
}

// Decoded pictures are handed out only in the shown state; while loading or after a failure the
// result is a null image. A file row's card is drawn anew on each call, and videos and circles
// give a null image.
QImage ConversationMediaContent::heldPicture(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  if (it == _entries.constEnd()) return {};
  const Entry& entry = **it;
  if (entry.kind == Entry::Kind::networkImage && entry.networkImage &&
      entry.networkImage->state() == NetworkImageRowPreview::State::shown)
    return entry.networkImage->image();
  if (entry.kind == Entry::Kind::encryptedImage && entry.encryptedImage &&
      entry.encryptedImage->state() == EncryptedImageRowPreview::State::shown)
    return entry.encryptedImage->image();
  // A PDF entry counts only when it also holds a file row, since the card takes its name,
  // extension and address from there.
  if ((entry.kind == Entry::Kind::fileRow || entry.kind == Entry::Kind::pdf) && entry.fileRow && entry.info.is_object())
    return expandedFilePicture(*entry.fileRow, entry.info);
  return {};
}

// Opens one picture in the viewer, from a web address or a local path. Without a viewer or a
// target nothing happens; a local path whose file is not there gives the user an error message
// instead.
void ConversationMediaContent::_openImage(const Entry& entry, const QString& target) {
  if (!_services.views.presentImage || target.isEmpty()) return;
  const bool remote = target.startsWith(QLatin1String("http://")) || target.startsWith(QLatin1String("https://"));
  if (!remote && !QFileInfo::exists(target)) {
    AppNotificationService::error(QStringLiteral("Изображение ещё не готово для просмотра"));
    return;
  }
  MediaGalleryItem item;
  item.url = target;
  item.messageId = entry.message.id;
  item.chatId = entry.message.chatId;
  // Message id and target together make the tag: message 7 with "/tmp/a.png" gives
  // "image_7_/tmp/a.png".
  item.heroTag = QStringLiteral("image_") + QString::number(entry.message.id) + QLatin1Char('_') + target;
  if (const QString caption = MediaBubbleRules::displayCaption(entry.message); !caption.isEmpty())
    item.caption = caption;
  if (remote && FileUrlResolver::requiresAuth(target))
    item.authToken = _services.token ? _services.token() : std::nullopt;
  if (const QString name = rowsText(entry.info, "name"); !name.isEmpty()) item.fileName = name;
  item.fileInfo = entry.info;
  ImageViewerRequest request;
  // The request copies the token and the tag from the item, so this has to come before the item is
  // moved into the list.
  request.authToken = item.authToken;
  request.heroTag = item.heroTag;
  request.items.push_back(std::move(item));
  _services.views.presentImage(std::move(request));
}

// The viewer takes a path, so the decrypted bytes are first written to a file. The entry must hold
// an encrypted preview, as the pointer is used without a test.
void ConversationMediaContent::_openEncrypted(const Entry& entry) {
  const EncryptedImageRowPreview* preview = entry.encryptedImage.get();
  if (!_services.views.presentImage || preview->state() != EncryptedImageRowPreview::State::shown) return;
  DecryptedImageFiles* files = _services.decryptedFiles ? _services.decryptedFiles : &_ownDecryptedFiles;
  const QString name = EncryptedImageRowPreview::fullscreenName(preview->fileInfo());
  const std::optional<QString> path = files->write(
      preview->bytes(), name, _services.clock ? _services.clock->nowMs() : QDateTime::currentMSecsSinceEpoch());
  // When the write fails, no viewer opens.
  if (!path) return;
  MediaGalleryItem item;
  item.url = *path;
  item.messageId = entry.message.id;
  item.chatId = entry.message.chatId;
  if (const QString caption = MediaBubbleRules::displayCaption(entry.message); !caption.isEmpty())
    item.caption = caption;
  item.fileName = name;
  ImageViewerRequest request;
  request.items.push_back(std::move(item));
  // The decrypted copy lives only as long as the viewer that shows it.
  QPointer<ConversationMediaContent> self(this);
  const QString written = *path;
  // The own set is a member of this content and dies with it, so the callback touches it only
  // while the content lives. A set from the services is not tied to this content: the file is
  // removed even if the conversation has closed, and that set must outlive the viewer.
  request.closed = [self, files, written, own = files == &_ownDecryptedFiles] {
    if (own && !self) return;
    files->remove(written);
  };
  _services.views.presentImage(std::move(request));
}

// Paints in layers: the shadow with the still or the tile first, then the player. Once the player
// covers its box, the lower layer gets no picture.
void ConversationMediaContent::_paintCircle(QPainter& painter, Entry& entry, const QRectF& box, bool first) {
  if (first && !entry.circleStill.isEmpty() && entry.circleStillImage.isNull()) {
    // An unknown density of 0 counts as 1. With a side of 200, a density of 1.5 decodes to 300 ×
    // 300.
    const double ratio = std::max(1.0, _services.devicePixelRatio);
    const QSize target(int(VideoMessageRules::kCircleSide * ratio), int(VideoMessageRules::kCircleSide * ratio));
    // The lambda captures nothing on purpose: it is destroyed at the end of this block while the
    // coroutine may still be waiting. Parameters are copied into the coroutine's frame and stay
    // valid; captures would not.
    auto decode = [](QPointer<ConversationMediaContent> self, QString id, QString path,
                     QSize target) -> QCoro::Task<void> {
      auto decoding = ScaledImageDecoder::decodeAsync(path, target, ScaledImageDecoder::Fit::cover);
      const std::optional<QImage> image = co_await std::move(decoding);
      // During the wait the content may have been destroyed or the entry removed or replaced, so
      // the pointer is tested and the entry looked up again by id. A failed decode leaves the tile
      // in place.
      if (!self || !image) co_return;
      const auto it = self->_entries.constFind(id);
      if (it == self->_entries.constEnd()) co_return;
      (*it)->circleStillImage = *image;
      Q_EMIT self->rowChanged(id);
    };
    decode(QPointer<ConversationMediaContent>(this), entry.id, entry.circleStill, target);
  }
  RowMediaView* player = entry.circle.get();
  const QImage still = entry.circleStillImage;
  const bool covered = player && player->coversBox();
  // The shadow and the still come from a kept layer; only a playing circle is cut to the hexagon
  // on every frame.
  const QString picture = covered           ? QString()
                          : still.isNull() ? QStringLiteral("tile")
                                           : QStringLiteral("still:%1").arg(still.cacheKey());
  const double side = VideoMessageRules::kCircleSide;
  // The circle sits in the middle of its box: a side of 200 in a box of 240 leaves 20 on each
  // side.
  const QRectF circle(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
  // A circle that cuts its own picture paints the hexagon's inside opaquely: its shadow there is
  // not copied only to be painted over.
  std::vector<QRectF> hidden;
  if (covered && player->clipsItself()) {
    // The bands are measured from the circle's own corner, so they are moved to its place in the
    // row.
    for (const QRectF& band : CircleStillLayer::hexagonInterior(side, entry.circleRadius))
      hidden.push_back(band.translated(circle.topLeft()));
  }
  CircleStillLayer::paint(
      painter, box, entry.mine, entry.circleRadius, picture,
      [still](QPainter& p, const QRectF& inside) {
        if (!still.isNull()) {
          MediaFramePainter::paintCovering(p, inside, still);
        } else {
          MediaFramePainter::paintVideoTile(p, inside);
        }
      },
      hidden);
  if (!player) return;
  // A player that cuts its own outline is painted directly; cutting it again below would be wasted
  // work on each frame.
  if (covered && player->clipsItself()) {
    player->paint(painter, circle);
    return;
  }
  if (covered) {
    MediaFramePainter::paintInCircle(painter, box, entry.circleRadius,
                                     [player](QPainter& p, const QRectF& inside) { player->paint(p, inside); });
    return;
  }
  // Until it covers its box a circle view draws nothing of its own, so it needs no clip.
  player->paint(painter, circle);
}

}  // namespace tamrix
