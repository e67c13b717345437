/*
 * Shows the user's profile photos as a painted dialog and turns clicks into controller calls. The
 * sheet paints the panel and header, while a body widget inside a scroll area paints the add tile
 * and the rows. Almost nothing is a child widget, so painting, clicks and tooltips share the
 * sheet's rect functions and have to agree on them. A click goes from the body to the sheet, which
 * finds the part under it and calls the controller; the controller's changed signal then repaints
 * both widgets. Previews are built once in the constructor and are looked up by row index.
 */
#include "widgets/avatars/avatar_gallery_sheet.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "design/media_viewer_colors.h"
#include "router/router.h"
#include "widgets/avatars/avatar_delete_dialog.h"
#include "widgets/avatars/avatar_editor_service.h"
#include "widgets/avatars/avatar_viewer_screen.h"
#include "widgets/avatars/cached_avatar.h"
#include "widgets/avatars/media_glyphs.h"
#include "widgets/glass/glass_spinner.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/glass/transparent_scroll.h"

#include <QHelpEvent>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolTip>

#include <algorithm>

namespace tamrix {

namespace {

// The left and right margin shared by the header parts and the scroll area, so the rows line up
// with the title icon.
constexpr int kSide = 20;
constexpr double kPanelRadius = 24;
// Used both by sizeHint and by the painting of the empty card; the two must agree or the card is
// cut off or leaves a gap.
constexpr int kEmptyHeight = 200;

QColor white(double alpha = 1) { return withAlpha(Qt::white, static_cast<float>(alpha)); }

// An empty string means no tooltip, and the body's event handler hides the shown one on it.
QString tooltipOf(AvatarGallerySheet::RowButton button) {
  switch (button) {
    case AvatarGallerySheet::RowButton::star:
      return QStringLiteral("Сделать основным");
    case AvatarGallerySheet::RowButton::edit:
      return QStringLiteral("Редактировать");
    case AvatarGallerySheet::RowButton::remove:
      return QStringLiteral("Удалить");
  }
  return {};
}

// A local picture as a circle of `pixels`, made once when the sheet opens.
QImage roundPicture(const QString& path, int pixels) {
  // Returns a null image when the file can't be read, and the row then paints the person icon.
  // Auto transform turns photos by the orientation stored in them, which would otherwise show
  // sideways.
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QImage source = reader.read();
  if (source.isNull()) return {};
  // Expanding covers the whole circle and lets the longer side stick out. A 400x300 picture at 112
  // pixels becomes 149x112, and is drawn at x = (112 - 149) / 2 = -18.5, so both sides lose the
  // same amount.
  const QImage scaled = source.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  QImage round(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  round.fill(Qt::transparent);
  QPainter p(&round);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addEllipse(QRectF(0, 0, pixels, pixels));
  p.setClipPath(clip);
  p.drawImage(QPointF((pixels - scaled.width()) / 2.0, (pixels - scaled.height()) / 2.0), scaled);
  return round;
}

}  // namespace

// The scrolled body of the sheet: the add tile and the rows, or the empty card.
class AvatarGalleryBody : public QWidget {
public:
  // The body keeps no state: rows, geometry and pictures are read through the sheet, whose private
  // members it reaches as a friend. It paints no background, so the sheet's panel shows through
  // between the rows.
  explicit AvatarGalleryBody(AvatarGallerySheet* sheet) : QWidget(nullptr), _sheet(sheet) {
    setAttribute(Qt::WA_NoSystemBackground);
    setObjectName(QStringLiteral("avatar_gallery_body"));
  }

