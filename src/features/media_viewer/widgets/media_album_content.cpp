/*
 * Shows runs of photos as album grids in a message list and hands rows without an album to the
 * inner piece. refresh groups the messages and fills the id lookups that the other methods start
 * from. Painting asks tileOf for a tile; a tile not held yet starts a coroutine and shows as
 * loading until _store keeps the outcome and emits changed, which brings the next paint. boxFor
 * records the width a row was laid out at, and hit testing and the controls read it back, so
 * layout has to come before input.
 */
#include "features/media_viewer/widgets/media_album_content.h"

#include "core/background_pool.h"
#include "features/conversation/media/conversation_media_rules.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "features/media_viewer/controllers/encrypted_album_loads.h"
#include "services/urls/file_url_resolver.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QFileInfo>
#include <QImageReader>
#include <QtConcurrent>

#include <algorithm>

namespace tamrix {

namespace {

// The scaled size is set before read, so the reader delivers the small picture directly. Expanding
// makes the shorter side equal `pixels`, which leaves enough for a cropped tile: 4000×3000 at 560
// becomes 746×560. A picture whose size can't be told beforehand is decoded at full size.
QImage decodeFile(QString path, int pixels) {
  QImageReader reader(path);
  // The stored rotation is applied by read, after scaling, while size() reports the unrotated
  // sides. The target is a square, so swapped sides give the same scale.
  reader.setAutoTransform(true);
  const QSize natural = reader.size();
  if (natural.isValid() && std::max(natural.width(), natural.height()) > pixels)
    reader.setScaledSize(natural.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding));
  return reader.read();
}

QImage decodeBytes(QByteArray bytes, int pixels) {
  // The buffer points at the parameter instead of copying it; `bytes` is taken by value and so
  // lives until the read is done.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QSize natural = reader.size();
  if (natural.isValid() && std::max(natural.width(), natural.height()) > pixels)
    reader.setScaledSize(natural.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding));
  return reader.read();
}

// A path or a file URI as a path, when a file is there.
std::optional<QString> existingLocalPath(const QString& value) {
  QString path = value.trimmed();
  if (path.isEmpty()) return std::nullopt;
  if (path.startsWith(QLatin1String("file://"))) {
    const QUrl url(path);
    // A URI that QUrl doesn't accept as a local file is still tried as a path, by cutting off the
    // seven characters of the scheme prefix.
    path = url.isValid() && url.isLocalFile() ? url.toLocalFile() : path.mid(7);
  }
  if (path.contains(QLatin1Char('%'))) {
    const QString decoded = QUrl::fromPercentEncoding(path.toUtf8());
    if (!decoded.isEmpty()) path = decoded;
  }
  // Folders and missing files both end here, so a returned path named a regular file at the time
  // of the call.
  if (!QFileInfo(path).isFile()) return std::nullopt;
  return path;
}

// Judges the text alone, without looking at the disk: a path whose file is gone still counts as
// local and is therefore not fetched as a web address.
bool isExplicitLocal(const QString& url) {
  const QString t = url.trimmed();
  return t.startsWith(QLatin1String("file://")) || t.startsWith(QLatin1Char('/'));
}

// Expects trimmed text, since a leading space would make both comparisons fail.
bool isWeb(const QString& url) {
  return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

}  // namespace

// The inner piece is not owned here and must outlive this object. Its signals are passed on as
// this object's own, so a listener needs to connect to the outer piece alone. The closing refresh
// makes the groups ready before the first row is measured.
MediaAlbumContent::MediaAlbumContent(MessageMediaContent* inner, Services services, QObject* parent)
    : MessageMediaContent(parent), _inner(inner), _services(std::move(services)) {
  if (_inner) {
    connect(_inner, &MessageMediaContent::changed, this, &MessageMediaContent::changed);
    connect(_inner, &MessageMediaContent::rowChanged, this, &MessageMediaContent::rowChanged);
    connect(_inner, &MessageMediaContent::layoutChanged, this, &MessageMediaContent::layoutChanged);
  }
  refresh();
}

