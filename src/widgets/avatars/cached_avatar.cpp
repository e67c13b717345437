/*
 * Shows one user's avatar as a circle and keeps it current while the avatar cache changes. A
 * resolved address goes through _load, which takes a synchronous cache hit or starts _fetch.
 * Either way the bytes reach _showImage, which takes a decoded square from ImageCache or has
 * _decode make one on the background pool. Two counters, one for loads and one for shown images,
 * let a finished coroutine see that it has been overtaken. Painting reads only the state left
 * behind: picture, loading ring, or the letter or bot look. The static paint draws the same look
 * without a widget.
 */
#include "widgets/avatars/cached_avatar.h"

#include "core/background_pool.h"
#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "services/bots/bot_registry.h"
#include "services/media/image_cache.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent>

#include <cmath>

namespace tamrix {

namespace {

// Runs on a pool thread, so it works on its arguments alone. A 400x200 source with pixels 80 is
// read at 160x80, then cropped from x 40 to the middle 80x80.
QImage cachedDecodeSquare(const QByteArray& bytes, int pixels) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize source = reader.size();
  if (pixels >= 1 && source.isValid()) {
    // Cover the square: the shorter side becomes `pixels`, the codec scales while it reads.
    reader.setScaledSize(source.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding));
  }
  QImage image = reader.read();
  if (image.isNull()) return image;
  // When the size is not known up front the image arrives unscaled. If it is smaller than the
  // square, the crop starts at negative offsets, and the intersection then keeps the whole image
  // rather than adding empty borders.
  if (pixels >= 1 && image.size() != QSize(pixels, pixels)) {
    const QRect crop((image.width() - pixels) / 2, (image.height() - pixels) / 2, pixels, pixels);
    image = image.copy(crop.intersected(image.rect()));
  }
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The highlight sits up and to the left: in a 40 px box at the origin its centre is (9, 9) and it
// fades out 20 px from there. It leaves its own brush and no pen on the painter.
void paintGloss(QPainter& p, const QRectF& box, double alpha) {
  QRadialGradient gloss(QPointF(box.left() + box.width() * (1 - 0.55) / 2, box.top() + box.height() * (1 - 0.55) / 2),
                        box.width() * 0.5);
  QColor from(Qt::white);
  from.setAlphaF(alpha);
  QColor to(Qt::white);
  to.setAlphaF(0);
  gloss.setColorAt(0, from);
  gloss.setColorAt(1, to);
  p.setBrush(gloss);
  p.setPen(Qt::NoPen);
  p.drawEllipse(box);
}

QColor avatarWithAlpha(QColor c, double a) {
  c.setAlphaF(a);
  return c;
}

}  // namespace

CachedAvatar::CachedAvatar(CachedAvatarParams params, AvatarCacheService& cache, QWidget* parent, Clock* clock)
    : QWidget(parent), _params(std::move(params)), _cache(cache), _clock(clock ? clock : &Clock::system()) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(sizeHint());
  // An event counts if either the address or the user matches, so a new picture for the same user
  // arrives even under another address. It brings the image along, so no load is needed.
  connect(&_cache, &AvatarCacheService::avatarUpdated, this, [this](const AvatarUpdateEvent& event) {
    const bool sameUrl = _resolved && event.url == *_resolved;
    const bool sameUser = _params.userId && event.userId == _params.userId;
    if (!sameUrl && !sameUser) return;
    _failed = false;
    _showImage(event.image);
  });
  connect(&_cache, &AvatarCacheService::cacheReset, this, [this] {
    // A reset cache gives the address its full number of retries again.
    _retryCount = 0;
    _load();
  });
  _resolved = _cache.resolveUrl(_params.avatarUrl);
  _load();
}

// Room around the circle for the glow, which reaches past it.
static double glowMargin(const CachedAvatarParams& params) { return params.showGlow ? 14.0 : 0.0; }

QSize CachedAvatar::sizeHint() const {
  // The glow margin counts on both sides: size 40 gives 40 px without glow and 68 px with it.
  const int side = static_cast<int>(std::ceil(_params.size + 2 * glowMargin(_params)));
  return {side, side};
}

// Resolved on first use and kept until setParams sees another name or user id.
const AvatarColors& CachedAvatar::colors() {
  if (!_colors) _colors = AvatarColorMap::resolve(_params.name, _params.userId);
  return *_colors;
}

int CachedAvatar::_pixelSize() const {
  const double ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
  // Device pixels, so the decoded square matches the screen: size 40 at ratio 1.5 gives 60.
  return static_cast<int>(std::lround(_params.size * ratio));
}