  // Only the height matters for scrolling, as the sheet sets the width from the viewport. It must
  // match the offsets in rowRect: three rows give 16 + 56 + 12 + 3 * 92 + 16 = 376, and the empty
  // card gives 16 + 56 + 12 + 212 + 16 = 312.
  QSize sizeHint() const override {
    const auto& c = *_sheet->_controller;
    const int rows = static_cast<int>(c.rows().size());
    const int content = rows == 0 ? kEmptyHeight + AvatarGallerySheet::kRowGap
                                  : rows * (AvatarGallerySheet::kRowHeight + AvatarGallerySheet::kRowGap);
    return {400, 16 + AvatarGallerySheet::kAddHeight + AvatarGallerySheet::kRowGap + content + 16};
  }

protected:
  void paintEvent(QPaintEvent*) override;
  // Taken here, so that the release comes back here and not to the layer under the sheet.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  // Clicks act on release, and the position is already in body coordinates, the same ones the
  // sheet's addRect, rowRect and rowButtonRect use.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) _sheet->_bodyClicked(event->position().toPoint());
  }
  // The tooltip event is consumed even where there is no text, so it ends here instead of
  // travelling on to the sheet's own tooltip handler.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      const QString text = _sheet->_tooltipAt(help->pos());
      if (text.isEmpty())
        QToolTip::hideText();
      else
        QToolTip::showText(help->globalPos(), text, this);
      return true;
    }
    return QWidget::event(event);
  }

private:
  void _paintRow(QPainter& painter, int row);
  AvatarGallerySheet* _sheet;
};

void AvatarGalleryBody::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  auto& c = *_sheet->_controller;
  const QColor accent = MediaViewerColors::accent();

  // The add tile.
  const QRectF add = _sheet->addRect();
  painter.setPen(QPen(withAlpha(accent, 0.3), 1));
  painter.setBrush(withAlpha(accent, 0.1));
  painter.drawRoundedRect(add.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
  QFont font = painter.font();
  font.setPixelSize(15);
  font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  const QString label = QStringLiteral("Добавить фото");
  const int labelWidth = painter.fontMetrics().horizontalAdvance(label);
  // Glyph and label are centred as one group: 28 for the glyph, 10 for the gap, then the measured
  // text. The label width has to be measured after the font is set, or the group sits off centre.
  const double groupLeft = add.center().x() - (28 + 10 + labelWidth) / 2.0;
  const QRectF glyph(groupLeft, add.center().y() - 14, 28, 28);
  if (c.isBusy())
    paintGlassSpinner(painter, glyph.adjusted(3, 3, -3, -3), accent, 2.5, 0);
  else
    paintMediaGlyph(painter, MediaGlyph::addPhoto, glyph, accent);
  painter.setPen(c.addEnabled() ? accent : withAlpha(accent, 0.5));
  painter.drawText(QRectF(glyph.right() + 10, add.top(), labelWidth + 4, add.height()), Qt::AlignVCenter, label);

  // Without rows the card takes the place of the list, and the early return skips the row loop.
  if (c.rows().empty()) {
    const QRectF card(0, add.bottom() + AvatarGallerySheet::kRowGap, width(), kEmptyHeight);
    painter.setPen(QPen(white(0.1), 1));
    painter.setBrush(white(0.05));
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    paintGlassIcon(painter, GlassIcon::person, QRectF(card.center().x() - 28, card.top() + 24, 56, 56), white(0.4));
    font.setPixelSize(17);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(white(0.9));
    painter.drawText(QRectF(card.left(), card.top() + 90, card.width(), 26), Qt::AlignHCenter | Qt::AlignVCenter,
                     QStringLiteral("Нет фотографий"));
    font.setPixelSize(14);
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.setPen(white(0.6));
    painter.drawText(QRectF(card.left() + 16, card.top() + 120, card.width() - 32, 60), Qt::AlignHCenter | Qt::AlignTop,
                     QStringLiteral("Добавьте фото профиля,\nчтобы друзья могли вас узнать"));
    return;
  }
  for (int row = 0; row < static_cast<int>(c.rows().size()); ++row) _paintRow(painter, row);
}