void MediaAlbumContent::refresh() {
  const QList<Message> messages = _services.messages ? _services.messages() : QList<Message>();
  const int64_t hash = ConversationMediaRules::computeStableMediaHash(messages);
  const uint64_t identity = ConversationMediaRules::imageIdentity(messages);
  // Both fingerprints have to match to skip the work; a move in either one regroups the albums and
  // causes a new layout.
  if (hash == _hash && identity == _imageIdentity) return;
  _hash = hash;
  _imageIdentity = identity;
  _groups = MediaAlbumGroups::computeMediaGroups(messages);
  _startById.clear();
  _hiddenIds.clear();
  // Group results are positions in this very message list. They are keyed by stable id here
  // because rows ask by id.
  for (int start : _groups.groupStarts) _startById.insert(messages[start].stableMessageId(), start);
  for (int hidden : _groups.hiddenIndexes) _hiddenIds.insert(messages[hidden].stableMessageId());
  // Raised before the signal, so a listener that asks for layoutRevision at once already gets the
  // new number.
  ++_revision;
  Q_EMIT layoutChanged();
}

// The result belongs to the current groups, which refresh replaces, so don't hold the pointer
// across a refresh.
const AlbumGroupData* MediaAlbumContent::albumAt(const QString& stableId) const {
  const auto it = _startById.constFind(stableId);
  if (it == _startById.constEnd()) return nullptr;
  return _groups.albumStartingAt(*it);
}

bool MediaAlbumContent::hidesRow(const QString& stableId) const { return _hiddenIds.contains(stableId); }

std::optional<MessageMediaBox> MediaAlbumContent::boxFor(const MessageBubbleRow& row) {
  const QString id = row.message.stableMessageId();
  const AlbumGroupData* album = albumAt(id);
  if (!album) return _inner ? _inner->boxFor(row) : std::nullopt;
  const double width = ConversationMediaRules::albumGridWidth(row.maxWidth);
  _widthById.insert(id, width);
  MessageMediaBox box;
  box.size = MediaAlbumGrid::sizeFor(int(album->images.size()), width);
  box.bare = true;
  return box;
}

// Mixes both counters, so a step in either one alone changes the result: own revision 2 with inner
// revision 5 gives 15843.
int MediaAlbumContent::layoutRevision(const QString& stableId) const {
  return _revision * 7919 + (_inner ? _inner->layoutRevision(stableId) : 0);
}

// 240 stands in until boxFor has measured the row.
double MediaAlbumContent::_width(const QString& stableId) const { return _widthById.value(stableId, 240); }

// Tries the preview address first and the raw address second; the first one that names a file is
// the one judged below.
std::optional<QString> MediaAlbumContent::localPathOf(const AlbumImage& image, bool own) const {
  const QString absolute = FileUrlResolver().resolveRelative(image.url);
  const QString preview = FileUrlResolver().resolvePreviewUrl(image.info(), absolute).value_or(absolute);
  std::optional<QString> local = existingLocalPath(preview);
  if (!local) local = existingLocalPath(image.url);
  if (!local) return std::nullopt;
  if (own) return local;
  // Another sender's path is read only inside the program's own folders.
  const QString canonical = QFileInfo(*local).canonicalFilePath();
  // Canonical paths have links and ".." resolved, so the comparison is made on where the file
  // really lies. The added slash keeps a folder "media" from matching a neighbour "media2", and a
  // folder that doesn't exist yields an empty root and is skipped.
  for (const QString& folder : _services.trustedFolders) {
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (!root.isEmpty() && canonical.startsWith(root + QLatin1Char('/'))) return local;
  }
  return std::nullopt;
}

