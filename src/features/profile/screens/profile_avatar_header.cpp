/*
 * Paints the avatar card from a single View value and turns input into signals. setView stores the
 * value, decodes a local picture if its path changed and asks for a repaint; paintEvent then draws
 * in layers, from the picture up to the focus ring. The input handlers leave the view alone: they
 * emit requests, and the page or the drag overlay changes only when the owner calls setView again.
 * Three mouse handlers and one timer share the press state that tells a tap, a page turn and a
 * long press apart.
 */
#include "features/profile/screens/profile_avatar_header.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/avatars/avatar_pictures.h"
#include "widgets/glass/header_icon_action.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace tamrix {
namespace {

constexpr int kActionSide = 42;
constexpr int kMargin = 16;
// Shortest horizontal travel from press to release that turns the page.
constexpr int kTurnDistance = 48;
constexpr int kLongPressMs = 500;

QFont fontOf(const GlassStyle& style, double size, int weight) {
  QFont font(style.fontFamily);
  font.setPixelSize(qRound(size));
  font.setWeight(QFont::Weight(weight));
  return font;
}

void drawCover(QPainter& p, const QRectF& box, const QImage& image) {
  // Scales until both sides cover the box and centres the result, so the surplus is lost evenly on
  // two sides. A 400 x 400 picture in a 600 x 320 box becomes 600 x 600 and starts at y = 160 -
  // 300 = -140; the caller's clip cuts what sticks out.
  const QSizeF size = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
  const QRectF target(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                      size.height());
  p.drawImage(target, image);
}

// A dark translucent pill with white content, as every badge on the picture.
QRectF badge(QPainter& p, const GlassStyle& style, QPointF at, GlassIcon icon, const QString& label) {
  const QFont font = fontOf(style, 12, 600);
  // Left pad, icon, gap, label and right pad: a label 60 px wide makes a pill of 104 px. The text
  // offset of 32 below is the first three added up, so these numbers have to change together.
  const double width = 12 + 14 + 6 + QFontMetricsF(font).horizontalAdvance(label) + 12;
  const QRectF box(at, QSizeF(width, 26));
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(Qt::black, 0.45));
  p.drawRoundedRect(box, 13, 13);
  paintGlassIcon(p, icon, QRectF(box.left() + 12, box.top() + 6, 14, 14), Qt::white);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(box.left() + 32, box.top(), width - 38, box.height()), Qt::AlignVCenter, label);
  return box;
}

}  // namespace

ProfileAvatarHeader::ProfileAvatarHeader(AvatarPictures* pictures, QWidget* parent)
    : QWidget(parent), _pictures(pictures) {
  setObjectName(QStringLiteral("profile_avatar_header"));
  setFixedHeight(kHeight);
  setAcceptDrops(true);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Аватар профиля"));
  setAccessibleDescription(
      QStringLiteral("Свайпайте или нажимайте для просмотра • Перетащите фото на шапку для загрузки"));
  _add = new HeaderIconAction(
      GlassIcon::add, QStringLiteral("Добавить аватар"), [this] { Q_EMIT addRequested(); }, 22, QColor(Qt::white),
      this);
  _add->setObjectName(QStringLiteral("profile_header_add"));
  _manage = new HeaderIconAction(
      GlassIcon::settings, QStringLiteral("Управлять аватарами"), [this] { Q_EMIT manageRequested(); }, 22,
      QColor(Qt::white), this);
  _manage->setObjectName(QStringLiteral("profile_header_manage"));
  _longPress = new QTimer(this);
  _longPress->setSingleShot(true);
  _longPress->setInterval(kLongPressMs);
  connect(_longPress, &QTimer::timeout, this, [this] {
    // Tells the release that follows that this press is used up; without it, letting go would also
    // emit viewRequested.
    _longPressed = true;
    Q_EMIT manageRequested();
  });
  // A change in the picture store repaints the card, and paintEvent then asks for the picture
  // again.
  if (_pictures) connect(_pictures, &AvatarPictures::changed, this, qOverload<>(&QWidget::update));
}