// Expects a valid row: the rows, _filePictures and _previews are indexed here without a range
// check. The loop in paintEvent keeps to the row count, and the constructor fills both vectors
// with one entry per row.
void AvatarGalleryBody::_paintRow(QPainter& painter, int row) {
  auto& c = *_sheet->_controller;
  const AvatarItem& item = c.rows()[static_cast<size_t>(row)];
  const QColor accent = MediaViewerColors::accent();
  const QRectF r = _sheet->rowRect(row);
  if (item.isMain) {
    // A soft glow around the main photo, made of strokes 6, 4 and 2 wide on the same outline. They
    // overlap, so the middle gets all three layers of 6 %, about 17 % together, and the edge only
    // one. The brush is off so that the inside isn't tinted three times.
    for (int step = 6; step >= 2; step -= 2) {
      painter.setPen(QPen(withAlpha(accent, 0.06), step));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(r.adjusted(1, 1, -1, -1), 18, 18);
    }
    painter.setPen(QPen(withAlpha(accent, 0.6), 1.5));
    painter.setBrush(withAlpha(accent, 0.06));
  } else {
    painter.setPen(QPen(white(0.1), 1));
    painter.setBrush(white(0.04));
  }
  painter.drawRoundedRect(r.adjusted(1, 1, -1, -1), 18, 18);

  // The preview: the local file's circle, or the person icon when there is neither file nor URL
  // (a cached avatar is a child widget over this spot).
  const QRectF preview(r.left() + 12, r.center().y() - AvatarGallerySheet::kPreviewSize / 2.0,
                       AvatarGallerySheet::kPreviewSize, AvatarGallerySheet::kPreviewSize);
  // The order here decides the preview: the file's circle first, then nothing if a cached avatar
  // widget covers the spot, and the person icon last. The picture is held at twice the preview
  // size and scaled down into the 56 pixel rect.
  const QImage& file = _sheet->_filePictures[static_cast<size_t>(row)];
  if (!file.isNull()) {
    painter.drawImage(preview, file);
  } else if (!_sheet->_previews[static_cast<size_t>(row)]) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(white(0.08));
    painter.drawEllipse(preview);
    paintGlassIcon(painter, GlassIcon::person, preview.adjusted(14, 14, -14, -14), white(0.5));
  }

  const QRect star = _sheet->rowButtonRect(row, AvatarGallerySheet::RowButton::star);
  const double textLeft = preview.right() + 14;
  // The text ends before the star button. In a body 440 wide the preview ends at 68 and the star
  // starts at 321, so the text runs from 82 to 313.
  const double textRight = star.left() - 8;
  QFont font = painter.font();
  font.setPixelSize(16);
  font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  painter.setPen(white());
  painter.drawText(QRectF(textLeft, r.top() + 18, textRight - textLeft, 22), Qt::AlignLeft | Qt::AlignVCenter,
                   c.rowTitle(row));
  font.setPixelSize(13);
  font.setWeight(QFont::Normal);
  painter.setFont(font);
  painter.setPen(item.isMain ? withAlpha(accent, 0.9) : white(0.5));
  painter.drawText(QRectF(textLeft, r.top() + 42, textRight - textLeft, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   c.rowSubtitle(row));

  for (auto button : {AvatarGallerySheet::RowButton::star, AvatarGallerySheet::RowButton::edit,
                      AvatarGallerySheet::RowButton::remove}) {
    // The glyph is drawn 8 pixels inside the button, 20 of its 36 pixels, while the whole 36 pixel
    // square takes the click.
    const QRectF b = QRectF(_sheet->rowButtonRect(row, button)).adjusted(8, 8, -8, -8);
    const bool enabled = _sheet->rowButtonEnabled(row, button);
    QColor color = white(0.85);
    if (button == AvatarGallerySheet::RowButton::remove) color = MediaViewerColors::destructive();
    if (button == AvatarGallerySheet::RowButton::star && item.isMain) color = MediaViewerColors::amber();
    // A button that is off is dimmed to 30 %. The main photo's star is left out because it marks
    // the state, so it stays full amber even when it can't be pressed.
    if (!enabled && !(button == AvatarGallerySheet::RowButton::star && item.isMain)) color = withAlpha(color, 0.3);
    switch (button) {
      case AvatarGallerySheet::RowButton::star:
        paintMediaGlyph(painter, item.isMain ? MediaGlyph::star : MediaGlyph::starOutline, b, color);
        break;
      case AvatarGallerySheet::RowButton::edit:
        paintMediaGlyph(painter, MediaGlyph::edit, b, color);
        break;
      case AvatarGallerySheet::RowButton::remove:
        paintGlassIcon(painter, GlassIcon::deleteBin, b, color);
        break;
    }
  }
}

