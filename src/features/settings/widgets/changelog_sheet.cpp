/*
 * Builds the change history as widgets, from a single entry's card up to a sheet shown over a
 * window. Opening creates the overlay first, loads the entries, has the sheet built around the
 * list and then hands it to the overlay as its card. The close button reaches the overlay only
 * through the callback passed down, so the list and the sheet can also be built without an
 * overlay. Position alone decides which entry is marked current, so the entries must arrive with
 * the current one first.
 */
#include "features/settings/widgets/changelog_sheet.h"

#include "design/design_tokens.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/main_screen/controllers/about_changelog.h"
#include "features/main_screen/controllers/changelog_sheet_model.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// The colour goes in as a function of the style instead of a fixed value; `muted` only selects
// which of the two scheme colours that function returns.
GlassText* changelogSheetText(const QString& value, double size, int weight, bool muted) {
  return new GlassText(value, size, weight,
                       [muted](const GlassStyle& s) { return muted ? s.scheme.onSurfaceVariant : s.scheme.onSurface; });
}

// The version chip: the current entry's on the accent gradient, the others on a faint fill.
class VersionChip final : public QWidget {
public:
  // The font must be set before the size is computed, because the width is measured with it: a
  // label 30 px wide gives a chip of 50 × 24, 10 px free on either side. The size is fixed here
  // once, as the label never changes.
  VersionChip(QString label, bool current) : _label(std::move(label)), _current(current) {
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::Bold);
    setFont(f);
    setFixedSize(fontMetrics().horizontalAdvance(_label) + 20, 24);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& s = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A radius of 12 is half the height of 24, which makes the ends full half circles.
    path.addRoundedRect(QRectF(rect()), 12, 12);
    if (_current) {
      QLinearGradient fill(rect().topLeft(), rect().topRight());
      fill.setColorAt(0, s.accent);
      fill.setColorAt(1, s.accentViolet);
      p.fillPath(path, fill);
      p.setPen(FixedColors::onAccent());
    } else {
      QColor faint = s.scheme.onSurface;
      faint.setAlphaF(0.08f);
      p.fillPath(path, faint);
      p.setPen(s.scheme.onSurface);
    }
    p.drawText(rect(), Qt::AlignCenter, _label);
  }

private:
  QString _label;
  bool _current;
};

// A small accent dot before each change line.
class Dot final : public QWidget {
public:
  // The 14 × 18 box is larger than the dot: a radius of 3 around (5, 9) covers x from 2 to 8, so 6
  // px stay free before the text. With the row's top alignment the dot stays beside the first line
  // when a change wraps.
  Dot() { setFixedSize(14, 18); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(glassStyleOf(this).accent);
    p.drawEllipse(QPointF(5, 9), 3, 3);
  }
};

// The card comes back without a parent, so the caller has to put it into a layout. `current`
// switches three things together: the card's highlight, the chip's gradient and the extra label
// beside the chip.
QWidget* entryCard(const ChangelogEntry& entry, bool current) {
  auto* card = new GlassCard;
  card->setObjectName(QStringLiteral("changelog_card"));
  card->setHighlighted(current);
  card->setPadding(QMargins(16, 14, 16, 14));
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* header = new QHBoxLayout;
  header->addWidget(new VersionChip(QStringLiteral("v") + entry.version, current));
  if (current) {
    header->addSpacing(6);
    header->addWidget(
        new GlassText(QStringLiteral("Текущая"), 11, 600, [](const GlassStyle& s) { return s.tokens.success; }));
  }
  // The stretch pushes the date to the right edge, whether or not the current label is there.
  header->addStretch(1);
  header->addWidget(changelogSheetText(AboutChangelog::formatDate(entry.date.date()), 11, 400, true));
  column->addLayout(header);
  for (const QString& change : entry.changes) {
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(new Dot, 0, Qt::AlignTop);
    GlassText* line = changelogSheetText(change, 13, 400, false);
    line->setObjectName(QStringLiteral("changelog_change"));
    // Stretch 1 gives the text the width left over by the dot.
    row->addWidget(line, 1);
    column->addLayout(row);
  }
  card->setChild(body);
  return card;
}

}  // namespace

// With no entries the list still holds its subtitle. The returned widget has no parent, and
// whoever takes it owns it.
QWidget* ChangelogSheet::list(const std::vector<ChangelogEntry>& entries) {
  auto* list = new QWidget;
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(16, 8, 16, 8);
  column->setSpacing(10);
  auto* subtitle = changelogSheetText(ChangelogSheetModel::subtitle(), 12, 400, true);
  subtitle->setObjectName(QStringLiteral("changelog_subtitle"));
  column->addWidget(subtitle);
  for (size_t i = 0; i < entries.size(); ++i) column->addWidget(entryCard(entries[i], i == 0));
  // Takes up spare height below the last card, so that few entries stay at the top instead of
  // spreading out.
  column->addStretch(1);
  return list;
}

// The initial size equals the maximum, so the sheet opens at its largest, 0.8. `onClose` is moved
// into the button and is the only thing the button runs; closing is left to the caller.
GlassBottomSheet* ChangelogSheet::build(const std::vector<ChangelogEntry>& entries, std::function<void()> onClose) {
  GlassBottomSheet::Options options;
  options.icon = GlassIcon::history;
  options.title = QStringLiteral("История изменений");
  options.maxSize = 0.8;
  options.initialSize = 0.8;
  options.minSize = 0.35;
  auto* close = new GlassGradientButton(GlassIcon::close, QStringLiteral("Закрыть"), std::move(onClose));
  close->setObjectName(QStringLiteral("changelog_close"));
  close->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* footer = new QWidget;
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(16, 8, 16, 12);
  footerRow->addWidget(close);
  options.footer = footer;
  auto* sheet = new GlassBottomSheet(options, list(entries));
  sheet->setObjectName(QStringLiteral("changelog_sheet"));
  return sheet;
}

GlassOverlay* ChangelogSheet::open(QWidget* window) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54f));
  // The close callback is stored in a button inside the sheet, so it holds a guarded pointer,
  // which turns null once the overlay is destroyed, and a late call then does nothing.
  QPointer<GlassOverlay> guard(overlay);
  const auto entries =
      ChangelogSheetModel::load(QString::fromLatin1(AboutChangelog::kResource), QDateTime::currentDateTimeUtc());
  GlassBottomSheet* sheet = build(entries, [guard] {
    if (guard) guard->close();
  });
  // The callback keeps a plain pointer to the sheet, so the sheet must live as long as the overlay
  // can ask for a placement.
  overlay->setCard(sheet, [sheet](const QSize& size, QWidget*) { return sheet->placement(size); });
  // The shadows are taken from the window's style once, at opening.
  overlay->setCardShadows(24, GlassBottomSheet::frameShadows(glassStyleOf(window)));
  overlay->open();
  return overlay;
}

}  // namespace tamrix
