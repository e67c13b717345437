/*
 * Draws the tabbed lower part of the chat info screen and turns clicks on it into signals that
 * carry an index. setVM stores a new view model, rebuilds the child widgets when needed and asks
 * for layout and repaint; the tab itself changes only through that call. Avatars and plain
 * pictures are real child widgets, while the tab bar, rows, tiles, texts and buttons are painted
 * by hand. The rectangle functions are the shared geometry: painting, child placement and hit
 * testing all use them, and heightForWidth repeats the same sums, so a changed offset has to be
 * changed in both places.
 */
#include "features/chat_info/screens/chat_info_tab_views.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/chat_info/controllers/chat_info_gallery.h"
#include "utils/avatar_utils.h"
#include "utils/map_readers.h"
#include "widgets/avatars/cached_avatar.h"
#include "widgets/avatars/media_glyphs.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>

namespace tamrix {

namespace {

// The side margin and the gap enter the height sums as well as the rectangles, so they are kept as
// shared constants.
constexpr double kTabViewsSide = 16;
constexpr double kGap = 8;
// The verification hint's tones: exchanged both ways, only outgoing, only incoming.
const QColor kMutual = FixedHues::greenAccent();
const QColor kOutgoing = FixedColors::accentCyan();
const QColor kIncoming = FixedHues::orangeAccent();

QFont tabViewsSized(const QFont& base, int pixels, int weight) {
  QFont f = base;
  f.setPixelSize(pixels);
  f.setWeight(QFont::Weight(weight));
  return f;
}

// An item without a type counts as a document, which _paintMedia draws with the file glyph and its
// name.
QString typeOf(const Json& item) {
  return mapread::present(item, "type") ? mapread::textOr(mapread::present(item, "type")) : QStringLiteral("document");
}

QString nameOf(const Json& item) {
  const QString name = mapread::textOr(mapread::present(item, "name"));
  return name.isEmpty() ? QStringLiteral("Файл") : name;
}

// The tile glyphs the kit has no icon for, drawn as strokes.
void paintPlay(QPainter& p, const QRectF& box, const QColor& color) {
  p.setPen(QPen(color, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(box);
  QPainterPath triangle;
  // The left inset is larger than the right one because a triangle's visual weight sits near its
  // flat side. In a box 100 wide the corners lie at x 38, 38 and 72, which puts the centroid at
  // about 49, close to the middle of the circle.
  const QRectF t = box.adjusted(box.width() * 0.38, box.height() * 0.3, -box.width() * 0.28, -box.height() * 0.3);
  triangle.moveTo(t.topLeft());
  triangle.lineTo(t.right(), t.center().y());
  triangle.lineTo(t.bottomLeft());
  triangle.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPath(triangle);
}

void paintNote(QPainter& p, const QRectF& box, const QColor& color) {
  p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(color);
  const QRectF head(box.left() + box.width() * 0.15, box.bottom() - box.height() * 0.35, box.width() * 0.32,
                    box.height() * 0.26);
  p.drawEllipse(head);
  // The stem starts one unit inside the right edge of the head, so the two strokes overlap without
  // a gap; the flag below starts from the stem's top end.
  p.drawLine(QPointF(head.right() - 1, head.center().y()), QPointF(head.right() - 1, box.top() + 2));
  p.drawLine(QPointF(head.right() - 1, box.top() + 2), QPointF(box.right() - 3, box.top() + box.height() * 0.2));
}

void paintFile(QPainter& p, const QRectF& box, const QColor& color) {
  p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QRectF b = box.adjusted(box.width() * 0.2, box.height() * 0.08, -box.width() * 0.2, -box.height() * 0.08);
  QPainterPath page;
  page.moveTo(b.topLeft());
  // Both cuts of the corner are measured from the page width, which makes the fold a 45 degree
  // line even though the page is taller than it is wide.
  page.lineTo(b.right() - b.width() * 0.35, b.top());
  page.lineTo(b.right(), b.top() + b.width() * 0.35);
  page.lineTo(b.bottomRight());
  page.lineTo(b.bottomLeft());
  page.closeSubpath();
  p.drawPath(page);
}

void paintLink(QPainter& p, const QRectF& box, const QColor& color) {
  p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // The rotation must not reach the caller's later drawing, so it is kept between save and
  // restore. The pen and brush set above do stay changed, as with the other glyph painters.
  p.save();
  p.translate(box.center());
  p.rotate(-45);
  // The two capsules mirror each other around the centre and overlap by 6 units. In a box of 20, w
  // is 8.4, so one runs from -9.4 to 3 and the other from -3 to 9.4.
  const double w = box.width() * 0.42, h = box.height() * 0.32;
  p.drawRoundedRect(QRectF(-w - 1, -h / 2, w + 4, h), h / 2, h / 2);
  p.drawRoundedRect(QRectF(-3, -h / 2, w + 4, h), h / 2, h / 2);
  p.restore();
}

// The muted tone leaves the switch for the neutral colour at the end. There is no default case, so
// a compiler can warn when a new tone is added without a colour.
QColor toneColor(MemberVerificationHint::Tone tone, const GlassStyle& s) {
  switch (tone) {
    case MemberVerificationHint::Tone::mutual:
      return kMutual;
    case MemberVerificationHint::Tone::outgoing:
      return kOutgoing;
    case MemberVerificationHint::Tone::incoming:
      return kIncoming;
    case MemberVerificationHint::Tone::error:
      return s.scheme.error;
    case MemberVerificationHint::Tone::muted:
      break;
  }
  return s.scheme.onSurfaceVariant;
}

}  // namespace

ChatInfoTabsView::ChatInfoTabsView(AvatarCacheService& avatars, MediaImageLoader media, QWidget* parent)
    : QWidget(parent), _avatars(avatars), _media(media) {
  // The view fills no background, so whatever lies behind it shows between the cards.
  setAttribute(Qt::WA_TranslucentBackground);
  setObjectName(QStringLiteral("chat_info_tabs"));
}

// The dots come on top of the limit, so a shortened link is kLinkMaxChars + 3 characters long.
// This affects the display only; the links in the view model stay whole.
QString ChatInfoTabsView::shownLink(const QString& link) {
  return link.size() > kLinkMaxChars ? link.left(kLinkMaxChars) + QStringLiteral("...") : link;
}

// Index 2 means links only when groupTabs is set. Every other non-zero index, including 2 without
// groupTabs, falls back to media.
ChatInfoTabsView::Tab ChatInfoTabsView::currentTab() const {
  if (_vm.current == 0) return Tab::members;
  if (_vm.current == 2 && _vm.groupTabs) return Tab::links;
  return Tab::media;
}

void ChatInfoTabsView::setVM(ChatInfoTabsVM vm) {
  if (vm == _vm) return;
  // The comparisons need the old model, so they come before the move. The last condition forces a
  // rebuild whenever no avatars exist, which covers the first call and the media and links tabs.
  // It also catches a change of groupTabs alone, which can turn index 2 from links into media
  // without changing a compared field.
  const bool children = vm.members != _vm.members || vm.media != _vm.media || vm.current != _vm.current ||
                        vm.token != _vm.token || vm.apiBase != _vm.apiBase || _memberAvatars.empty();
  _vm = std::move(vm);
  if (children) _rebuildChildren();
  // Row counts and hints affect the height, so the layout is told to ask for it again.
  updateGeometry();
  // Placed here as well as in resizeEvent, because new children need a position even when the
  // view's size stays the same.
  _placeChildren();
  update();
}

// Replaces all child widgets and makes new ones for the shown tab only, so at most one of the two
// lists is filled afterwards.
void ChatInfoTabsView::_rebuildChildren() {
  for (auto* w : _memberAvatars) delete w;
  _memberAvatars.clear();
  for (auto* w : _tileImages) delete w;
  _tileImages.clear();
  const Tab tab = currentTab();
  if (tab == Tab::members) {
    for (const ChatInfoMemberRow& row : _vm.members) {
      CachedAvatarParams params;
      // The address depends on apiBase, which is why setVM treats a change of that base as a
      // reason to rebuild.
      params.avatarUrl = AvatarUtils::resolveUrl(row.avatarUrl, _vm.apiBase);
      // A missing id stays missing; it must not turn into the text of some number.
      params.userId = row.userId ? std::optional<QString>(QString::number(*row.userId)) : std::nullopt;
      params.name = row.name;
      // The same 36 is used when the avatar is placed and when _paintMembers works out where the
      // text begins.
      params.size = 36;
      params.showOnlineIndicator = true;
      params.isOnline = row.online;
      params.isBot = row.bot;
      auto* avatar = new CachedAvatar(params, _avatars, this);
      // Clicks pass through the avatar to this view, so a press on the picture still counts as a
      // tap on the row.
      avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
      // A child added to a parent that is already visible stays hidden until it is shown
      // explicitly.
      avatar->show();
      _memberAvatars.push_back(avatar);
    }
  }
  if (tab == Tab::media) {
    for (const Json& item : _vm.media) {
      // Every media item gets a slot, null when it has no picture view, so an index into
      // _tileImages is always the index of the same item in _vm.media.
      CachedMediaImage* image = nullptr;
      if (typeOf(item) == u"image" && !mapread::isTrue(item, "encrypted_payload")) {
        CachedMediaImage::Params params;
        params.url = mapread::textOr(mapread::present(item, "url"));
        params.borderRadius = 12;
        // The header is added only when tokenFor returns a token for this URL; otherwise the
        // picture is requested without authorization. Since the token is fixed in the params here,
        // a new one requires a rebuild.
        if (const auto own = ChatInfoGallery::tokenFor(params.url, _vm.token))
          params.headers =
              CachedMediaImage::Headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *own}};
        // The style is looked up at each paint, so the glyph follows the current theme. Capturing
        // this is sound because the picture is a child and does not outlive the view. An offset of
        // 14 centres the 28 glyph.
        params.placeholder = [this](QPainter& p, const QRectF& box, const QString&) {
          paintMediaGlyph(p, MediaGlyph::photoLibrary, QRectF(box.center() - QPointF(14, 14), QSizeF(28, 28)),
                          glassStyleOf(this).scheme.onSurfaceVariant);
        };
        params.errorPainter = [this](QPainter& p, const QRectF& box, const QString&, const QString&) {
          paintGlassIcon(p, GlassIcon::errorOutline, QRectF(box.center() - QPointF(14, 14), QSizeF(28, 28)),
                         glassStyleOf(this).scheme.error);
        };
        image = new CachedMediaImage(params, _media, this);
        image->setAttribute(Qt::WA_TransparentForMouseEvents);
        image->show();
      }
      _tileImages.push_back(image);
    }
  }
}

void ChatInfoTabsView::_placeChildren() {
  for (size_t i = 0; i < _memberAvatars.size(); ++i) {
    const QRectF row = memberRect(int(i));
    _memberAvatars[i]->setGeometry(QRectF(row.left() + 12, row.top() + 13, 36, 36).toAlignedRect());
  }
  for (size_t i = 0; i < _tileImages.size(); ++i) {
    // toAlignedRect rounds outwards to whole pixels. At width 368 a middle tile runs from 130.67
    // to 237.33, and its picture gets 130 to 238. Slots without a picture are skipped.
    if (_tileImages[i]) _tileImages[i]->setGeometry(tileRect(int(i)).toAlignedRect());
  }
}

void ChatInfoTabsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Tile size and position depend on the width, so the children have to follow each resize.
  _placeChildren();
}