void ProfileAvatarHeader::setView(View view) {
  // An equal value ends here, so the owner may call this on any state change without causing a
  // repaint.
  if (view == _view) return;
  _view = std::move(view);
  // A dropped picture is decoded here, once, never while painting.
  const AvatarItem* current =
      _view.items.empty() ? nullptr : &_view.items[size_t(std::clamp(_view.index, 0, int(_view.items.size()) - 1))];
  const QString file = current && current->file ? *current->file : QString();
  // The path serves as the cache key: turning to a web picture clears the image, and turning back
  // decodes the file again. A file that cannot be decoded leaves a null image, so the gradient is
  // shown.
  if (file != _draftPath) {
    _draftPath = file;
    _draftImage = file.isEmpty() ? QImage() : QImage(file);
  }
  setAccessibleName(_view.name.isEmpty() ? QStringLiteral("Аватар профиля")
                                         : QStringLiteral("Аватар профиля: ") + _view.name);
  update();
}

void ProfileAvatarHeader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _placeActions();
}

void ProfileAvatarHeader::_placeActions() {
  // Both actions share one column at the right edge: in a 600 px card x is 600 - 16 - 42 = 542 and
  // the tops are 16 and 66. paintEvent takes the backdrops from this geometry.
  const int x = width() - kMargin - kActionSide;
  _add->setGeometry(x, kMargin, kActionSide, kActionSide);
  _manage->setGeometry(x, kMargin + kActionSide + 8, kActionSide, kActionSide);
}

QImage ProfileAvatarHeader::_pictureOf(const AvatarItem& item) {
  // setView has decoded the current item's file only, so another path gives a null image and not a
  // disk read during painting.
  if (item.file) return item.file == _draftPath ? _draftImage : QImage();
  if (!_pictures || !item.url) return QImage();
  // Other addresses, relative ones among them, are not requested and fall back to the gradient.
  if (!item.url->startsWith(QLatin1String("http://")) && !item.url->startsWith(QLatin1String("https://")))
    return QImage();
  // The size is the card's longer side in device pixels: a 600 px card at ratio 2 asks for 1200.
  return _pictures->picture(item.url, qRound(std::max(width(), kHeight) * devicePixelRatioF()));
}

