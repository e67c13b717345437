/*
 * Lays out, paints and runs the panel for one cached file: a preview, a box of facts and a column
 * of buttons drawn by hand. The list from actions() is what painting, hit testing and keyboard
 * focus all index, so a button number means the same in each. A click or key ends in run(), which
 * hands the action to a static coroutine working on its own copies, so the work can go on after
 * the widget is gone. openOver() puts the sheet into an overlay, and the finished signal carries
 * the answer through that overlay to the awaiting caller.
 */
#include "features/media_viewer/screens/media_item_actions_sheet.h"

#include "core/errors/app_exception.h"
#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "design/media_viewer_colors.h"
#include "features/conversation/media/file_open_guard.h"
#include "services/media/media_saver_service.h"
#include "services/notifications/app_notification_service.h"
#include "utils/display_file_name.h"
#include "widgets/glass/controls/painted_control_focus.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QFontMetrics>
#include <QImageReader>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tamrix {

namespace {

constexpr double kSide = 20;
constexpr double kInfoHeight = 92;

QString emojiOf(MediaType type) {
  switch (type) {
    case MediaType::image:
      return QStringLiteral("🖼️");
    case MediaType::video:
      return QStringLiteral("🎬");
    case MediaType::audio:
      return QStringLiteral("🎵");
    case MediaType::document:
      return QStringLiteral("📄");
    case MediaType::link:
      return QStringLiteral("🔗");
    case MediaType::other:
      return QStringLiteral("📎");
  }
  // Reached just by a value outside the enumerators; it gets the same paperclip as other.
  return QStringLiteral("📎");
}

QString itemSheetFailureText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

// Both save actions share one icon, so their labels alone tell them apart.
GlassIcon iconOf(MediaItemActionsSheet::Action action) {
  using A = MediaItemActionsSheet::Action;
  switch (action) {
    case A::open:
      return GlassIcon::openInNew;
    case A::goToChat:
      return GlassIcon::chatBubble;
    case A::saveToDevice:
    case A::saveAs:
      return GlassIcon::fileOutline;
    case A::reveal:
      return GlassIcon::search;
    case A::remove:
      return GlassIcon::deleteBin;
  }
  return GlassIcon::none;
}

}  // namespace

// Pictures are decoded here once and kept in _preview; for other types it stays null, and the
// layout, the click handling and the painting all branch on that null.
MediaItemActionsSheet::MediaItemActionsSheet(CachedMediaItem item, Services services, QWidget* parent)
    : QWidget(parent), _item(std::move(item)), _services(std::move(services)) {
  _focus = new PaintedControlFocus(this, this);
  if (_item.mediaType == MediaType::image) {
    // The size is asked for before decoding, so a large picture is scaled while it is read: 3000 x
    // 2000 becomes 900 x 600. The bound is a square, so a picture that the auto transform turns by
    // 90 degrees still fits it. When the format gives no size up front, the picture is read
    // unscaled.
    QImageReader reader(_item.localPath);
    reader.setAutoTransform(true);
    const QSize natural = reader.size();
    if (natural.isValid() && std::max(natural.width(), natural.height()) > 900)
      reader.setScaledSize(natural.scaled(900, 900, Qt::KeepAspectRatio));
    // An undecodable picture falls back to the icon preview.
    _preview = reader.read();
  }
  _focus->refreshFocusPolicy();
}

QSize MediaItemActionsSheet::dialogSize(const QSize& window) {
  // The 360 minimum can exceed a narrow window, so the return line cuts the width again. A 1280 x
  // 800 window gives 720 x 656; a 340 x 300 one gives 340 x 276.
  const int width = std::clamp(window.width() - 32, 360, 720);
  // A window under 344 high: the window less its margins wins over the lower bound.
  const int upper = std::max(160, window.height() - 24);
  // The lower bound is capped at upper because std::clamp is undefined when its low bound is above
  // its high one. For a height of 300, upper is 276, so both bounds are 276.
  const int height = std::clamp(int(window.height() * 0.82), std::min(320, upper), upper);
  return QSize(std::min(width, window.width()), height);
}

// The order here is the order on screen. Without a chat id the list is one shorter and later
// indexes move up, so take an action from this list by index and never from its enum value.
std::vector<MediaItemActionsSheet::Action> MediaItemActionsSheet::actions() const {
  std::vector<Action> list{Action::open};
  if (_item.chatId) list.push_back(Action::goToChat);
  list.insert(list.end(), {Action::saveToDevice, Action::saveAs, Action::reveal, Action::remove});
  return list;
}