// Null has two meanings here: an index out of range, or an item that is painted instead of loaded.
CachedMediaImage* ChatInfoTabsView::tileImage(int index) const {
  return index >= 0 && index < int(_tileImages.size()) ? _tileImages[size_t(index)] : nullptr;
}

// Three columns share what is left after two margins and two gaps: at width 360 that is (360 - 32
// - 16) / 3 = 104. Below 48 the result would be negative, so it is held at 0.
double ChatInfoTabsView::_tile(int width) const { return std::max(0.0, (width - 2 * kTabViewsSide - 2 * kGap) / 3.0); }

// A row with a hint grows by its lines plus 4 of padding, so rows differ in height and cannot be
// found by multiplication.
double ChatInfoTabsView::_memberHeight(const ChatInfoMemberRow& row) const {
  return kMemberRowHeight + (row.hint ? row.hint->lines.size() * kHintLineHeight + 4 : 0);
}

// Works from the width passed in, not from width(), because a layout asks about widths the view
// does not have yet.
int ChatInfoTabsView::heightForWidth(int width) const {
  double content = 0;
  switch (currentTab()) {
    case Tab::members:
      for (const auto& row : _vm.members) content += _memberHeight(row) + kGap;
      break;
    case Tab::media: {
      // Adding 2 before the integer division rounds up to full rows: 7 items give 9 / 3 = 3 rows,
      // while 6 items give 8 / 3 = 2.
      const int rows = int((_vm.media.size() + 2) / 3);
      content = _vm.media.empty() ? 180 : rows * (_tile(width) + kGap);
      break;
    }
    case Tab::links:
      content = _vm.links.empty() ? 180 : _vm.links.size() * (kLinkRowHeight + kGap);
      break;
  }
  // The 12 under the tab bar is the same offset the rectangle functions use. Rounding up keeps a
  // fractional height from cutting off the last row.
  return int(std::ceil(kTabBarHeight + 12 + content + 24));
}