// Runs during painting, so it never waits: it returns the kept tile, or starts a load and returns
// a default tile, which means loading.
MediaAlbumGrid::Tile MediaAlbumContent::tileOf(const AlbumImage& image, bool own) {
  // The longer of the two lengths is 280, so ratio 2 asks for 560 pixels; the clamp keeps the
  // result between 280 and 840.
  const int pixels = int(std::max(MediaAlbumGrid::kHeight, 280.0) * std::clamp(_services.devicePixelRatio, 1.0, 3.0));
  const QString absolute = FileUrlResolver().resolveRelative(image.url);
  if (image.encrypted) {
    // The payload signature is part of the key, so changed key material misses the old entry and
    // loads again, even at the same address.
    const QString key =
        QStringLiteral("enc|") + absolute + QLatin1Char('|') + MediaAlbumGroups::payloadSignature(image.info());
    if (const auto it = _tiles.constFind(key); it != _tiles.constEnd()) return *it;
    if (!_loading.contains(key)) {
      // Marked before the call, because the coroutine runs at once up to its first suspension and
      // may already reach _store, which removes the mark. The mark also keeps repeated paints from
      // starting the same load twice.
      _loading.insert(key);
      ++_loadsStarted;
      _loadEncrypted(QPointer<MediaAlbumContent>(this), key, image.info(), absolute, pixels);
    }
    return {};
  }
  const QString preview = FileUrlResolver().resolvePreviewUrl(image.info(), absolute).value_or(absolute);
  const std::optional<QString> local = localPathOf(image, own);
  // A path on this computer is never turned into an address on our server.
  const QString safe = isWeb(preview.trimmed()) && !isExplicitLocal(image.url) ? preview.trimmed() : QString();
  // This outcome is not kept, so the next paint looks again and finds a file that has appeared
  // meanwhile.
  if (!local && safe.isEmpty()) return {MediaAlbumGrid::Tile::Kind::broken, {}};
  // The prefixes keep files and addresses apart: once a local file exists, the tile moves to a new
  // key and no longer depends on what the download gave.
  const QString key = local ? QStringLiteral("file|") + *local : QStringLiteral("url|") + safe;
  if (const auto it = _tiles.constFind(key); it != _tiles.constEnd()) return *it;
  if (!_loading.contains(key)) {
    _loading.insert(key);
    ++_loadsStarted;
    QMap<QString, QString> headers;
    const std::optional<QString> token = _services.token ? _services.token() : std::nullopt;
    // The token goes out only when all conditions hold: no local file, a non-empty token, an
    // address that needs it and a server confirmed as our own. Without the isOwnServer callback no
    // token is sent.
    if (!local && token && !token->isEmpty() && FileUrlResolver::requiresAuth(safe) && _services.isOwnServer &&
        _services.isOwnServer(QUrl(safe)))
      headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token);
    _loadPlain(QPointer<MediaAlbumContent>(this), key, safe, local, headers, pixels);
  }
  return {};
}

// Failures are kept like pictures, so a broken or locked tile is not tried again under the same
// key.
void MediaAlbumContent::_store(const QString& key, MediaAlbumGrid::Tile tile) {
  _loading.remove(key);
  _tiles.insert(key, std::move(tile));
  Q_EMIT changed();
}

// Looks for a file in order of cost: local path, media cache, download. It is static and takes its
// arguments by value because the widget content may be destroyed while the coroutine is suspended;
// `self` is checked after each wait before it is used.
QCoro::Task<void> MediaAlbumContent::_loadPlain(QPointer<MediaAlbumContent> self, QString key, QString url,
                                                std::optional<QString> local, QMap<QString, QString> headers,
                                                int pixels) {
  std::optional<QString> file = local;
  if (!file && self && self->_services.cachedFile) file = self->_services.cachedFile(url);
  if (!file && self && self->_services.download) {
    auto downloading = self->_services.download(url, headers);
    file = co_await std::move(downloading);
  }
  if (!self) co_return;
  if (!file) {
    self->_store(key, {MediaAlbumGrid::Tile::Kind::broken, {}});
    co_return;
  }
  // Decoding goes to the pool so that a large photo doesn't hold up painting.
  auto decoding = QtConcurrent::run(&backgroundPool(), &decodeFile, *file, pixels);
  QImage picture = co_await decoding;
  if (!self) co_return;
  if (picture.isNull())
    self->_store(key, {MediaAlbumGrid::Tile::Kind::broken, {}});
  else
    self->_store(key, {MediaAlbumGrid::Tile::Kind::picture, std::move(picture)});
}

