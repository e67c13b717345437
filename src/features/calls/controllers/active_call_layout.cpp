/*
 * Computes where things go on the active-call screen and which title, picture and avatar it shows,
 * from the call's media state and plain sizes alone. `hasRemoteVideo` is the shared test behind
 * both the main stage and the small tile. The tile's resting place and its dragging go through one
 * set of limits, so they agree on where it may be. Avatar addresses are first made absolute, and
 * the request headers are then decided from the resulting address.
 */
#include "features/calls/controllers/active_call_layout.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace tamrix {

bool ActiveCallLayout::isCompact(QSizeF size, double textScale, bool groupCall) {
  if (size.height() < 680 || size.width() < 430 || textScale > 1.1) return true;
  return groupCall && size.height() < 760;
}

ActiveCallLayout::Sizes ActiveCallLayout::sizes(bool compact) {
  // The regular values are the defaults of `Sizes`; the compact branch overrides every one of
  // them. A field added to the struct keeps its regular value in compact mode until it is set here
  // too.
  Sizes s;
  if (!compact) return s;
  s.compact = true;
  s.sidebarLeft = 12;
  s.sidebarTop = 72;
  s.sidebarBottom = 122;
  s.sidebarWidth = 74;
  s.railMaxHeight = 280;
  s.railGap = 12;
  s.addButton = 44;
  s.markerAvatar = 36;
  s.markerWaveGap = 6;
  s.underControls = 0;
  s.pipReserve = 140;
  s.pipMargin = 8;
  s.buttonSize = 46;
  s.iconSize = 20;
  s.hangupIconSize = 22;
  s.labelFontSize = 9;
  s.labelGap = 1;
  s.spacing = 8;
  s.horizontalPadding = 16;
  s.verticalPadding = 2;
  return s;
}

bool ActiveCallLayout::hasRemoteVideo(const CallScreenMedia& media) {
  if (media.isQuicVideoActive) return true;
  for (const CallScreenParticipant& p : media.remoteParticipants())
    if (media.streamOf(p.userId)) return true;
  return false;
}

// The number of remote participants decides the layout once remote video exists: five or more give
// the active speaker, two to four the grid. `pipSwapped` has an effect only with exactly one,
// where the main picture and the tile trade places.
ActiveCallLayout::Stage ActiveCallLayout::stage(const CallScreenMedia& media, bool pipSwapped) {
  const size_t remote = media.remoteParticipants().size();
  if (hasRemoteVideo(media)) {
    if (remote > 4) return Stage::activeSpeaker;
    if (remote > 1) return Stage::grid;
    // QUIC video reported before anyone is listed: the own camera, as before the peer's media.
    if (remote == 0) return media.isLocalVideoOn ? Stage::own : Stage::avatar;
    return pipSwapped ? Stage::own : Stage::peer;
  }
  return media.isLocalVideoOn ? Stage::own : Stage::avatar;
}

bool ActiveCallLayout::showsPip(const CallScreenMedia& media) {
  if (!media.isVideoCall || !media.isLocalVideoOn) return false;
  const std::vector<CallScreenParticipant> remote = media.remoteParticipants();
  // With several remote participants the stage is a grid or an active speaker, or has no remote
  // video, so there is no single peer picture to pair the tile with.
  if (remote.size() > 1) return false;
  return hasRemoteVideo(media);
}