QRectF ChatInfoTabsView::tabRect(int index) const {
  // At least one tab is assumed, which avoids a division by zero while there are no titles.
  const int count = std::max<int>(1, int(_vm.titles.size()));
  const double w = (width() - 2 * kTabViewsSide) / count;
  return QRectF(kTabViewsSide + index * w, 0, w, kTabBarHeight);
}

QRectF ChatInfoTabsView::memberRect(int index) const {
  double top = kTabBarHeight + 12;
  // Each call adds up the rows above, because hints give them different heights. The cost
  // therefore grows with the index.
  for (int i = 0; i < index && i < int(_vm.members.size()); ++i) top += _memberHeight(_vm.members[size_t(i)]) + kGap;
  // An index past the end yields a plain row below the last member, so nothing is read outside the
  // list.
  const double h = index < int(_vm.members.size()) ? _memberHeight(_vm.members[size_t(index)]) : kMemberRowHeight;
  return QRectF(kTabViewsSide, top, width() - 2 * kTabViewsSide, h);
}

// Mirrors the avatar's place on the right side of the row. It gives a rectangle for every row, so
// callers must check removable first.
QRectF ChatInfoTabsView::removeRect(int index) const {
  const QRectF row = memberRect(index);
  return QRectF(row.right() - 12 - 36, row.top() + 13, 36, 36);
}