void CachedAvatar::setParams(CachedAvatarParams params) {
  if (params == _params) return;
  if (params.name != _params.name || params.userId != _params.userId) _colors.reset();
  // Resolved before the move below, which empties params. The comparisons with the old _params
  // must also come before it.
  const auto newResolved = _cache.resolveUrl(params.avatarUrl);
  const bool sizeChanged = params.size != _params.size || params.showGlow != _params.showGlow;
  _params = std::move(params);
  if (sizeChanged) setFixedSize(sizeHint());
  if (newResolved != _resolved) {
    _resolved = newResolved;
    _retryCount = 0;
    _load();
  } else if (sizeChanged && _image) {
    // Same address at another size: the bytes are at hand, so only the decode for the new pixel
    // size is needed, not a load.
    _showImage(*_image);
  }
  update();
}

void CachedAvatar::_load() {
  // Raised before any return, so that a fetch still running for an earlier address is ignored even
  // when the new address is empty.
  const quint64 generation = ++_generation;
  if (!_resolved || _resolved->isEmpty()) {
    _image.reset();
    _decoded = QImage();
    _loading = false;
    // Without an address there is nothing to retry; the failed state makes painting fall back to
    // the letter or bot avatar.
    _failed = true;
    update();
    return;
  }
  if (auto hit = _cache.getCachedSync(*_resolved)) {
    _loading = false;
    _failed = false;
    _showImage(*hit);
    return;
  }
  // A picture already on screen stays there during the load, as the ring is painted only when no
  // picture shows.
  _loading = true;
  update();
  _fetch(QPointer<CachedAvatar>(this), generation, *_resolved, _params.userId);
}

// Static, with its arguments taken by value, because the widget may be destroyed while the
// coroutine is suspended. After the await, self must be checked before any member is touched.
QCoro::Task<void> CachedAvatar::_fetch(QPointer<CachedAvatar> self, quint64 generation, QString url,
                                       std::optional<QString> userId) {
  std::optional<AvatarImage> image;
  bool threw = false;
  try {
    auto load = self->_cache.getAvatar(url, userId);
    image = co_await load;
  } catch (...) {
    threw = true;
  }
  if (!self || self->_generation != generation) co_return;
  self->_loading = false;
  if (threw || !image) {
    self->_failed = true;
    // Both outcomes hide the picture through _failed, but only an empty answer discards the image
    // held so far; an exception leaves it in place.
    if (!threw) {
      self->_image.reset();
      self->_decoded = QImage();
    }
    self->update();
    self->_scheduleRetry();
    co_return;
  }
  self->_failed = false;
  self->_showImage(*image);
}

