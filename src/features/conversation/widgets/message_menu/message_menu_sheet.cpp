/*
 * Builds three overlays over a window: the action sheet, the extended reaction picker and the
 * message information dialog. Each `open` makes the overlay first, fills a card with widgets whose
 * callbacks hold the overlay through a `QPointer`, hands the card over and opens it last. Choices
 * in the sheet and the picker go through `closeThen`, so closing has begun before the choice runs.
 * `rowsOf`, `reactionBarOf` and `tilesOf` find their widgets by object name, so those names must
 * match the ones set here.
 */
#include "features/conversation/widgets/message_menu/message_menu_sheet.h"

#include "design/design_tokens.h"
#include "design/glass_painter.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/conversation/screen_state/conversation_message_menu.h"
#include "features/conversation/widgets/message_menu/glass_quick_reaction_bar.h"
#include "features/conversation/widgets/message_menu/message_menu_icons.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/controls/tap_target.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace tamrix {

namespace {

// Runs `then` once the overlay has begun to close: the sheet goes first, its choice after.
void closeThen(QPointer<GlassOverlay> overlay, std::function<void()> then) {
  // A second tap while the overlay is closing ends here, so a sheet runs one choice at most; a tap
  // after the overlay is gone does nothing.
  if (!overlay || overlay->isClosing()) return;
  overlay->close(true);
  // `then` is this call's own copy, so it outlives the tapped button even if closing destroys that
  // button. A row without an action just closes the sheet.
  if (then) then();
}

QColor tintOf(MessageMenu::Tint tint, const GlassStyle& s) {
  switch (tint) {
    case MessageMenu::Tint::primary:
      return s.scheme.primary;
    case MessageMenu::Tint::secondaryText:
      return s.dark ? withAlpha(Qt::white, 0.7) : withAlpha(Qt::black, 0.54);
    case MessageMenu::Tint::danger:
      return s.destructive;
  }
  // Reached only by a value outside the cases above.
  return s.scheme.primary;
}

// One large row of the sheet: the icon at 20 px on a 36 × 36 tile of its colour at 15 %, then the
// label at 16 px.
class SheetRowButton : public TapTarget {
public:
  SheetRowButton(const MessageMenu::SheetRow& row, std::function<void()> onTap)
      : TapTarget(std::move(onTap)), _kind(row.kind), _label(row.label), _tint(row.tint) {
    setFixedHeight(52);
    setAccessibleName(_label);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("message_sheet_row"));
  }
  QString label() const { return _label; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const GlassStyle& s = glassStyleOf(this);
    const QColor colour = tintOf(_tint, s);
    // Centred in the 52 px row, so the tile starts 8 px from the top; the 8 px inset below leaves
    // 20 px of its 36 for the icon.
    const QRectF tile(16, (height() - 36) / 2.0, 36, 36);
    p.fillPath(roundedPath(tile, 10), withAlpha(colour, 0.15));
    paintGlassIcon(p, messageMenuIcon(_kind, true), tile.adjusted(8, 8, -8, -8), colour);
    p.setFont(glassFont(s, 16, 500));
    // Only a dangerous action colours its label; the other tints show in the icon and its tile.
    p.setPen(_tint == MessageMenu::Tint::danger ? colour : s.scheme.onSurface);
    // The tile ends at x = 52, so the label starts at 66. Taking off 30 leaves 16 px free on the
    // right: in a row 400 px wide the label ends at 384.
    p.drawText(QRectF(tile.right() + 14, 0, width() - tile.right() - 30, height()), Qt::AlignVCenter | Qt::AlignLeft,
               _label);
  }

private:
  MessageMenu::Kind _kind;
  QString _label;
  MessageMenu::Tint _tint;
};

// The sheet's panel: 24 px top corners, a glass-like gradient, the drag handle on top.
class SheetPanel : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const GlassStyle& s = glassStyleOf(this);
    const QRectF box = rect();
    const QPainterPath path = topRoundedPath(box, 24);
    p.fillPath(path, verticalGradient(box, withAlpha(s.scheme.surface, s.dark ? 0.96 : 0.98),
                                      withAlpha(s.scheme.surface, s.dark ? 0.9 : 0.94)));
    p.setPen(QPen(s.dark ? withAlpha(Qt::white, 0.12) : withAlpha(Qt::black, 0.08), 1));
    p.drawPath(path);
    // The handle spans y = 10 to 14, above the 26 px top margin that `MessageMenuSheet::open`
    // gives the column; a taller handle needs a larger margin there.
    p.fillPath(roundedPath(QRectF((width() - 40) / 2.0, 10, 40, 4), 2), withAlpha(s.scheme.onSurface, 0.3));
  }
};