QRectF ChatInfoTabsView::tileRect(int index) const {
  const double tile = _tile(width());
  // Tiles fill row by row: index 4 is row 1, column 1, and at width 360 it starts at x = 16 + 112
  // = 128.
  const int row = index / 3, column = index % 3;
  return QRectF(kTabViewsSide + column * (tile + kGap), kTabBarHeight + 12 + row * (tile + kGap), tile, tile);
}

// Link rows share one height, so the position follows directly from the index.
QRectF ChatInfoTabsView::linkRect(int index) const {
  return QRectF(kTabViewsSide, kTabBarHeight + 12 + index * (kLinkRowHeight + kGap), width() - 2 * kTabViewsSide,
                kLinkRowHeight);
}

void ChatInfoTabsView::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The tab bar: the shown tab underlined in the accent.
  p.setPen(QPen(withAlpha(s.scheme.onSurface, 0.1), 1));
  p.drawLine(QPointF(kTabViewsSide, kTabBarHeight - 0.5), QPointF(width() - kTabViewsSide, kTabBarHeight - 0.5));
  for (int i = 0; i < int(_vm.titles.size()); ++i) {
    const QRectF box = tabRect(i);
    const bool on = i == _vm.current;
    p.setFont(tabViewsSized(font(), 14, on ? 700 : 500));
    p.setPen(on ? s.accent : s.scheme.onSurfaceVariant);
    p.drawText(box, Qt::AlignCenter, _vm.titles[size_t(i)]);
    if (on) {
      p.setPen(Qt::NoPen);
      p.setBrush(s.accent);
      // Drawn after the divider, so the accent bar covers it below the shown tab.
      p.drawRoundedRect(QRectF(box.left() + 12, box.bottom() - 3, box.width() - 24, 3), 1.5, 1.5);
    }
  }
  // Child widgets are painted after their parent, so avatars and pictures end up on top of the
  // cards and tiles drawn here.
  switch (currentTab()) {
    case Tab::members:
      _paintMembers(p);
      break;
    case Tab::media:
      _paintMedia(p);
      break;
    case Tab::links:
      _paintLinks(p);
      break;
  }
}