// Builds everything the painting needs once, so the row vectors rely on the controller keeping its
// rows unchanged afterwards. The controller is a child of the sheet and goes away with it.
AvatarGallerySheet::AvatarGallerySheet(AvatarGalleryController::Options options, QWidget* window,
                                       AvatarCacheService& cache)
    : QWidget(nullptr), _window(window) {
  setObjectName(QStringLiteral("avatar_gallery_sheet"));
  setAttribute(Qt::WA_NoSystemBackground);
  _controller = new AvatarGalleryController(std::move(options), this);
  // The count in the header belongs to the sheet and the rows to the body, so a change has to
  // repaint both.
  connect(_controller, &AvatarGalleryController::changed, this, [this] {
    update();
    _body->update();
  });
  connect(_controller, &AvatarGalleryController::closeRequested, this, &AvatarGallerySheet::closeSheet);
  connect(_controller, &AvatarGalleryController::actionFailed, this, &AvatarGallerySheet::actionFailed);

  _scroll = new QScrollArea(this);
  _body = new AvatarGalleryBody(this);

  const auto& rows = _controller->rows();
  for (const AvatarItem& item : rows) {
    QImage picture;
    // Decoded at 112 pixels for a 56 pixel preview, to keep it sharp on high density screens.
    if (item.file) picture = roundPicture(*item.file, kPreviewSize * 2);
    _filePictures.push_back(picture);
    CachedAvatar* avatar = nullptr;
    const QString url = item.url.value_or(QString()).trimmed();
    // An item with a file never gets a cached avatar, even if the file can't be decoded; such a
    // row shows the person icon and its address isn't used.
    if (picture.isNull() && !item.file && !url.isEmpty()) {
      CachedAvatarParams params;
      params.avatarUrl = url;
      params.name = QStringLiteral("A");
      params.size = kPreviewSize;
      avatar = new CachedAvatar(params, cache, _body);
      // A tap on the preview is a tap on its row.
      avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Pushed even when null, so that the index in _previews stays the row number.
    _previews.push_back(avatar);
  }
  setTransparentScrollContent(_scroll, _body);
}

AvatarGallerySheet* AvatarGallerySheet::show(QWidget* window, Router* router, AvatarGalleryController::Options options,
                                             AvatarCacheService& cache) {
  // The two default callbacks below are stored in the options and can run after the window is
  // gone, so they hold guarded pointers instead of raw ones.
  QPointer<QWidget> guardWindow(window);
  if (!options.pick) {
    // This lambda hands the task on instead of awaiting it. As a coroutine it would reach its
    // captures through the lambda object, which could be destroyed while it is suspended.
    options.pick = [guardWindow]() -> QCoro::Task<std::optional<QString>> {
      return AvatarEditorService::showPickerDialog(guardWindow.data());
    };
  }
  if (!options.openViewer) {
    QPointer<Router> guardRouter(router);
    QPointer<AvatarCacheService> guardCache(&cache);
    // Nothing here refers to the sheet, since the viewer opens after the sheet has closed. Without
    // the window or the cache nothing opens, while a missing router is passed on as null.
    options.openViewer = [guardWindow, guardRouter, guardCache](AvatarViewerController::Options viewer) {
      if (guardWindow && guardCache)
        AvatarViewerScreen::showGallery(guardWindow, guardRouter.data(), std::move(viewer), *guardCache);
    };
  }
  auto* sheet = new AvatarGallerySheet(std::move(options), window, cache);
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.35f));
  // Set before the overlay opens, as closeSheet can only close the dialog through this pointer.
  sheet->_overlay = overlay;
  QPointer<AvatarGallerySheet> self(sheet);
  QObject::connect(overlay, &GlassOverlay::closed, sheet, [self](const QVariant&) {
    // Dismissed or closed: what the opener's actions finish later changes nothing here.
    if (self) self->_controller->markClosed();
  });
  overlay->setCard(sheet, [](const QSize& w, QWidget*) {
    const QSize size = AvatarGalleryController::dialogSize(w);
    return QRect((w.width() - size.width()) / 2, (w.height() - size.height()) / 2, size.width(), size.height());
  });
  overlay->open();
  return sheet;
}

// Reached from the close button and from the controller's closeRequested. The controller is marked
// closed first, so outcomes arriving during the teardown are already ignored, and an open delete
// question is closed along with the sheet. A sheet built without show has no overlay and is only
// marked closed.
void AvatarGallerySheet::closeSheet() {
  _controller->markClosed();
  if (_deleteDialog) _deleteDialog->close();
  if (_overlay) _overlay->close();
}

