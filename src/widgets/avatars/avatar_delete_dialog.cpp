/*
 * Builds the delete confirmation as a card on a GlassOverlay and turns the way it closes into a
 * yes or no. open() assembles the card, wires both buttons to close the overlay with a bool, and
 * shows it at once. ask() builds on open() and waits for the overlay's result, so the buttons'
 * bool travels through the overlay to the caller.
 */
#include "widgets/avatars/avatar_delete_dialog.h"

#include "design/glass_style.h"
#include "design/media_viewer_colors.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace tamrix {

namespace {

constexpr double kRadius = 20;
constexpr int kWidth = 340;

// The dialog's rounded card in its own fixed colour.
class DeleteCard : public QWidget {
public:
  // paintEvent fills just the rounded rectangle, so the corners outside the radius stay unpainted
  // by the card.
  explicit DeleteCard(QColor background) : _background(background) { setAttribute(Qt::WA_NoSystemBackground); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_background);
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
  }

private:
  QColor _background;
};

}  // namespace

GlassOverlay* AvatarDeleteDialog::open(QWidget* window, const QColor& background) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54f));
  QPointer<GlassOverlay> guard(overlay);
  auto* card = new DeleteCard(background);
  card->setObjectName(QStringLiteral("avatar_delete_dialog"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(24, 22, 24, 18);
  column->setSpacing(12);
  auto* title =
      new GlassText(QStringLiteral("Удалить аватар?"), 18, 700, [](const GlassStyle&) { return QColor(Qt::white); });
  column->addWidget(title);
  auto* message = new GlassText(QStringLiteral("Это действие нельзя отменить."), 14, 400,
                                [](const GlassStyle&) { return withAlpha(Qt::white, 0.7f); });
  column->addWidget(message);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addStretch(1);
  // Both buttons hold a QPointer, so a click that arrives once the overlay is gone does nothing.
  auto* cancel = new AppButton(
      QStringLiteral("Отмена"),
      [guard] {
        if (guard) guard->close(false);
      },
      AppButtonType::tertiary);
  cancel->setObjectName(QStringLiteral("avatar_delete_cancel"));
  auto* confirm = new AppButton(
      QStringLiteral("Удалить"),
      [guard] {
        if (guard) guard->close(true);
      },
      AppButtonType::danger);
  confirm->setObjectName(QStringLiteral("avatar_delete_confirm"));
  row->addWidget(cancel);
  row->addWidget(confirm);
  column->addSpacing(6);
  column->addLayout(row);
  // Centres the card with at least 24 px left on each side: a 1000 px window gives width 340 at x
  // = 330, a 380 px one gives 332 at x = 24. Below 48 px the width stops at 0 instead of going
  // negative.
  overlay->setCard(card, [](const QSize& w, QWidget* c) {
    const int width = std::min(kWidth, std::max(0, w.width() - 48));
    // heightForWidth is -1 when the layout's height does not depend on its width; the size hint's
    // height is used then.
    const int height = c->heightForWidth(width) > 0 ? c->heightForWidth(width) : c->sizeHint().height();
    return QRect((w.width() - width) / 2, (w.height() - height) / 2, width, height);
  });
  overlay->open();
  return overlay;
}

QCoro::Task<bool> AvatarDeleteDialog::ask(QWidget* window, QColor background) {
  QPointer<GlassOverlay> overlay = open(window, background);
  const auto result = co_await GlassOverlay::result(overlay);
  // A close without a result counts as no, just like false.
  co_return result && result->toBool();
}

}  // namespace tamrix