void ChatInfoTabsView::_paintMembers(QPainter& p) {
  const GlassStyle& s = glassStyleOf(this);
  for (int i = 0; i < int(_vm.members.size()); ++i) {
    const ChatInfoMemberRow& row = _vm.members[size_t(i)];
    const QRectF box = memberRect(i);
    p.setPen(QPen(withAlpha(Qt::white, 0.08), 1));
    p.setBrush(withAlpha(s.scheme.surface, 0.5));
    p.drawRoundedRect(box, 14, 14);
    // Padding, avatar and padding again: the text starts 60 from the card's edge, clear of the
    // avatar placed by _placeChildren.
    const double left = box.left() + 12 + 36 + 12;
    const double right = row.removable ? removeRect(i).left() - 8 : box.right() - 12;
    p.setFont(tabViewsSized(font(), 15, 600));
    // The metrics belong to the font set just above. An admin's name gives up 20 units: 4 of
    // spacing, 14 for the star and 2 to spare.
    const QString name = p.fontMetrics().elidedText(row.name, Qt::ElideRight, int(right - left - (row.admin ? 20 : 0)));
    p.setPen(s.scheme.onSurface);
    const QRectF nameBox(left, box.top() + 10, right - left, 22);
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter, name);
    if (row.admin) {
      // Measured before the font changes for the subtitle, or the star would not sit next to the
      // name.
      const double x = left + p.fontMetrics().horizontalAdvance(name) + 4;
      paintMediaGlyph(p, MediaGlyph::star, QRectF(x, nameBox.center().y() - 7, 14, 14), s.accent);
    }
    p.setFont(tabViewsSized(font(), 12, 400));
    p.setPen(s.scheme.onSurfaceVariant);
    p.drawText(QRectF(left, nameBox.bottom() + 2, right - left, 18), Qt::AlignLeft | Qt::AlignVCenter, row.subtitle);
    if (row.hint) {
      // The lines begin 6 above the bottom of a plain row. As _memberHeight adds the lines plus 4,
      // this leaves 10 free under the last one.
      double y = box.top() + kMemberRowHeight - 6;
      for (const auto& line : row.hint->lines) {
        const bool warning = line.tone == MemberVerificationHint::Tone::error;
        p.setFont(tabViewsSized(font(), warning ? 10 : 11, 400));
        p.setPen(toneColor(line.tone, s));
        // Hint lines run to the card's right padding and do not stop short of the remove button as
        // the name does.
        const QRectF lineBox(left, y, box.right() - 12 - left, kHintLineHeight);
        p.drawText(lineBox, Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(line.text, Qt::ElideRight, int(lineBox.width())));
        y += kHintLineHeight;
      }
    }
    if (row.removable) {
      const QRectF remove = removeRect(i);
      p.setPen(Qt::NoPen);
      p.setBrush(withAlpha(s.destructive, 0.14));
      p.drawEllipse(remove);
      paintGlassIcon(p, GlassIcon::close, remove.adjusted(9, 9, -9, -9), s.destructive);
    }
  }
}