// Cells take the column width first and shrink only if the rows would not fit. For three cells in
// a 424 by 624 area at the origin, the inner area is 400 by 600 with two rows. A width of 194
// would need a height of about 345, but only (600 - 12) / 2 = 294 is available, so cells become
// 165.375 by 294 and start at x = 40.625.
std::vector<QRectF> ActiveCallLayout::gridCells(QRectF area, int count) {
  std::vector<QRectF> cells;
  if (count <= 0) return cells;
  const QRectF inner = area.adjusted(12, 12, -12, -12);
  const int columns = count == 1 ? 1 : 2;
  // Rounds up, so an odd count gets a last row with one cell, which stays in the left column.
  const int rows = (count + columns - 1) / columns;
  constexpr double gap = 12;
  double width = (inner.width() - gap * (columns - 1)) / columns;
  double height = width * 16.0 / 9.0;
  const double fitHeight = (inner.height() - gap * (rows - 1)) / rows;
  if (height > fitHeight) {
    // An area too small for its insets and gaps makes `fitHeight` negative; the floor gives empty
    // cells instead of inverted ones.
    height = std::max(0.0, fitHeight);
    width = height * 9.0 / 16.0;
  }
  const double totalW = width * columns + gap * (columns - 1);
  const double totalH = height * rows + gap * (rows - 1);
  const double left = inner.left() + (inner.width() - totalW) / 2;
  const double top = inner.top() + (inner.height() - totalH) / 2;
  for (int i = 0; i < count; ++i) {
    const int row = i / columns;
    const int column = i % columns;
    cells.emplace_back(left + column * (width + gap), top + row * (height + gap), width, height);
  }
  return cells;
}

ActiveCallLayout::SpeakerLayout ActiveCallLayout::speakerLayout(QRectF area, int thumbnails) {
  SpeakerLayout out;
  const QRectF inner = area.adjusted(12, 12, -12, -12);
  // The strip and the gap of 10 above it are taken off the main picture's height. A 400 by 600
  // area at the origin gives a main picture 470 high from y = 12, and thumbnails from 492 to 588,
  // the inner bottom edge. In an area too low for the strip the main height is 0 and the strip
  // runs past the bottom.
  out.main = QRectF(inner.left(), inner.top(), inner.width(), std::max(0.0, inner.height() - kStripHeight - 10));
  const double top = out.main.bottom() + 10;
  // Thumbnails run left to right in steps of 94 and are not cut off at the area's width, so a long
  // strip extends beyond it and the caller has to handle the overflow.
  for (int i = 0; i < thumbnails; ++i)
    out.thumbnails.emplace_back(inner.left() + i * (kThumbWidth + 8), top, kThumbWidth, kStripHeight);
  return out;
}

namespace {

struct PipLimits {
  double minX, maxX, minY, maxY;
};

// The range for the tile's top left corner. The bottom keeps the safe margin and the reserve free.
// For a 400 by 800 view without safe margins, a reserve of 170 and a 120 by 160 tile, x runs from
// 8 to 272 and y from 8 to 470.
PipLimits limitsOf(const ActiveCallLayout::PipInput& in, QSizeF size) {
  const double edge = ActiveCallLayout::kPipEdge;
  PipLimits l;
  l.minX = edge;
  // In a view smaller than the tile the upper limit would fall below the lower one, and
  // `std::clamp` is undefined for such a range. The `max` here and for `maxY` collapses it to a
  // single point.
  l.maxX = std::max(edge, in.view.width() - size.width() - edge);
  l.minY = in.safe.top() + edge;
  l.maxY = std::max(l.minY, in.view.height() - size.height() - (in.safe.bottom() + in.reserve));
  return l;
}

}  // namespace

QRectF ActiveCallLayout::pipRect(const PipInput& in) {
  const QSizeF size = in.hidden ? kPipHandle : kPipSize;
  const PipLimits l = limitsOf(in, size);
  double x = 0;
  double y = 0;
  // `offset` is the tile's top left corner in view coordinates. It is clamped again on each call,
  // so a stored place stays within the limits after the view shrinks or the tile changes between
  // its full and handle size. Without an offset the tile rests in the bottom right corner.
  if (in.offset) {
    x = in.offset->x();
    y = in.offset->y();
  } else {
    x = in.view.width() - size.width() - 16;
    y = in.view.height() - size.height() - (in.safe.bottom() + in.reserve) - in.margin;
  }
  return QRectF(QPointF(std::clamp(x, l.minX, l.maxX), std::clamp(y, l.minY, l.maxY)), size);
}

QPointF ActiveCallLayout::draggedPip(const PipInput& in, QPointF delta) {
  // The drag starts from the clamped place, not from the raw `offset`. If the stored x is 500 but
  // the limit is 272, a move by -10 gives 262 at once instead of first using up the excess.
  const QRectF now = pipRect(in);
  const PipLimits l = limitsOf(in, now.size());
  return QPointF(std::clamp(now.left() + delta.x(), l.minX, l.maxX), std::clamp(now.top() + delta.y(), l.minY, l.maxY));
}