void ProfileAvatarHeader::paintEvent(QPaintEvent*) {
  const GlassStyle& style = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  QPainterPath clip;
  clip.addRoundedRect(box, style.cardRadius, style.cardRadius);
  p.setClipPath(clip);

  // 1. The picture, or the accent gradient with the letter.
  const int count = static_cast<int>(_view.items.size());
  // The stored index may lie outside the list, so it is clamped on use: index 5 with 3 pictures
  // shows the last one, 2.
  const int index = count == 0 ? 0 : std::clamp(_view.index, 0, count - 1);
  const QImage picture = count == 0 ? QImage() : _pictureOf(_view.items[size_t(index)]);
  if (!picture.isNull()) {
    drawCover(p, box, picture);
  } else {
    QLinearGradient accent(box.topLeft(), box.bottomRight());
    accent.setColorAt(0, style.accent);
    accent.setColorAt(1, style.accentViolet);
    p.fillRect(box, accent);
    // Under the drop overlay its own text takes the middle.
    if (!_view.dragOver) {
      p.setFont(fontOf(style, 88, 700));
      p.setPen(Qt::white);
      p.drawText(box, Qt::AlignCenter, _view.letter);
    }
  }
  // 2. The shade that keeps the white text readable.
  QLinearGradient shade(box.topLeft(), box.bottomLeft());
  shade.setColorAt(0, withAlpha(Qt::black, 0.10));
  shade.setColorAt(0.42, withAlpha(Qt::black, 0));
  shade.setColorAt(1, withAlpha(Qt::black, 0.62));
  p.fillRect(box, shade);

  // 3. Badges.
  QPointF at(kMargin, kMargin);
  // Moves the start of the main badge: a draft pill reaching from 16 to 120 puts it at 128.
  // Without a draft the main badge takes the corner itself.
  if (_view.draft) at.rx() = badge(p, style, at, GlassIcon::edit, QStringLiteral("Черновик")).right() + 8;
  if (count > 0 && _view.items[size_t(index)].isMain)
    badge(p, style, at, GlassIcon::checkCircle, QStringLiteral("Главный"));

  // 4. Page dots.
  if (count > 1) {
    // Three pages give 12 + 24 + 18 = 54: a 6 px pad at each end, one wide dot of 18, two of 6 and
    // two gaps of 6.
    const double width = 12 + (count - 1) * 12 + 18;
    const QRectF capsule(box.center().x() - width / 2, box.bottom() - 76 - 14, width, 14);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::black, 0.35));
    p.drawRoundedRect(capsule, 7, 7);
    double x = capsule.left() + 6;
    for (int i = 0; i < count; ++i) {
      const double w = i == index ? 18 : 6;
      p.setBrush(i == index ? style.accent : withAlpha(Qt::white, 0.5));
      p.drawRoundedRect(QRectF(x, capsule.top() + 4, w, 6), 3, 3);
      x += w + 6;
    }
  }

  // 5. The backdrops of the two round actions.
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(Qt::black, 0.35));
  // The buttons are child widgets and paint after their parent, so these backdrops lie under the
  // icons.
  for (const QWidget* action : {static_cast<QWidget*>(_add), static_cast<QWidget*>(_manage)})
    p.drawRoundedRect(QRectF(action->geometry()), 12, 12);

  // 6. Name, slot id, about and pills at the bottom left.
  const double textWidth = box.width() - 2 * kMargin - kActionSide;
  // From here the block is laid out upwards: bottom is the lower edge of the next piece, and a
  // drawn piece takes its height and gap off it. Without pills or an about text the pieces above
  // simply sit lower.
  double bottom = box.bottom() - kMargin;
  if (count > 1) {
    double x = kMargin;
    for (int i = 0; i < count; ++i) {
      const double w = i == index ? 22 : 8;
      p.setBrush(i == index ? QColor(Qt::white) : withAlpha(Qt::white, 0.35));
      p.drawRoundedRect(QRectF(x, bottom - 8, w, 8), 4, 4);
      x += w + 6;
    }
    // Pill height plus gap: in the 320 px card bottom goes from 304 to 288.
    bottom -= 8 + 8;
  }
  // The shapes before this were drawn without a pen, and text needs one.
  p.setPen(Qt::white);
  if (!_view.about.isEmpty()) {
    const QFont font = fontOf(style, 13, 400);
    p.setFont(font);
    const QRectF about =
        QFontMetricsF(font).boundingRect(QRectF(0, 0, textWidth, 3 * 18), Qt::TextWordWrap, _view.about);
    // Caps the height at three lines. drawText clips to its rectangle, so longer text is cut there
    // and the slot id above keeps its place.
    const double h = std::min(about.height(), 3 * QFontMetricsF(font).lineSpacing());
    p.drawText(QRectF(kMargin, bottom - h, textWidth, h), Qt::TextWordWrap, _view.about);
    bottom -= h + 4;
  }
  QFont slotFont = fontOf(style, 14, 600);
  slotFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
  p.setFont(slotFont);
  const double slotHeight = QFontMetricsF(slotFont).height();
  p.drawText(QRectF(kMargin, bottom - slotHeight, textWidth, slotHeight), Qt::AlignLeft, _view.slotId);
  bottom -= slotHeight + 2;
  const QFont nameFont = fontOf(style, 28, 700);
  p.setFont(nameFont);
  const QFontMetricsF nameMetrics(nameFont);
  QString name = _view.name;
  const double oneLine = nameMetrics.lineSpacing();
  const bool twoLines = nameMetrics.horizontalAdvance(name) > textWidth;
  // Elided against two line widths less 8 px: a textWidth of 526 allows 1044 px. A name that fits
  // on one line stays whole.
  if (twoLines) name = nameMetrics.elidedText(name, Qt::ElideRight, textWidth * 2 - 8);
  const double nameHeight = twoLines ? 2 * oneLine : oneLine;
  p.drawText(QRectF(kMargin, bottom - nameHeight, textWidth, nameHeight), Qt::TextWordWrap, name);

  // 7. The drop overlay.
  if (_view.dragOver) {
    p.setClipping(false);
    p.setBrush(withAlpha(style.scheme.primary, 0.45));
    p.setPen(QPen(style.scheme.primary, 2));
    // A 2 px pen is centred on its path, so the inset of 1 keeps the whole stroke inside the
    // widget, from 0 to 2 px.
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), style.cardRadius, style.cardRadius);
    p.setPen(Qt::white);
    p.setFont(fontOf(style, 16, 600));
    p.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("Отпустите, чтобы загрузить фото профиля"));
  }
  // Drawn last, so that neither the picture nor the drop overlay hides the keyboard focus.
  if (hasFocus()) {
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(style.accent, 2));
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), style.cardRadius, style.cardRadius);
  }
}