// The extended picker's panel: 18 px top corners, #12121A or white, a 1 px border.
class PickerPanel : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const GlassStyle& s = glassStyleOf(this);
    // Half a pixel of inset puts the 1 px pen on whole pixels at the top and the sides.
    const QPainterPath path = topRoundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, 0), 18);
    p.fillPath(path, s.dark ? FixedColors::darkSurface() : QColor(Qt::white));
    p.setPen(QPen(s.dark ? withAlpha(Qt::white, 0.12) : withAlpha(Qt::black, 0.08), 1));
    p.drawPath(path);
  }
};

// One emoji of the picker on a rounded tile. Its fixed 44 px side is also written into the
// tiles-per-row sum in `ExtendedReactionPicker::open`, so the two change together.
class EmojiTile : public TapTarget {
public:
  EmojiTile(QString emoji, std::function<void()> onTap) : TapTarget(std::move(onTap)), _emoji(std::move(emoji)) {
    setFixedSize(44, 44);
    setAccessibleName(_emoji);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("extended_reaction_tile"));
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const GlassStyle& s = glassStyleOf(this);
    p.fillPath(roundedPath(QRectF(rect()), 12), withAlpha(s.scheme.surface, 0.7));
    p.setFont(glassFont(s, 24));
    p.setPen(s.scheme.onSurface);
    p.drawText(rect(), Qt::AlignCenter, _emoji);
  }

private:
  QString _emoji;
};

// Docks a card at the window's bottom centre, at most 560 px wide and 90 % of the window high. The
// width is settled first because a wrapping card's height depends on it. In a 1000 × 700 window a
// card 600 px high lands at (220, 100); one of 800 px is held to 630 and starts at y = 70.
QRect bottomPlacement(const QSize& window, QWidget* card) {
  const int w = std::min(window.width(), 560);
  const int h = std::min(card->hasHeightForWidth() ? card->heightForWidth(w) : card->sizeHint().height(),
                         int(window.height() * 0.9));
  return QRect((window.width() - w) / 2, window.height() - h, w, h);
}

// Shared by the sheet and the picker so both move with the same timing; only the darkness of the
// barrier differs.
GlassOverlay* bottomOverlay(QWidget* window, double barrierAlpha) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, barrierAlpha));
  GlassOverlay::Transition slide;
  slide.enterMs = 250;
  slide.exitMs = 200;
  overlay->setTransition(slide);
  return overlay;
}

}  // namespace