QString MediaItemActionsSheet::labelOf(Action action) {
  switch (action) {
    case Action::open:
      return QStringLiteral("Открыть");
    case Action::goToChat:
      return QStringLiteral("Посмотреть в чате");
    case Action::saveToDevice:
      return QStringLiteral("Сохранить на устройство");
    case Action::saveAs:
      return QStringLiteral("Сохранить как...");
    case Action::reveal:
      return QStringLiteral("Показать в папке");
    case Action::remove:
      return QStringLiteral("Удалить из кэша");
  }
  return {};
}

// Without a decoded picture this is a fixed 80 x 80 tile, centred. With one, the height is what
// the buttons leave, at most 0.6 of the width and at least 80. For a 720 x 656 sheet with six
// actions, 0.6 of 680 is 408, but the room is 656 - 36 - 92 - 20 - 360 - 20 = 128, so 128 wins.
QRectF MediaItemActionsSheet::_previewRect() const {
  const double w = width() - 2 * kSide;
  if (_preview.isNull()) return QRectF(width() / 2.0 - 40, 36, 80, 80);
  // 0.6 of the width, within what the buttons leave.
  const double room = height() - 36 - kInfoHeight - 20 - double(actions().size()) * (kButtonHeight + kButtonGap) - 20;
  return QRectF(kSide, 36, w, std::max(80.0, std::min(w * 0.6, room)));
}

// The button column hangs on the bottom of the preview, so a change to _previewRect() moves the
// facts and the buttons with it. A preview 128 high gives 36 + 128 + 20 + 92 + 12 = 288.
double MediaItemActionsSheet::_buttonsTop() const { return _previewRect().bottom() + 20 + kInfoHeight + 12; }

QRectF MediaItemActionsSheet::buttonRect(int index) const {
  return QRectF(kSide, _buttonsTop() + index * (kButtonHeight + kButtonGap), width() - 2 * kSide, kButtonHeight);
}

int MediaItemActionsSheet::paintedControlCount() const { return int(actions().size()); }

// An index outside the list answers a default control instead of reading past the end; the list
// can be one shorter for an item without a chat.
PaintedControl MediaItemActionsSheet::paintedControl(int index) const {
  PaintedControl control;
  const std::vector<Action> list = actions();
  if (index < 0 || index >= int(list.size())) return control;
  control.name = labelOf(list[size_t(index)]);
  control.rect = buttonRect(index);
  control.radius = 14;
  return control;
}

void MediaItemActionsSheet::activatePaintedControl(int index) {
  const std::vector<Action> list = actions();
  if (index >= 0 && index < int(list.size())) run(list[size_t(index)]);
}

int MediaItemActionsSheet::focusedPaintedControl() const { return _focus->current(); }

// The preview acts as an open button only when a picture was decoded; the emoji tile takes no
// clicks. Buttons are tested against the same buttonRect() that painting uses, and a release in
// the gaps does nothing.
void MediaItemActionsSheet::mouseReleaseEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  if (!_preview.isNull() && _previewRect().contains(p)) return run(Action::open);
  for (int k = 0; k < paintedControlCount(); ++k) {
    if (buttonRect(k).contains(p)) return activatePaintedControl(k);
  }
}

// The empty result makes openOver() answer none. A removal leaves the sheet open while the
// question is asked, and _run() emits its result only after the deletion.
void MediaItemActionsSheet::run(Action action) {
  // Every action but the deletion closes the sheet before its work starts.
  if (action != Action::remove) Q_EMIT finished(QString());
  _run(QPointer<MediaItemActionsSheet>(this), action, _item, _services);
}