void CachedAvatar::_scheduleRetry() {
  if (_retryCount >= kMaxRetries || !_params.avatarUrl || _params.avatarUrl->isEmpty()) return;
  // The wait grows with each try: 2 s, then 4 s, and with kMaxRetries at 2 the third failure
  // schedules nothing. A success does not reset the count; a new address or a cache reset does.
  const auto delay = kRetryBase + kRetryBase * _retryCount;
  ++_retryCount;
  if (!_retryTimer) {
    _retryTimer = _clock->createTimer(this);
    _retryTimer->setSingleShot(true);
    connect(_retryTimer, &ClockTimer::timeout, this, [this] {
      // An update event may have delivered a picture while the timer ran, and then no load is
      // needed.
      if (_failed) _load();
    });
  }
  _retryTimer->start(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
}

void CachedAvatar::_showImage(const AvatarImage& image) {
  _image = image;
  const int pixels = _pixelSize();
  // The pixel size is part of the key, so one image drawn at 40 and at 80 pixels has two entries.
  // _decode must build its key the same way.
  const QString key = image.identity + QLatin1Char('@') + QString::number(pixels);
  // Raised even when the cache has the picture, since a slower decode of an earlier image would
  // otherwise replace it. Until a new decode ends, the previous _decoded stays.
  const quint64 generation = ++_imageGeneration;
  if (auto kept = ImageCache::instance().get(key)) {
    _decoded = *kept;
    update();
    return;
  }
  _decode(QPointer<CachedAvatar>(this), generation, image, pixels);
}

QCoro::Task<void> CachedAvatar::_decode(QPointer<CachedAvatar> self, quint64 generation, AvatarImage image,
                                        int pixels) {
  const QByteArray bytes = image.bytes;
  auto future = QtConcurrent::run(&backgroundPool(), [bytes, pixels] { return cachedDecodeSquare(bytes, pixels); });
  QImage decoded = co_await future;
  // Counted before the check for newer images, so overtaken decodes are included.
  if (self) ++self->_decodesEnded;
  if (!self || self->_imageGeneration != generation) co_return;
  // A picture that does not decode shows the letter or bot avatar.
  if (!decoded.isNull())
    ImageCache::instance().put(image.identity + QLatin1Char('@') + QString::number(pixels), decoded);
  self->_decoded = decoded;
  self->update();
}

// The caller's isBot wins over the registry, which is asked only when that flag is off. A bot
// without a kind becomes "generic".
CachedAvatar::BotInfo CachedAvatar::botInfoOf(const CachedAvatarParams& params) {
  if (params.isBot) {
    const QString kind = params.botKind.value_or(QStringLiteral("generic"));
    return {true, params.botKind == QStringLiteral("ai"), kind};
  }
  // Qualified because the nested BotInfo hides the namespace's type of the same name.
  const tamrix::BotInfo& known = BotRegistry::instance().lookup(params.userId);
  return {known.isBot, known.isAiBot, known.botKind.value_or(QStringLiteral("generic"))};
}

// Without a picture the whole avatar already carries the bot's glyph, so a badge would repeat it.
// paint tests the same condition on its own arguments.
bool CachedAvatar::showsBadge() const {
  const BotInfo bot = botInfo();
  return (bot.isBot || bot.isAiBot) && showsPicture();
}

BotLook CachedAvatar::botLook(const QString& kind) {
  const QColor generic1 = FixedHues::botGeneric(), generic2 = FixedHues::botGenericDeep();
  if (kind == QLatin1String("ai"))
    return {GlassIcon::sparkles, FixedColors::accentCyan(), FixedColors::accentViolet(), FixedColors::accentCyan(),
            FixedColors::accentViolet()};
  if (kind == QLatin1String("monitor"))
    return {GlassIcon::heartMonitor, FixedHues::botHealth(), FixedHues::botHealthDeep(), FixedHues::botHealth(),
            avatarWithAlpha(FixedHues::botHealth(), 0.8)};
  if (kind == QLatin1String("generic"))
    return {GlassIcon::robot, generic1, generic2, generic1, avatarWithAlpha(generic1, 0.8)};
  // An unknown kind shares the generic avatar but has a cyan badge.
  return {GlassIcon::robot, generic1, generic2, FixedColors::accentCyan(),
          avatarWithAlpha(FixedColors::accentCyan(), 0.8)};
}

// The glow reaches up to 14 px outside the box, so the caller must leave that room.
void CachedAvatar::paint(QPainter& p, const QRectF& box, const CachedAvatarParams& params, const QImage* picture,
                         const AvatarColors& colors, const BotInfo& bot, const QPalette& palette) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double size = box.width();
  if (params.showGlow) {
    // #00D9FF at 30 %, blur 12, spread 2: rings fading outwards.
    for (int i = 6; i >= 1; --i) {
      // Rings grow by 14 px down to 4 px, the largest matching glowMargin. Each is a full disc at
      // 5 %, so next to the avatar all six overlap to about 26 %.
      const double grow = 2 + i * 2.0;
      p.setPen(Qt::NoPen);
      p.setBrush(avatarWithAlpha(FixedColors::accentCyan(), 0.3 / 6));
      p.drawEllipse(box.adjusted(-grow, -grow, grow, grow));
    }
  }
  QPainterPath circle;
  circle.addEllipse(box);
  p.save();
  p.setClipPath(circle);
  const bool isBotLike = bot.isBot || bot.isAiBot;
  if (picture && !picture->isNull()) {
    // Shows through where the picture is transparent.
    p.fillPath(circle, params.backgroundColor.value_or(palette.color(QPalette::Button)));
    p.drawImage(box, *picture);
  } else if (isBotLike) {
    const BotLook look = botLook(bot.kind);
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, look.avatarFrom);
    fill.setColorAt(1, look.avatarTo);
    p.fillPath(circle, fill);
    paintGloss(p, box, 0.42);
    const double glyph = size * 0.5;
    const QRectF glyphBox(box.center().x() - glyph / 2, box.center().y() - glyph / 2, glyph, glyph);
    paintGlassIcon(p, look.icon, glyphBox.translated(0, 1.2), avatarWithAlpha(Qt::black, 0.35));
    paintGlassIcon(p, look.icon, glyphBox, Qt::white);
  } else {
    if (params.backgroundColor) {
      p.fillPath(circle, *params.backgroundColor);
    } else {
      QRadialGradient fill = AvatarColorMap::skittlesGradient(colors.background);
      p.fillPath(circle, fill);
    }
    paintGloss(p, box, 0.38);
    QFont font = p.font();
    // Qt needs a pixel size above zero, hence the lower bound; a 40 px avatar gets 18.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size * 0.44))));
    font.setWeight(QFont::ExtraBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    p.setFont(font);
    const auto text = [&](QPointF offset, QColor color) {
      p.setPen(color);
      p.drawText(box.translated(offset), Qt::AlignCenter, colors.letter);
    };
    // Highlight and shadows come first, so that the letter itself ends up on top.
    text({-0.6, -0.6}, avatarWithAlpha(Qt::white, 0.4));
    text({0, 2}, avatarWithAlpha(Qt::black, 0.2));
    text({1.0, 1.2}, avatarWithAlpha(Qt::black, 0.5));
    text({0, 0}, colors.foreground);
  }
  // Ends the circular clip, which would cut off the corners of the badge and the dot.
  p.restore();
  if (params.borderWidth > 0) {
    p.setPen(QPen(params.borderColor.value_or(palette.color(QPalette::Mid)), params.borderWidth));
    p.setBrush(Qt::NoBrush);
    // The stroke is centred on its path, so moving in by half its width keeps the border inside
    // the box.
    const double half = params.borderWidth / 2;
    p.drawEllipse(box.adjusted(half, half, -half, -half));
  }
  const QColor surface = palette.color(QPalette::Window);
  if (isBotLike && picture && !picture->isNull()) {
    const BotLook look = botLook(bot.kind);
    const double badge = size * 0.32;
    const QRectF badgeBox(box.left(), box.bottom() - badge, badge, badge);
    QLinearGradient fill(badgeBox.topLeft(), badgeBox.bottomRight());
    fill.setColorAt(0, look.badgeFrom);
    fill.setColorAt(1, look.badgeTo);
    p.setBrush(fill);
    p.setPen(QPen(surface, 1.5));
    p.drawEllipse(badgeBox);
    const double glyph = badge * 0.62;
    paintGlassIcon(p, look.icon,
                   QRectF(badgeBox.center().x() - glyph / 2, badgeBox.center().y() - glyph / 2, glyph, glyph),
                   Qt::white);
  }
  if (params.showOnlineIndicator) {
    const double dot = size * 0.28;
    const QRectF dotBox(box.right() - dot, box.bottom() - dot, dot, dot);
    // An unset isOnline is drawn as offline.
    p.setBrush(params.isOnline == true ? FixedHues::online() : FixedHues::offline());
    p.setPen(QPen(surface, 2));
    p.drawEllipse(dotBox);
  }
  p.restore();
}

