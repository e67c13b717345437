/*
 * Shows a bottom sheet with three quality choices and a cancel button, and turns the click into an
 * optional quality. open() builds the overlay and its card and gives each choice a handler that
 * closes the overlay with a number. ask() opens the same sheet, waits for the overlay's result and
 * turns the number back into the enum. Both rely on kOffset, which one adds and the other
 * subtracts, and on the enum's values lying between 0 and 2.
 */
#include "features/conversation/widgets/media_quality_sheet.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "strings/tr.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace tamrix {
namespace {

// A wider window gets a centred card of this width, a narrower one a card as wide as itself: 1000
// px gives 520, 400 px gives 400.
constexpr int kMaxWidth = 520;
// What the overlay closes with: the quality plus one, so that 0 stays "no answer".
constexpr int kOffset = 1;

QColor accentOf(const GlassStyle& style, bool media) { return media ? style.accentViolet : style.accent; }

class SheetCard : public QWidget {
public:
  // Without a system background the corners outside the rounded box show what lies under the card.
  explicit SheetCard(bool media) : _media(media) { setAttribute(Qt::WA_NoSystemBackground); }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& style = glassStyleOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The box runs 24 px past the widget's bottom, as far as its corner radius, so the lower
    // corners are cut off and the card seems to grow out of the window's edge. The half pixel puts
    // the 1 px outline on whole pixels.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, 24);
    painter.setPen(QPen(withAlpha(accentOf(style, _media), 0.35), 1));
    painter.setBrush(style.scheme.surface);
    painter.drawRoundedRect(box, 24, 24);
    // The drag handle.
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(style.scheme.onSurfaceVariant, 0.4));
    painter.drawRoundedRect(QRectF((width() - 40) / 2.0, 10, 40, 4), 2, 2);
  }

private:
  bool _media;
};

// One option: a rounded row with the icon mark in the accent, the bold title and the subtitle.
class QualityTile : public QAbstractButton {
public:
  // The title is kept as the button's own text, which paintEvent() reads back through text(); only
  // the subtitle needs a field.
  QualityTile(bool media, GlassIcon icon, QString title, QString subtitle)
      : _media(media), _icon(icon), _subtitle(std::move(subtitle)) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(60);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& style = glassStyleOf(this);
    const QColor accent = accentOf(style, _media);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withAlpha(accent, 0.22), 1));
    painter.setBrush(withAlpha(accent, isDown() ? 0.16 : 0.07));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    // The choice's own icon: a filled dot here read as a chosen radio button on every row.
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(accent, 0.2));
    const QRectF mark(14, (height() - 32) / 2.0, 32, 32);
    painter.drawEllipse(mark);
    paintGlassIcon(painter, _icon, mark.adjusted(7, 7, -7, -7), accent);
    QFont font = painter.font();
    font.setPixelSize(15);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(style.scheme.onSurface);
    // The text starts at 58 = 14 + 32 + 12, past the mark and a gap, and ends 12 px before the
    // right edge.
    painter.drawText(QRectF(58, 10, width() - 70, 20), Qt::AlignLeft | Qt::AlignVCenter, text());
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.setPen(style.scheme.onSurfaceVariant);
    painter.drawText(QRectF(58, 31, width() - 70, 18), Qt::AlignLeft | Qt::AlignVCenter, _subtitle);
    // The keyboard's place: the option Enter or Space would choose.
    GlassFocusRing::paintFor(painter, this, QRectF(rect()).adjusted(1, 1, -1, -1), 16);
  }

private:
  bool _media;
  GlassIcon _icon;
  QString _subtitle;
};

}  // namespace