// Static, with all parameters by value: they live in the coroutine frame, so the item and the
// callbacks stay valid across each co_await even when the sheet has been closed. Only the removal
// touches the sheet again, through the QPointer.
QCoro::Task<void> MediaItemActionsSheet::_run(QPointer<MediaItemActionsSheet> self, Action action, CachedMediaItem item,
                                              Services services) {
  try {
    switch (action) {
      case Action::open: {
        // Pictures go to the viewer callback and skip the check for runnable files, which stands
        // before handing a path to another program.
        if (item.mediaType == MediaType::image) {
          if (services.presentImage) services.presentImage(item);
          co_return;
        }
        if (FileOpenGuard::needsConfirmation(item.localPath)) {
          // A file that needs confirmation is not opened when there is no way to ask; a missing
          // callback counts as a refusal.
          if (!services.confirmRunnable) co_return;
          auto asking = services.confirmRunnable(item.fileName);
          const bool go = co_await std::move(asking);
          if (!go) co_return;
        }
        if (services.openFile) {
          auto opening = services.openFile(item.localPath);
          co_await std::move(opening);
        }
        co_return;
      }
      case Action::goToChat:
        // The chat can be opened without a known message; the message id is then passed as an
        // empty string.
        if (item.chatId && services.navigateToChat)
          services.navigateToChat(*item.chatId, item.messageId.value_or(QString()));
        co_return;
      case Action::saveToDevice: {
        if (!services.host) co_return;
        auto saving = MediaSaverService::saveToDownloads(*services.host, item.fileName, item.localPath);
        const std::optional<QString> path = co_await std::move(saving);
        // No path means no notice here, neither success nor failure; failures that throw are
        // reported by the catch below.
        if (path) AppNotificationService::success(QStringLiteral("Сохранено: ") + *path);
        co_return;
      }
      case Action::saveAs: {
        if (!services.host) co_return;
        auto saving = MediaSaverService::saveFileAs(*services.host, item.fileName, item.localPath);
        const std::optional<QString> path = co_await std::move(saving);
        if (path) AppNotificationService::success(QStringLiteral("Файл сохранён"));
        co_return;
      }
      case Action::reveal: {
        if (!services.host) co_return;
        // The cache file itself is never shown: a copy in Downloads is.
        auto saving = MediaSaverService::saveToDownloads(*services.host, item.fileName, item.localPath);
        const std::optional<QString> path = co_await std::move(saving);
        // Here a missing path is reported, since without the copy there is nothing to show in the
        // folder.
        if (!path) {
          AppNotificationService::error(QStringLiteral("Не удалось подготовить файл"));
          co_return;
        }
        auto revealing = MediaSaverService::revealInFinder(*services.host, *path);
        const bool revealed = co_await std::move(revealing);
        revealed ? AppNotificationService::success(QStringLiteral("Файл показан в папке"))
                 : AppNotificationService::error(QStringLiteral("Не удалось показать файл в папке"));
        co_return;
      }
      case Action::remove: {
        // Without a callback to ask with, nothing is deleted. After a refusal the sheet stays
        // open, as no result is emitted.
        if (!services.confirmDelete) co_return;
        auto asking = services.confirmDelete();
        const bool confirmed = co_await std::move(asking);
        if (!confirmed) co_return;
        // The sheet may be closed while the deletion runs; the check of self below then drops the
        // signal, and the deletion itself still completes.
        if (services.deleteItem) {
          auto deleting = services.deleteItem(item.key);
          co_await std::move(deleting);
        }
        // "deleted" whatever the cache answered: the library reloads either way.
        if (self) Q_EMIT self->finished(QString::fromLatin1(kDeleted));
        co_return;
      }
    }
  } catch (...) {
    // run() drops the task, so an exception leaving this coroutine would reach nobody; it is
    // turned into a notice instead. The two saves get their own prefix, while a throw during
    // reveal gets the general one although it also copies a file.
    const QString text = itemSheetFailureText(std::current_exception());
    const bool saving = action == Action::saveToDevice || action == Action::saveAs;
    AppNotificationService::error((saving ? QStringLiteral("Ошибка сохранения: ") : QStringLiteral("Ошибка: ")) + text);
  }
}

void MediaItemActionsSheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath panel;
  // The half pixel inset puts the centre of the 1 wide outline on a pixel row, so it is drawn
  // sharp and is not cut at the widget's edge.
  panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
  QLinearGradient fill(0, 0, 0, height());
  fill.setColorAt(0, MediaViewerColors::sheetTop());
  fill.setColorAt(1, MediaViewerColors::sheetPanel());
  painter.fillPath(panel, fill);
  painter.setPen(QPen(withAlpha(Qt::white, 26 / 255.0), 1));
  painter.drawPath(panel);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(Qt::white, 70 / 255.0));
  painter.drawRoundedRect(QRectF(width() / 2.0 - 20, 12, 40, 4), 2, 2);

  const QRectF preview = _previewRect();
  if (!_preview.isNull()) {
    QPainterPath clip;
    clip.addRoundedRect(preview, 16, 16);
    painter.save();
    painter.setClipPath(clip);
    // The picture covers the box and the clip cuts the rest: 900 x 600 in a 680 x 128 box is drawn
    // about 680 x 453, centred, so a middle band shows.
    const QSizeF size = QSizeF(_preview.size()).scaled(preview.size(), Qt::KeepAspectRatioByExpanding);
    painter.drawImage(QRectF(preview.center().x() - size.width() / 2, preview.center().y() - size.height() / 2,
                             size.width(), size.height()),
                      _preview);
    // The clip must go before the outline is drawn, or it would cut away the outer half of the
    // pen.
    painter.restore();
    QColor border = MediaViewerColors::accent();
    border.setAlphaF(0.3f);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(clip);
  } else {
    QLinearGradient tile(preview.topLeft(), preview.bottomRight());
    tile.setColorAt(0, MediaViewerColors::accent());
    tile.setColorAt(1, MediaViewerColors::accentViolet());
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    painter.drawRoundedRect(preview, 20, 20);
    QFont emoji = font();
    emoji.setPixelSize(36);
    painter.setFont(emoji);
    painter.setPen(Qt::white);
    painter.drawText(preview, Qt::AlignCenter, emojiOf(_item.mediaType));
  }

  // The facts: the whole name, size and kind, and where it came from.
  const QRectF info(kSide, preview.bottom() + 20, width() - 2 * kSide, kInfoHeight);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(Qt::white, 14 / 255.0));
  painter.drawRoundedRect(info, 16, 16);
  QFont bold = font();
  bold.setPixelSize(15);
  bold.setBold(true);
  painter.setFont(bold);
  painter.setPen(Qt::white);
  // The 92 high box holds three bands counted from its top: the name at 8 to 30, the chips at 38
  // to 60 and the source at 64 to 86. Changing kInfoHeight alone leaves the first two in place and
  // stretches the last.
  const QRectF nameBox = info.adjusted(14, 8, -14, -info.height() + 30);
  painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(bold).elidedText(_item.fileName, Qt::ElideRight, int(nameBox.width())));
  QFont small = font();
  small.setPixelSize(12);
  painter.setFont(small);
  double x = info.left() + 14;
  for (const QString& chip : {_item.formattedSize(), mediaTypeDisplayName(_item.mediaType)}) {
    // Each chip is its text plus 8 on either side, with 8 between chips; a text 50 wide gives a
    // box of 66 and the next starts 74 further on.
    const double w = QFontMetrics(small).horizontalAdvance(chip) + 16;
    const QRectF box(x, info.top() + 38, w, 22);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Qt::white, 26 / 255.0));
    painter.drawRoundedRect(box, 11, 11);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, chip);
    x += w + 8;
  }
  const QString source = _item.sourceDescription();
  if (!source.isEmpty()) {
    painter.setPen(withAlpha(Qt::white, 140 / 255.0));
    painter.drawText(info.adjusted(14, 64, -14, -6), Qt::AlignLeft | Qt::AlignVCenter, source);
  }

  const std::vector<Action> list = actions();
  // The same list and rectangles as in hit testing, so what is drawn is what a click finds.
  for (int k = 0; k < int(list.size()); ++k) {
    const QRectF button = buttonRect(k);
    const bool destructive = list[size_t(k)] == Action::remove;
    const QColor ink = destructive ? MediaViewerColors::destructiveSoft() : Qt::white;
    QColor back = destructive ? MediaViewerColors::destructiveSoft() : QColor(Qt::white);
    back.setAlphaF(destructive ? 0.12f : 0.06f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(back);
    painter.drawRoundedRect(button, 14, 14);
    paintGlassIcon(painter, iconOf(list[size_t(k)]), QRectF(button.left() + 14, button.center().y() - 10, 20, 20), ink);
    QFont label = font();
    label.setPixelSize(15);
    painter.setFont(label);
    painter.setPen(ink);
    // The label starts after the icon (14 + 20, then 12 of space) and ends 40 before the right
    // edge, clear of the chevron that begins at 30.
    painter.drawText(button.adjusted(46, 0, -40, 0), Qt::AlignLeft | Qt::AlignVCenter, labelOf(list[size_t(k)]));
    paintGlassIcon(painter, GlassIcon::chevronRight, QRectF(button.right() - 30, button.center().y() - 9, 18, 18),
                   withAlpha(Qt::white, 120 / 255.0));
  }
  // Drawn last so that no button background covers the focus ring.
  _focus->paintRing(painter, glassStyleOf(this).tokens, true);
}

// The sheet is a child of the overlay and goes with it, so after the wait only the result is used,
// not the sheet pointer.
QCoro::Task<std::optional<QString>> MediaItemActionsSheet::openOver(QWidget* window, CachedMediaItem item,
                                                                    Services services) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.35f));
  auto* sheet = new MediaItemActionsSheet(std::move(item), std::move(services), overlay);
  QPointer<GlassOverlay> guard(overlay);
  connect(sheet, &MediaItemActionsSheet::finished, overlay, [guard](const QString& result) {
    // An empty answer is passed on as an invalid QVariant, which the check after the wait turns
    // into none. The guard covers a signal that comes when the overlay is already gone.
    if (guard) guard->close(result.isEmpty() ? QVariant() : QVariant(result));
  });
  // The box is worked out from the size handed in, not from one stored at opening. For 1280 x 800
  // the card is 720 x 656 at 280, 72.
  overlay->setCard(sheet, [](const QSize& size, QWidget*) {
    const QSize box = dialogSize(size);
    return QRect((size.width() - box.width()) / 2, (size.height() - box.height()) / 2, box.width(), box.height());
  });
  overlay->open();
  auto waiting = GlassOverlay::result(guard);
  const std::optional<QVariant> result = co_await std::move(waiting);
  // No result, an invalid value and an empty text all count as closed without a deletion.
  if (!result || !result->isValid() || result->toString().isEmpty()) co_return std::nullopt;
  const QString text = result->toString();
  co_return text;
}

}  // namespace tamrix