QRect AvatarGallerySheet::closeRect() const { return {width() - kSide - 36, 22, 36, 36}; }

QRect AvatarGallerySheet::addRect() const { return {0, 16, _body->width(), kAddHeight}; }

// In body coordinates. Rows start at 16 + 56 + 12 = 84 and repeat every 92 pixels, so row 2 is at
// 268. A row out of range gives an empty rect, which contains no point and makes rowButtonRect
// empty too.
QRect AvatarGallerySheet::rowRect(int row) const {
  if (row < 0 || row >= static_cast<int>(_controller->rows().size())) return {};
  const int top = 16 + kAddHeight + kRowGap + row * (kRowHeight + kRowGap);
  return {0, top, _body->width(), kRowHeight};
}

QRect AvatarGallerySheet::rowButtonRect(int row, RowButton button) const {
  const QRect r = rowRect(row);
  if (r.isEmpty()) return {};
  const int index = button == RowButton::star ? 0 : button == RowButton::edit ? 1 : 2;
  // Counted from the right edge, with star, edit and remove from left to right. In a body 440 wide
  // right() is 439, so the star starts at 439 - 10 - 3 * 36 = 321, edit at 357 and remove at 393.
  const int left = r.right() - 10 - (3 - index) * kRowButtonSize;
  return {left, r.center().y() - kRowButtonSize / 2, kRowButtonSize, kRowButtonSize};
}

bool AvatarGallerySheet::rowButtonEnabled(int row, RowButton button) const {
  switch (button) {
    case RowButton::star:
      return _controller->starEnabled(row);
    case RowButton::edit:
      return _controller->editEnabled(row);
    case RowButton::remove:
      return _controller->deleteEnabled(row);
  }
  return false;
}

// Null for a row out of range, and also for a row whose preview is a file's picture or the person
// icon.
CachedAvatar* AvatarGallerySheet::previewAvatar(int row) const {
  if (row < 0 || row >= static_cast<int>(_previews.size())) return nullptr;
  return _previews[static_cast<size_t>(row)];
}

bool AvatarGallerySheet::previewShowsFile(int row) const {
  if (row < 0 || row >= static_cast<int>(_filePictures.size())) return false;
  return !_filePictures[static_cast<size_t>(row)].isNull();
}

// Doesn't ask whether the button is enabled, so a dimmed button still explains itself.
QString AvatarGallerySheet::_tooltipAt(const QPoint& bodyPos) const {
  for (int row = 0; row < static_cast<int>(_controller->rows().size()); ++row) {
    for (auto b : {RowButton::star, RowButton::edit, RowButton::remove}) {
      if (rowButtonRect(row, b).contains(bodyPos)) return tooltipOf(b);
    }
  }
  return {};
}

// The buttons lie inside their row, so they are tested before the row itself counts as clicked. A
// click in a gap between rows matches nothing and is dropped.
void AvatarGallerySheet::_bodyClicked(const QPoint& pos) {
  if (addRect().contains(pos)) {
    _controller->add();
    return;
  }
  for (int row = 0; row < static_cast<int>(_controller->rows().size()); ++row) {
    if (!rowRect(row).contains(pos)) continue;
    for (auto b : {RowButton::star, RowButton::edit, RowButton::remove}) {
      if (!rowButtonRect(row, b).contains(pos)) continue;
      // A pressed button that is off does nothing, not even open the viewer.
      if (!rowButtonEnabled(row, b)) return;
      if (b == RowButton::star) _controller->setMain(row);
      if (b == RowButton::edit) _controller->edit(row);
      if (b == RowButton::remove) _confirmDelete(row);
      return;
    }
    _controller->open(row);
    return;
  }
}

void AvatarGallerySheet::_confirmDelete(int row) {
  // One question at a time: the guarded pointer is null again once the dialog object is destroyed.
  if (_deleteDialog) return;
  QWidget* host = _window ? _window.data() : window();
  _deleteDialog = AvatarDeleteDialog::open(host, MediaViewerColors::sheetPanel());
  QPointer<AvatarGallerySheet> self(this);
  // A dialog closed without an answer gives an invalid result and counts as no. The row number is
  // captured and not the item, so this relies on the rows staying the same while the question is
  // open.
  connect(_deleteDialog, &GlassOverlay::closed, this, [self, row](const QVariant& result) {
    if (!self) return;
    if (result.isValid() && result.toBool()) self->_controller->deleteConfirmed(row);
  });
}