GlassOverlay* MessageMenuSheet::open(QWidget* window, Model model) {
  if (!window) return nullptr;
  GlassOverlay* overlay = bottomOverlay(window, 0.55);
  QPointer<GlassOverlay> guard(overlay);
  auto* panel = new SheetPanel;
  panel->setObjectName(QStringLiteral("message_sheet"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(12, 26, 12, 16);
  column->setSpacing(0);
  // An empty callback means no reactions, so the bar and the gap under it are both left out.
  if (model.onReaction) {
    auto* bar = new GlassQuickReactionBar([guard, onReaction = model.onReaction](const QString& emoji) {
      closeThen(guard, [onReaction, emoji] { onReaction(emoji); });
    });
    bar->setObjectName(QStringLiteral("message_sheet_reactions"));
    column->addWidget(bar, 0, Qt::AlignHCenter);
    column->addSpacing(12);
  }
  auto* divider = new QWidget;
  divider->setFixedHeight(1);
  // A plain widget paints its palette's window colour only with this set.
  divider->setAutoFillBackground(true);
  QPalette pal = divider->palette();
  // The style is read from the window because the divider is not in its tree yet. The divider
  // keeps this colour while the sheet is open, whereas the rows look the style up on each paint.
  const GlassStyle& s = glassStyleOf(window);
  pal.setColor(QPalette::Window, s.dark ? withAlpha(Qt::white, 0.1) : withAlpha(Qt::black, 0.08));
  divider->setPalette(pal);
  column->addWidget(divider);
  column->addSpacing(6);
  for (const MessageMenu::SheetRow& row : model.rows) {
    // The action is copied into the callback, so the rows do not depend on `model` after this
    // method returns.
    column->addWidget(new SheetRowButton(row, [guard, action = row.action] { closeThen(guard, action); }));
  }
  overlay->setCard(panel, bottomPlacement);
  overlay->open();
  return overlay;
}

std::vector<QWidget*> MessageMenuSheet::rowsOf(GlassOverlay* sheet) {
  std::vector<QWidget*> out;
  if (!sheet) return out;
  for (QWidget* w : sheet->findChildren<QWidget*>(QStringLiteral("message_sheet_row"))) out.push_back(w);
  // `findChildren` follows the object tree, so the rows are sorted by where the layout put them;
  // the order holds once the sheet has been laid out.
  std::sort(out.begin(), out.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
  return out;
}

QWidget* MessageMenuSheet::reactionBarOf(GlassOverlay* sheet) {
  return sheet ? sheet->findChild<QWidget*>(QStringLiteral("message_sheet_reactions")) : nullptr;
}

GlassOverlay* ExtendedReactionPicker::open(QWidget* window, std::function<void(const QString&)> onReaction) {
  if (!window) return nullptr;
  GlassOverlay* overlay = bottomOverlay(window, 0.45);
  QPointer<GlassOverlay> guard(overlay);
  auto* panel = new PickerPanel;
  panel->setObjectName(QStringLiteral("extended_reaction_picker"));
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(16, 12, 16, 16);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  const QStringList& all = ConversationMessageMenu::extendedReactions();
  // As many tiles a row as the sheet's width holds (at most 560 − 32 px).
  const int width = std::min(window->width(), 560) - 32;
  // n tiles need 44n + 8(n − 1) px, hence the 8 added to the width. A wide window gives (528 + 8)
  // / 52 = 10 a row, one of 320 px gives (288 + 8) / 52 = 5. The lower bound of 1 keeps the
  // division and remainder by `perRow` valid in a very narrow window.
  const int perRow = std::max(1, (width + 8) / (44 + 8));
  for (int i = 0; i < all.size(); ++i) {
    const QString emoji = all[i];
    grid->addWidget(new EmojiTile(emoji,
                                  [guard, onReaction, emoji] {
                                    closeThen(guard, [onReaction, emoji] {
                                      if (onReaction) onReaction(emoji);
                                    });
                                  }),
                    i / perRow, i % perRow);
  }
  // The empty column after the last tile takes the spare width, so the tiles stay packed to the
  // left.
  grid->setColumnStretch(perRow, 1);
  overlay->setCard(panel, bottomPlacement);
  overlay->open();
  return overlay;
}

std::vector<QWidget*> ExtendedReactionPicker::tilesOf(GlassOverlay* picker) {
  std::vector<QWidget*> out;
  if (!picker) return out;
  for (QWidget* w : picker->findChildren<QWidget*>(QStringLiteral("extended_reaction_tile"))) out.push_back(w);
  return out;
}

GlassOverlay* MessageInfoDialog::open(QWidget* window, const QStringList& lines) {
  if (!window) return nullptr;
  const GlassStyle& s = glassStyleOf(window);
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54f));
  QPointer<GlassOverlay> guard(overlay);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  for (const QString& line : lines) {
    // The colour is given as a function of the style, not as a fixed value.
    auto* text = new GlassText(line, 14, 400, [](const GlassStyle& st) { return st.scheme.onSurface; });
    text->setObjectName(QStringLiteral("message_info_line"));
    text->setAlignment(Qt::AlignLeft);
    column->addWidget(text);
  }
  auto* close = new AppButton(
      QStringLiteral("Закрыть"),
      [guard] {
        if (guard) guard->close();
      },
      AppButtonType::tertiary);
  close->setObjectName(QStringLiteral("message_info_close"));
  auto* dialog =
      new GlassDialog(GlassIcon::info, std::nullopt, QStringLiteral("Информация о сообщении"), body, {close});
  dialog->setObjectName(QStringLiteral("message_info_dialog"));
  // Unlike the two sheets, this card is placed by the dialog's own rule.
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) { return GlassDialog::placement(w, card); });
  overlay->setCardShadows(24, GlassDialog::frameShadows(s));
  overlay->open();
  return overlay;
}

}  // namespace tamrix