QCoro::Task<void> MediaAlbumContent::_loadEncrypted(QPointer<MediaAlbumContent> self, QString key, Json info,
                                                    QString url, int pixels) {
  // Without a decrypting service the tile gets the padlock straight away, before anything is
  // awaited.
  if (!self || !self->_services.encrypted) {
    if (self) self->_store(key, {MediaAlbumGrid::Tile::Kind::locked, {}});
    co_return;
  }
  QByteArray bytes;
  bool failed = false;
  // Nobody awaits this task, so exceptions are turned into a flag here. The flag also lets the
  // check of `self` come first for both outcomes.
  try {
    auto loading = self->_services.encrypted->load(std::move(info), std::move(url));
    bytes = co_await std::move(loading);
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  // Any failure keeps the padlock until the tile's URL or key material changes.
  if (failed) {
    self->_store(key, {MediaAlbumGrid::Tile::Kind::locked, {}});
    co_return;
  }
  auto decoding = QtConcurrent::run(&backgroundPool(), &decodeBytes, bytes, pixels);
  QImage picture = co_await decoding;
  if (!self) co_return;
  // Bytes that arrived but are no readable picture show as broken, which tells them apart from the
  // padlock of a failed load.
  if (picture.isNull())
    self->_store(key, {MediaAlbumGrid::Tile::Kind::broken, {}});
  else
    self->_store(key, {MediaAlbumGrid::Tile::Kind::picture, std::move(picture)});
}

void MediaAlbumContent::paint(QPainter& painter, const MessageBubbleRow& row, const MessageBubbleGeometry& geometry) {
  const QString id = row.message.stableMessageId();
  const AlbumGroupData* album = albumAt(id);
  if (!album) {
    if (_inner) _inner->paint(painter, row, geometry);
    return;
  }
  const bool own = row.isMine;
  MediaAlbumGrid::Inputs inputs;
  inputs.images = album->images;
  inputs.isOwn = own;
  inputs.width = geometry.mediaBox.width();
  inputs.selectionMode = _services.selectionMode && _services.selectionMode();
  std::function<bool(int64_t)> selected = _services.isSelected;
  inputs.isSelected = [selected](const AlbumImage& image) { return selected && selected(image.messageId); };
  const std::vector<AlbumImage>& images = album->images;
  // Captures the album's images by reference, so this callback is good for the paint call below
  // and must not be stored.
  inputs.tile = [this, &images, own](int index) { return tileOf(images[size_t(index)], own); };
  // Without a dark callback the grid is painted for the dark theme.
  MediaAlbumGrid::paint(painter, geometry.mediaBox, inputs, !_services.dark || _services.dark());
}

void MediaAlbumContent::setVisibleFractions(const QHash<QString, double>& fractions) {
  if (_inner) _inner->setVisibleFractions(fractions);
}

// Expects the point measured from the album's top left corner, as tileRects lays the tiles out.
std::optional<int> MediaAlbumContent::_tileAt(const QString& stableId, const QPointF& point) const {
  const AlbumGroupData* album = albumAt(stableId);
  if (!album) return std::nullopt;
  return MediaAlbumGrid::tileAt(int(album->images.size()), _width(stableId), point);
}

void MediaAlbumContent::_openOrSelect(const AlbumGroupData& album, int index) {
  // activate passes its index on unchecked, so the range is tested here.
  if (index < 0 || index >= int(album.images.size())) return;
  const AlbumImage& image = album.images[size_t(index)];
  // In selection mode a tap never opens the viewer, even when no select callback is set.
  if (_services.selectionMode && _services.selectionMode()) {
    if (_services.select) _services.select(image);
    return;
  }
  // A picture with neither a web address nor an encrypted payload has nothing to open.
  const QString absolute = FileUrlResolver().resolveRelative(image.url);
  const QString preview = FileUrlResolver().resolvePreviewUrl(image.info(), absolute).value_or(absolute);
  if (!image.encrypted && (!isWeb(preview.trimmed()) || isExplicitLocal(image.url))) return;
  // Works on a copy, so resolving the addresses leaves the album as it was. The whole album is
  // handed over, including images behind the "+N", and `index` keeps its meaning.
  std::vector<AlbumImage> images = album.images;
  for (AlbumImage& each : images) each.url = FileUrlResolver().resolveRelative(each.url);
  if (_services.open) _services.open(std::move(images), index);
}

bool MediaAlbumContent::tap(const QString& stableId, const QPointF& point) {
  const AlbumGroupData* album = albumAt(stableId);
  if (!album) return _inner && _inner->tap(stableId, point);
  // A tap in the gap between tiles selects nothing but still counts as handled.
  if (const std::optional<int> index = _tileAt(stableId, point)) _openOrSelect(*album, *index);
  return true;
}

// The album swallows double taps without acting on them.
bool MediaAlbumContent::doubleTap(const QString& stableId, const QPointF& point) {
  if (albumAt(stableId)) return true;
  return _inner && _inner->doubleTap(stableId, point);
}

bool MediaAlbumContent::secondaryTap(const QString& stableId, const QPointF& point) {
  const AlbumGroupData* album = albumAt(stableId);
  if (!album) return _inner && _inner->secondaryTap(stableId, point);
  // A right click selects in either mode.
  const std::optional<int> index = _tileAt(stableId, point);
  if (index && _services.select) _services.select(album->images[size_t(*index)]);
  return true;
}

// A long press is claimed only in selection mode and over a tile; longPress itself doesn't test
// the mode again.
bool MediaAlbumContent::takesLongPress(const QString& stableId, const QPointF& point) const {
  if (albumAt(stableId)) return _services.selectionMode && _services.selectionMode() && _tileAt(stableId, point);
  return _inner && _inner->takesLongPress(stableId, point);
}

void MediaAlbumContent::longPress(const QString& stableId, const QPointF& point) {
  const AlbumGroupData* album = albumAt(stableId);
  if (!album) {
    if (_inner) _inner->longPress(stableId, point);
    return;
  }
  const std::optional<int> index = _tileAt(stableId, point);
  if (index && _services.select) _services.select(album->images[size_t(*index)]);
}

// An album has no single picture to hand out, so its rows give a null image.
QImage MediaAlbumContent::heldPicture(const QString& stableId) const {
  if (albumAt(stableId)) return {};
  return _inner ? _inner->heldPicture(stableId) : QImage();
}

std::vector<MessageMediaContent::Control> MediaAlbumContent::controls(const QString& stableId) const {
  const AlbumGroupData* album = albumAt(stableId);
  if (!album) return _inner ? _inner->controls(stableId) : std::vector<Control>{};
  std::vector<Control> controls;
  const int count = int(album->images.size());
  const std::vector<QRectF> rects = MediaAlbumGrid::tileRects(count, _width(stableId));
  // There is a control for each drawn tile, while the label counts the whole album: seven images
  // give four controls, numbered 1 to 4 of 7. The position in this list is the index that activate
  // expects.
  for (size_t k = 0; k < rects.size(); ++k)
    controls.push_back({QStringLiteral("Изображение %1 из %2").arg(k + 1).arg(count), rects[k]});
  return controls;
}

void MediaAlbumContent::activate(const QString& stableId, int index) {
  const AlbumGroupData* album = albumAt(stableId);
  if (!album) {
    if (_inner) _inner->activate(stableId, index);
    return;
  }
  // Takes the same path as a tap, so selection mode and the checks before opening apply here too.
  _openOrSelect(*album, index);
}

}  // namespace tamrix
