#include "features/composer/widgets/plaintext_confirm_dialog.h"

#include "design/glass_style.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace tamrix {
namespace {

constexpr int kPlaintextConfirmWidth = 380;
constexpr double kConfirmDialogRadius = 20;
// What the overlay closes with.
constexpr int kCancelled = 0;
constexpr int kConfirmed = 1;
constexpr int kConfirmedRemembered = 2;

class ConfirmCard : public QWidget {
public:
  ConfirmCard() { setAttribute(Qt::WA_NoSystemBackground); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Window));
    painter.drawRoundedRect(QRectF(rect()), kConfirmDialogRadius, kConfirmDialogRadius);
  }
};

}  // namespace

GlassOverlay* PlaintextConfirmDialog::open(QWidget* window, const PlaintextConfirmTexts& texts) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54f));
  QPointer<GlassOverlay> guard(overlay);
  auto* card = new ConfirmCard;
  card->setObjectName(QStringLiteral("plaintext_confirm_dialog"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(24, 22, 24, 18);
  column->setSpacing(8);
  auto onSurface = [](const GlassStyle& s) { return s.scheme.onSurface; };
  auto* title = new GlassText(texts.title, 18, 700, onSurface);
  title->setObjectName(QStringLiteral("plaintext_confirm_title"));
  column->addWidget(title);
  int line = 0;
  for (const QString& text : {texts.typeLine, texts.modeLine, texts.reasonLine}) {
    auto* label = new GlassText(text, 14, 400, onSurface);
    label->setObjectName(QStringLiteral("plaintext_confirm_line_%1").arg(line++));
    column->addWidget(label);
  }
  auto* remember = new QCheckBox(texts.rememberText);
  remember->setObjectName(QStringLiteral("plaintext_confirm_remember"));
  remember->setChecked(false);
  column->addWidget(remember, 0, Qt::AlignLeft);
  QPointer<QCheckBox> box(remember);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addStretch(1);
  auto* cancel = new AppButton(
      texts.cancelText,
      [guard] {
        if (guard) guard->close(kCancelled);
      },
      AppButtonType::tertiary);
  cancel->setObjectName(QStringLiteral("plaintext_confirm_cancel"));
  auto* confirm = new AppButton(
      texts.confirmText,
      [guard, box] {
        if (guard) guard->close(box && box->isChecked() ? kConfirmedRemembered : kConfirmed);
      },
      AppButtonType::primary);
  confirm->setObjectName(QStringLiteral("plaintext_confirm_send"));
  row->addWidget(cancel);
  row->addWidget(confirm);
  column->addSpacing(6);
  column->addLayout(row);
  overlay->setCard(card, [](const QSize& w, QWidget* c) {
    const int width = std::min(kPlaintextConfirmWidth, std::max(0, w.width() - 48));
    const int height = c->heightForWidth(width) > 0 ? c->heightForWidth(width) : c->sizeHint().height();
    return QRect((w.width() - width) / 2, (w.height() - height) / 2, width, height);
  });
  overlay->open();
  return overlay;
}

QCoro::Task<PlaintextConfirmResult> PlaintextConfirmDialog::ask(QWidget* window, PlaintextConfirmTexts texts) {
  QPointer<GlassOverlay> overlay = open(window, texts);
  const auto result = co_await GlassOverlay::result(overlay);
  const int answer = result && result->isValid() ? result->toInt() : kCancelled;
  co_return PlaintextConfirmResult{.confirmed = answer != kCancelled, .rememberChoice = answer == kConfirmedRemembered};
}

}  // namespace tamrix