QString ActiveCallLayout::title(const CallScreenMedia& media, const QString& given) {
  // A blank `given` counts as none, so the peer's name takes over; both are trimmed before they
  // are compared with participants' names below.
  const QString titled = given.trimmed().isEmpty() ? media.peerName.value_or(QString()).trimmed() : given.trimmed();
  // Names that stand for no one: a title none was given, a participant not yet named.
  const auto placeholder = [](const QString& name) {
    const QString lower = name.trimmed().toLower();
    return lower.isEmpty() || lower == QStringLiteral("звонок") || lower == QStringLiteral("пользователь");
  };
  QStringList names;
  for (const CallScreenParticipant& p : media.remoteParticipants()) {
    const QString name = p.displayName.trimmed();
    if (!placeholder(name) && !names.contains(name)) names << name;
  }
  // `names` holds distinct real names only, so two participants with the same name do not turn a
  // direct call into a group here; the `isGroupCall` flag still does.
  const bool group = media.isGroupCall || names.size() > 1;
  // The title of a call that grew into a group is its first callee's name: one of them, not the
  // call's own.
  if (group && !names.isEmpty() && (placeholder(titled) || names.contains(titled))) {
    // Three names give the first two followed by "и ещё 1". The order is that of
    // `remoteParticipants`, so a reordering there changes the title.
    QString joined = names.mid(0, kTitleNames).join(QStringLiteral(", "));
    if (names.size() > kTitleNames) joined += QStringLiteral(" и ещё %1").arg(names.size() - kTitleNames);
    return joined;
  }
  if (!titled.isEmpty()) return titled;
  if (!names.isEmpty()) return names.front();
  return QStringLiteral("Звонок");
}

std::optional<QString> ActiveCallLayout::resolveUrl(const std::optional<QString>& url, const QString& apiBase) {
  if (!url || url->trimmed().isEmpty()) return std::nullopt;
  QString text = url->trimmed();
  // An address with a scheme of its own is no path under the API: only http(s) ones pass below.
  static const QRegularExpression withScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
  if (!withScheme.match(text).hasMatch()) {
    QString base = apiBase;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    text = base + (text.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + text;
  }
  const QUrl parsed(text);
  const QString scheme = parsed.scheme().toLower();
  // The check runs on the joined text, so a relative path with an empty or malformed base is
  // refused as well. Schemes are compared in lower case, but the text is returned as it was
  // written.
  if (!parsed.isValid() || parsed.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return std::nullopt;
  return text;
}

std::optional<QString> ActiveCallLayout::avatarUrl(const CallScreenMedia& media, const QString& apiBase) {
  std::optional<QString> url = media.peerAvatarUrl;
  // A group call does not borrow a member's picture; a direct call without a peer avatar uses the
  // first remote participant's.
  if ((!url || url->trimmed().isEmpty()) && !media.isGroupCall) {
    const std::vector<CallScreenParticipant> remote = media.remoteParticipants();
    url = remote.empty() ? std::nullopt : remote.front().avatarUrl;
  }
  return resolveUrl(url, apiBase);
}

std::map<QString, QString> ActiveCallLayout::avatarHeaders(const QString& url, const QString& apiBase,
                                                           const QString& token) {
  if (!url.contains(QLatin1String("/api/v1/files/")) || token.trimmed().isEmpty()) return {};
  const QUrl target(url);
  const QUrl base(apiBase);
  // An absent port is replaced by the scheme's default, so an https address with an explicit 443
  // matches a base without a port. Without this the token would be withheld from the API's own
  // server.
  const auto port = [](const QUrl& u) { return u.port(u.scheme().toLower() == QLatin1String("https") ? 443 : 80); };
  if (target.scheme().toLower() != base.scheme().toLower() || target.host().toLower() != base.host().toLower() ||
      port(target) != port(base))
    return {};
  return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
}

}  // namespace tamrix