void AvatarGallerySheet::_layoutPreviews() {
  for (int row = 0; row < static_cast<int>(_previews.size()); ++row) {
    CachedAvatar* avatar = _previews[static_cast<size_t>(row)];
    if (!avatar) continue;
    const QRect r = rowRect(row);
    // The same spot that _paintRow computes for the preview. The + 1 makes up for QRect rounding
    // its centre down: row 0 has 123 here and 124 as a QRectF, so both give a top of 96.
    avatar->setGeometry(r.left() + 12, r.center().y() - kPreviewSize / 2 + 1, kPreviewSize, kPreviewSize);
  }
}

void AvatarGallerySheet::resizeEvent(QResizeEvent*) {
  // Starts one pixel below the header, which leaves that pixel for the divider. A sheet of 480x600
  // gets a scroll area of 440x515 at (20, 85); the max calls keep a very small sheet from asking
  // for negative sizes.
  _scroll->setGeometry(kSide, kHeaderHeight + 1, std::max(0, width() - 2 * kSide),
                       std::max(0, height() - kHeaderHeight - 1));
  _body->setMinimumHeight(_body->sizeHint().height());
  // The body is at least as tall as the viewport. With a viewport of 515, three rows need 376 and
  // fill it, while five need 560 and scroll.
  _body->resize(_scroll->viewport()->width(), std::max(_body->sizeHint().height(), _scroll->viewport()->height()));
  _layoutPreviews();
}

// Accepting the press keeps it from passing to the parent widget, and brings the matching release
// back to the sheet.
void AvatarGallerySheet::mousePressEvent(QMouseEvent* event) { event->accept(); }

void AvatarGallerySheet::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && closeRect().contains(event->position().toPoint())) closeSheet();
}

bool AvatarGallerySheet::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (closeRect().contains(help->pos()))
      QToolTip::showText(help->globalPos(), QStringLiteral("Закрыть"), this);
    else
      QToolTip::hideText();
    return true;
  }
  // The viewport can get its final size without a resize of the sheet, so the body and the avatar
  // widgets are fitted again here before the event goes on to QWidget.
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
    _body->resize(_scroll->viewport()->width(), std::max(_body->sizeHint().height(), _scroll->viewport()->height()));
    _layoutPreviews();
  }
  return QWidget::event(event);
}

void AvatarGallerySheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(white(0.08), 1));
  painter.setBrush(withAlpha(MediaViewerColors::sheetPanel(), 0.95));
  // The half pixel inset puts the one pixel border on whole pixels inside the widget, where it
  // stays crisp and isn't clipped.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius, kPanelRadius);
  // The drag handle.
  painter.setPen(Qt::NoPen);
  painter.setBrush(white(0.25));
  painter.drawRoundedRect(QRectF(width() / 2.0 - 18, 8, 36, 4), 2, 2);

  const QRectF icon(kSide, 26, 28, 28);
  paintMediaGlyph(painter, MediaGlyph::photoLibrary, icon, MediaViewerColors::accent());
  QFont font = painter.font();
  font.setPixelSize(20);
  font.setWeight(QFont::Bold);
  painter.setFont(font);
  painter.setPen(white());
  const QRect close = closeRect();
  const double textLeft = icon.right() + 12;
  painter.drawText(QRectF(textLeft, 18, close.left() - textLeft - 8, 26), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Фотографии профиля"));
  font.setPixelSize(14);
  font.setWeight(QFont::Normal);
  painter.setFont(font);
  painter.setPen(white(0.5));
  painter.drawText(QRectF(textLeft, 46, close.left() - textLeft - 8, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   _controller->countText());
  paintGlassIcon(painter, GlassIcon::close, QRectF(close).adjusted(9, 9, -9, -9), white(0.8));
  painter.setPen(QPen(white(0.1), 1));
  // Fills pixel row 84, just above the scroll area that starts at 85, so scrolled rows never cover
  // it.
  painter.drawLine(QPointF(0, kHeaderHeight + 0.5), QPointF(width(), kHeaderHeight + 0.5));
}

}  // namespace tamrix