void CachedAvatar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const double margin = glowMargin(_params);
  const QRectF box(margin, margin, _params.size, _params.size);
  const QImage* picture = showsPicture() ? &_decoded : nullptr;
  const bool loadingRing = _loading && !picture;
  // Kept as a layer: avatars sit in headers laid over the message list, which repaints them with
  // every frame of its scroll.
  const CachedAvatarParams& a = _params;
  const BotInfo bot = botInfo();
  // The picture's cacheKey differs for another QImage, so a new decode gives a new key and a fresh
  // layer.
  const QString key = layerKey(picture ? picture->cacheKey() : 0, loadingRing, a.name, a.userId, a.size,
                               a.backgroundColor, a.isOnline, a.showOnlineIndicator, a.showGlow, a.borderWidth,
                               a.borderColor, bot.isBot, bot.isAiBot, bot.kind);
  _layer.paintWidget(p, *this, key, [&](QPainter& layer) {
    if (loadingRing) {
      // The ring of a load under way, over the theme's container fill.
      layer.setRenderHint(QPainter::Antialiasing);
      layer.setPen(Qt::NoPen);
      layer.setBrush(_params.backgroundColor.value_or(palette().color(QPalette::Button)));
      layer.drawEllipse(box);
      const double ring = _params.size * 0.4;
      layer.setPen(QPen(palette().color(QPalette::ButtonText), 2, Qt::SolidLine, Qt::RoundCap));
      // Angles are in sixteenths of a degree: from twelve o'clock clockwise over 270 degrees,
      // leaving the upper left quarter open.
      layer.drawArc(QRectF(box.center().x() - ring / 2, box.center().y() - ring / 2, ring, ring), 90 * 16,
                    -270 * 16);
      return;
    }
    paint(layer, box, _params, picture, colors(), bot, palette());
  });
}

}  // namespace tamrix