void ProfileAvatarHeader::_turn(int delta) {
  const int count = static_cast<int>(_view.items.size());
  if (count < 2) return;
  // There is no wrap-around: from index 2 of 3 pages a further step clamps back to 2 and nothing
  // is emitted.
  const int next = std::clamp(_view.index + delta, 0, count - 1);
  if (next != _view.index) Q_EMIT pageRequested(next);
}

void ProfileAvatarHeader::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  _pressAt = event->position().toPoint();
  _longPressed = false;
  _longPress->start();
}

void ProfileAvatarHeader::mouseMoveEvent(QMouseEvent* event) {
  // Past 8 px the press is a drag, and holding still afterwards must not count as a long press.
  // The press point is kept, as the release measures from it.
  if (_pressAt && (event->position().toPoint() - *_pressAt).manhattanLength() > 8) _longPress->stop();
}

void ProfileAvatarHeader::mouseReleaseEvent(QMouseEvent* event) {
  _longPress->stop();
  if (!_pressAt || event->button() != Qt::LeftButton) return;
  const int dx = event->position().toPoint().x() - _pressAt->x();
  // Cleared ahead of the long-press return, so that path leaves no stale press point either.
  _pressAt.reset();
  if (_longPressed) return;
  if (std::abs(dx) >= kTurnDistance) {
    // Dragging left goes forward: a dx of -60 asks for the next page and +60 for the previous one,
    // while 30 falls through to the tap test.
    _turn(dx < 0 ? 1 : -1);
    return;
  }
  // Letting go outside the card cancels the tap.
  if (rect().contains(event->position().toPoint())) Q_EMIT viewRequested();
}

void ProfileAvatarHeader::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      Q_EMIT viewRequested();
      return;
    case Qt::Key_Menu:
      Q_EMIT manageRequested();
      return;
    case Qt::Key_Left:
      _turn(-1);
      return;
    case Qt::Key_Right:
      _turn(1);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void ProfileAvatarHeader::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  Q_EMIT manageRequested();
}

void ProfileAvatarHeader::dragEnterEvent(QDragEnterEvent* event) {
  // A drag that is not accepted here brings no leave or drop event, so dragChanged(true) is sent
  // only for drags whose end is reported too.
  if (!event->mimeData()->hasFormat(QStringLiteral("text/uri-list"))) return;
  event->acceptProposedAction();
  Q_EMIT dragChanged(true);
}

void ProfileAvatarHeader::dragLeaveEvent(QDragLeaveEvent* event) {
  QWidget::dragLeaveEvent(event);
  Q_EMIT dragChanged(false);
}

void ProfileAvatarHeader::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  // Sent ahead of the empty check: no leave event follows a drop, so otherwise the overlay would
  // stay.
  Q_EMIT dragChanged(false);
  if (urls.isEmpty()) return;
  event->acceptProposedAction();
  const QUrl& first = urls.front();
  // Only the first of several dropped items is passed on, a local file as its path and anything
  // else as its full address.
  Q_EMIT dropped(first.isLocalFile() ? first.toLocalFile() : first.toString());
}

}  // namespace tamrix