GlassOverlay* MediaQualitySheet::open(QWidget* window, const MediaQualitySheetTexts& texts) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.0f));
  // Clears itself when the overlay is destroyed, so a click handler that runs late finds null and
  // does nothing.
  QPointer<GlassOverlay> guard(overlay);
  auto* card = new SheetCard(texts.mediaAccent);
  card->setObjectName(QStringLiteral("media_quality_sheet"));
  auto* column = new QVBoxLayout(card);
  // The top margin of 26 px leaves room for the handle that SheetCard paints from 10 to 14 px.
  column->setContentsMargins(20, 26, 20, 16);
  column->setSpacing(10);
  auto onSurface = [](const GlassStyle& s) { return s.scheme.onSurface; };
  auto muted = [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; };
  column->addWidget(new GlassText(
      texts.title.isEmpty() ? QStringLiteral("Размер изображения перед отправкой") : texts.title, 18, 700, onSurface));
  auto* subtitle = new GlassText(
      texts.subtitle.isEmpty() ? QStringLiteral("Пузырь появится сразу, адаптация пойдёт в фоне.") : texts.subtitle, 13,
      400, muted);
  column->addWidget(subtitle);
  struct Option {
    MediaAttachmentQuality quality;
    GlassIcon icon;
    QString title;
    QString subtitle;
  };
  // The tiles appear in this order, from top to bottom.
  const std::vector<Option> options{
      {MediaAttachmentQuality::original, GlassIcon::highDefinition, QStringLiteral("Оригинал"),
       QStringLiteral("Без адаптации")},
      {MediaAttachmentQuality::balanced, GlassIcon::tune, QStringLiteral("Среднее"),
       QStringLiteral("Оптимальный размер")},
      {MediaAttachmentQuality::compact, GlassIcon::compress, QStringLiteral("Сжатое"),
       QStringLiteral("Минимальный размер")},
  };
  for (const Option& option : options) {
    auto* tile = new QualityTile(texts.mediaAccent, option.icon, option.title, option.subtitle);
    tile->setObjectName(QStringLiteral("media_quality_") + ChatAttachmentRules::qualityName(option.quality));
    // A quality whose enum value is 2 closes the overlay with 3, and ask() gets 2 back.
    const int value = static_cast<int>(option.quality) + kOffset;
    QObject::connect(tile, &QAbstractButton::clicked, tile, [guard, value] {
      if (guard) guard->close(value);
    });
    column->addWidget(tile);
  }
  auto* cancel = new AppButton(
      tamrix::tr(QStringLiteral("cancel")),
      [guard] {
        // No number is passed here, so ask() ends with no quality.
        if (guard) guard->close();
      },
      AppButtonType::tertiary);
  cancel->setObjectName(QStringLiteral("media_quality_cancel"));
  column->addWidget(cancel);
  // Works out the card's place from the overlay's size. In an overlay of 1000 × 700 a card 330 px
  // high stands at x = 240, y = 370, touching the bottom.
  overlay->setCard(card, [](const QSize& w, QWidget* c) {
    const int width = std::min(kMaxWidth, w.width());
    // As tall as its content at this width: the height of its narrower hint left a gap under the
    // title.
    const int height = c->hasHeightForWidth() ? c->heightForWidth(width) : c->sizeHint().height();
    return QRect((w.width() - width) / 2, w.height() - height, width, height);
  });
  overlay->open();
  return overlay;
}

QCoro::Task<std::optional<MediaAttachmentQuality>> MediaQualitySheet::ask(QWidget* window,
                                                                          MediaQualitySheetTexts texts) {
  // Held weakly, since the overlay may be destroyed while this coroutine is suspended.
  QPointer<GlassOverlay> overlay = open(window, texts);
  const auto result = co_await GlassOverlay::result(overlay);
  if (!result || !result->isValid()) co_return std::nullopt;
  const int value = result->toInt() - kOffset;
  // A result of 0, or one that does not convert to a number, is -1 by now and counts as no answer.
  // The range must grow with the enum, or the cast below would never see a new quality.
  if (value < 0 || value > 2) co_return std::nullopt;
  co_return static_cast<MediaAttachmentQuality>(value);
}

}  // namespace tamrix