void ChatInfoTabsView::_paintEmpty(QPainter& p, const QString& text, bool links) {
  const GlassStyle& s = glassStyleOf(this);
  // The 180 must match the empty height in heightForWidth. Icon and text together end at 36 + 48 +
  // 14 + 24 = 122 and so fit inside it.
  const QRectF area(0, kTabBarHeight + 12, width(), 180);
  const QRectF icon(area.center().x() - 24, area.top() + 36, 48, 48);
  if (links)
    paintLink(p, icon, s.scheme.onSurfaceVariant);
  else
    paintMediaGlyph(p, MediaGlyph::photoLibrary, icon, s.scheme.onSurfaceVariant);
  p.setFont(tabViewsSized(font(), 15, 500));
  p.setPen(s.scheme.onSurfaceVariant);
  p.drawText(QRectF(0, icon.bottom() + 14, width(), 24), Qt::AlignCenter, text);
}

void ChatInfoTabsView::_paintMedia(QPainter& p) {
  const GlassStyle& s = glassStyleOf(this);
  if (_vm.media.empty()) {
    _paintEmpty(p, ChatInfoScreenState::noMediaText(), false);
    return;
  }
  for (int i = 0; i < int(_vm.media.size()); ++i) {
    const Json& item = _vm.media[size_t(i)];
    const QRectF tile = tileRect(i);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(s.scheme.surface, 0.55));
    // The radius of 12 equals the pictures' borderRadius, so this backdrop does not show at their
    // corners.
    p.drawRoundedRect(tile, 12, 12);
    const QString type = typeOf(item);
    const QColor glyph = s.scheme.onSurface;
    // The glyph scales with small tiles and stops at 36: a tile of 80 gives 28.8, while one of 104
    // would give 37.44 and gets 36.
    const double g = std::min(36.0, tile.width() * 0.36);
    const QRectF centre(tile.center().x() - g / 2, tile.center().y() - g / 2, g, g);
    if (type == u"image") {
      // Such an item has no picture view in its slot, so a lock fills the tile and the corner
      // badge tells that it is an image.
      if (mapread::isTrue(item, "encrypted_payload")) {
        paintGlassIcon(p, GlassIcon::lock, centre, glyph);
        const QRectF badge(tile.right() - 26, tile.bottom() - 26, 20, 20);
        p.setBrush(withAlpha(s.scheme.surface, 0.9));
        p.drawRoundedRect(badge, 6, 6);
        paintMediaGlyph(p, MediaGlyph::photoLibrary, badge.adjusted(3, 3, -3, -3), s.accent);
      }
      continue;  // the picture view paints the plain ones
    }
    if (type == u"video") {
      paintGlassIcon(p, GlassIcon::videocam, centre.translated(0, -g * 0.3), glyph);
      // With g at 36 the camera moves up 10.8, and the play circle, 21.6 across, starts 5.4 below
      // the tile's centre.
      paintPlay(p, QRectF(centre.center().x() - g * 0.3, centre.center().y() + g * 0.15, g * 0.6, g * 0.6), s.accent);
      continue;
    }
    // Moved up by 14 to make room for two lines of name, 15 each.
    const QRectF icon = centre.translated(0, -14);
    if (type == u"audio")
      paintNote(p, icon, glyph);
    else
      paintFile(p, icon, glyph);
    p.setFont(tabViewsSized(font(), 11, 400));
    p.setPen(s.scheme.onSurfaceVariant);
    const QRectF nameBox(tile.left() + 6, icon.bottom() + 4, tile.width() - 12, 30);
    const QFontMetrics metrics = p.fontMetrics();
    const QString name = nameOf(item);
    // Two lines at most, the second cut with an ellipsis.
    int fit = 0;
    while (fit < name.size() && metrics.horizontalAdvance(name.left(fit + 1)) <= nameBox.width()) ++fit;
    // The loop finds the longest prefix that fits and breaks at any character, not at words. If 9
    // characters fit, "report_final.pdf" becomes "report_fi" and "nal.pdf"; a name that fits whole
    // leaves the second line empty.
    const QString line1 = name.left(fit);
    const QString line2 = metrics.elidedText(name.mid(fit), Qt::ElideRight, int(nameBox.width()));
    p.drawText(QRectF(nameBox.left(), nameBox.top(), nameBox.width(), 15), Qt::AlignHCenter | Qt::AlignVCenter, line1);
    if (!line2.isEmpty())
      p.drawText(QRectF(nameBox.left(), nameBox.top() + 15, nameBox.width(), 15), Qt::AlignHCenter | Qt::AlignVCenter,
                 line2);
  }
}

