/*
 * Explains the coming permission requests on a centred panel and reports whether the user wants to
 * go on. The sheet knows nothing of the overlay that holds it: its buttons emit signals, and open
 * connects these to closing the overlay with true or false. show awaits that overlay and reduces
 * its result to a bool. placement is handed to the overlay as a callback, which computes the
 * panel's rectangle from the window size it is given.
 */
#include "widgets/permissions/permission_rationale_sheet.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/states/glass_info_box.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/permissions/permission_symbol.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace tamrix {

namespace {

// Builds one explanation: the symbol stays at the top while the title and the description share
// the remaining width. The row is returned without a parent and gets one when the caller adds it
// to a layout that belongs to a widget.
QWidget* rationaleRow(PermissionSymbol::Shape shape, const QString& title, const QString& description) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(new PermissionSymbol(shape, 22, true), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(new GlassText(title, 15, 700, [](const GlassStyle& s) { return s.scheme.onSurface; }));
  texts->addWidget(new GlassText(description, 13, 400, [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; }));
  layout->addLayout(texts, 1);
  return row;
}

}  // namespace

PermissionRationaleSheet::PermissionRationaleSheet(QStringList names, QWidget* parent) : QWidget(parent) {
  // An empty list asks for every row, otherwise a row appears if its key is in the list. With
  // camera alone, the other two rows are never created. The lambda refers to the constructor's own
  // parameter, so it must not be kept beyond the constructor.
  auto asked = [&names](const char* name) { return names.isEmpty() || names.contains(QLatin1String(name)); };
  setObjectName(QStringLiteral("permission_rationale_sheet"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 20);
  column->setSpacing(16);

  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  header->addWidget(new PermissionSymbol(PermissionSymbol::Shape::shield, 28, false));
  header->addWidget(new GlassText(QStringLiteral("Несколько разрешений"), 20, 800,
                                  [](const GlassStyle& s) { return s.scheme.onSurface; }),
                    1);
  column->addLayout(header);
  column->addWidget(
      new GlassText(QStringLiteral("Сейчас система спросит про несколько разрешений. Вот зачем они нужны:"), 14, 400,
                    [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; }));
  if (asked("notification")) {
    column->addWidget(rationaleRow(PermissionSymbol::Shape::bell, QStringLiteral("Уведомления"),
                                   QStringLiteral("Чтобы сообщения и звонки доходили, когда приложение свёрнуто. Без "
                                                  "этого вы не услышите входящий звонок.")));
  }
  if (asked("microphone")) {
    column->addWidget(rationaleRow(PermissionSymbol::Shape::microphone, QStringLiteral("Микрофон"),
                                   QStringLiteral("Только для звонков. E2E-шифрование происходит на устройстве — звук "
                                                  "никуда не уходит без шифрования.")));
  }
  if (asked("camera")) {
    column->addWidget(rationaleRow(PermissionSymbol::Shape::videoCamera, QStringLiteral("Камера"),
                                   QStringLiteral("Для видеозвонков и сканирования QR-кодов контактов. Включается "
                                                  "только когда вы сами её используете.")));
  }
  column->addWidget(new GlassInfoBox(GlassIcon::info, kSettingsNote));

  auto* actions = new QHBoxLayout;
  actions->setSpacing(12);
  // The buttons only announce the choice. Closing is left to whoever connects to the signals, so
  // the sheet can also be used without an overlay.
  auto* skip = new AppButton(
      QStringLiteral("Пропустить"), [this] { Q_EMIT skipPressed(); }, AppButtonType::tertiary);
  skip->setObjectName(QStringLiteral("skip"));
  auto* proceed = new GlassGradientButton(GlassIcon::chevronRight, QStringLiteral("Продолжить"),
                                          [this] { Q_EMIT continuePressed(); });
  proceed->setObjectName(QStringLiteral("continue"));
  // The stretch factors 1 and 2 aim to give the continue button twice the width of the skip
  // button.
  actions->addWidget(skip, 1);
  actions->addWidget(proceed, 2);
  column->addLayout(actions);
}

void PermissionRationaleSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const GlassStyle& s = glassStyleOf(this);
  QPainterPath frame;
  // The half-pixel inset puts the centre line of the 1 px border on pixel centres and keeps the
  // stroke inside the widget, where it is not cut off.
  frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), s.sheetRadius, s.sheetRadius);
  p.fillPath(frame, s.scheme.surface);
  p.setPen(QPen(s.tokens.glassBorder, 1));
  p.drawPath(frame);
}

QRect PermissionRationaleSheet::placement(const QSize& window, QWidget* card) {
  // A window 1000 wide gives 968, cut to 480; one 380 wide gives 348, raised to 360. At 300 the
  // lower bound itself drops to 300, so the panel fills the window and does not stick out. That
  // bound never exceeds kMinWidth, which keeps it below the upper one as std::clamp requires.
  const int width = std::clamp(window.width() - 32, std::min(kMinWidth, window.width()), kMaxWidth);
  // The texts wrap, so the height has to be asked for at the width just chosen. If the card's
  // layout can answer that, its answer replaces the widget's.
  int height = card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height();
  if (card->layout() && card->layout()->hasHeightForWidth()) height = card->layout()->totalHeightForWidth(width);
  // Leaves at least 16 above and below the centred panel, even when its content would need more
  // height.
  height = std::min(height, window.height() - 32);
  return {(window.width() - width) / 2, (window.height() - height) / 2, width, height};
}

GlassOverlay* PermissionRationaleSheet::open(QWidget* window, QStringList names) {
  const GlassStyle& s = glassStyleOf(window);
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54f));
  QPointer<GlassOverlay> guard(overlay);
  auto* sheet = new PermissionRationaleSheet(std::move(names));
  // With the overlay as context object, the connection ends when either side is destroyed. The
  // value passed to close becomes the answer that show reads.
  connect(sheet, &PermissionRationaleSheet::continuePressed, overlay, [guard] {
    if (guard) guard->close(true);
  });
  connect(sheet, &PermissionRationaleSheet::skipPressed, overlay, [guard] {
    if (guard) guard->close(false);
  });
  overlay->setCard(sheet, [](const QSize& w, QWidget* card) { return placement(w, card); });
  overlay->setCardShadows(s.sheetRadius, {{withAlpha(Qt::black, 60 / 255.0), QPointF(0, 8), 24}});
  overlay->open();
  return overlay;
}

QCoro::Task<bool> PermissionRationaleSheet::show(QWidget* window, QStringList names) {
  // open makes no null test of its own, so this one has to come first.
  if (!window) co_return false;
  QPointer<GlassOverlay> overlay = open(window, std::move(names));
  const auto result = co_await GlassOverlay::result(overlay);
  // A result that is missing counts as false, so closing the overlay in some other way is never
  // taken for consent.
  co_return result && result->toBool();
}

}  // namespace tamrix