void ChatInfoTabsView::_paintLinks(QPainter& p) {
  const GlassStyle& s = glassStyleOf(this);
  if (_vm.links.empty()) {
    _paintEmpty(p, ChatInfoScreenState::noLinksText(), true);
    return;
  }
  for (int i = 0; i < int(_vm.links.size()); ++i) {
    const QRectF box = linkRect(i);
    p.setPen(QPen(withAlpha(Qt::white, 0.08), 1));
    p.setBrush(withAlpha(s.scheme.surface, 0.5));
    p.drawRoundedRect(box, 14, 14);
    paintLink(p, QRectF(box.left() + 14, box.center().y() - 10, 20, 20), s.accent);
    p.setFont(tabViewsSized(font(), 13, 400));
    p.setPen(s.scheme.onSurface);
    // The text starts after 14 of padding, the 20 icon and a gap of 12; the width is reduced by
    // those 46 and by 12 on the right.
    const QRectF text(box.left() + 46, box.top() + 6, box.width() - 58, box.height() - 12);
    // Links rarely contain spaces, so they may wrap at any character. The row height is fixed,
    // which is why the shortened form is drawn.
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWrapAnywhere, shownLink(_vm.links[size_t(i)]));
  }
}

// The remove buttons are painted and not widgets, so they cannot have tooltips of their own; the
// request is matched against their rectangles here.
bool ChatInfoTabsView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && currentTab() == Tab::members) {
    auto* help = static_cast<QHelpEvent*>(event);
    for (int i = 0; i < int(_vm.members.size()); ++i) {
      if (_vm.members[size_t(i)].removable && removeRect(i).contains(help->pos())) {
        QToolTip::showText(help->globalPos(), QStringLiteral("Удалить участника"), this);
        return true;
      }
    }
    QToolTip::hideText();
    // Ignoring the event lets it pass on to the parent, while returning true skips the default
    // handling in QWidget.
    event->ignore();
    return true;
  }
  return QWidget::event(event);
}

void ChatInfoTabsView::mouseReleaseEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  for (int i = 0; i < int(_vm.titles.size()); ++i) {
    if (tabRect(i).contains(at)) {
      // The view only reports the choice and waits for setVM to switch. A click on the tab already
      // shown is consumed without a signal.
      if (i != _vm.current) Q_EMIT tabSelected(i);
      return;
    }
  }
  switch (currentTab()) {
    case Tab::members:
      for (int i = 0; i < int(_vm.members.size()); ++i) {
        // The remove button lies inside the member's row, so it is tested first; in the other
        // order the row would take its clicks.
        if (_vm.members[size_t(i)].removable && removeRect(i).contains(at)) {
          Q_EMIT removeTapped(i);
          return;
        }
        // Returning right after a signal matters, because a handler may call setVM and replace the
        // list being walked.
        if (memberRect(i).contains(at)) {
          Q_EMIT memberTapped(i);
          return;
        }
      }
      break;
    case Tab::media:
      for (int i = 0; i < int(_vm.media.size()); ++i) {
        // Tiles of every type report taps, encrypted ones included; a click in the gap between
        // tiles reports nothing.
        if (tileRect(i).contains(at)) {
          Q_EMIT mediaTapped(i);
          return;
        }
      }
      break;
    case Tab::links:
      for (int i = 0; i < int(_vm.links.size()); ++i) {
        if (linkRect(i).contains(at)) {
          // The index refers to the full link in the view model, not to the shortened text on
          // screen.
          Q_EMIT linkTapped(i);
          return;
        }
      }
      break;
  }
}

}  // namespace tamrix
