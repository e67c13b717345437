/*
 * Shows the account's devices as cards, or a spinner, an error or an empty state in their place.
 * The controller's changed signal runs _render, which builds a new body from the state, puts it
 * into the stack and discards the previous one, so no widget inside a body needs updating.
 * Refresh, retry and revoke call the controller, while going back and linking a device are left to
 * the owner as signals. The embedded form omits the app bar and the background and gets its
 * refresh button inside the list. Two small painted widgets supply the device symbols and the
 * badge on the current device.
 */
#include "features/devices/screens/devices_screen.h"

#include "design/glass_icons.h"
#include "design/glass_theme_host.h"
#include "features/devices/controllers/devices_controller.h"
#include "features/tasks/widgets/task_loading_spinner.h"
#include "widgets/app_bar/glass_app_bar.h"
#include "widgets/app_bar/glass_back_button.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/liquid_glass_background.h"
#include "widgets/glass/states/empty_state.h"
#include "widgets/glass/states/error_state.h"
#include "widgets/glass/transparent_scroll.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// The device's kind drawn as a small outline: a computer, a phone, a globe or two screens.
class DeviceIcon : public QWidget {
public:
  using ColorFn = std::function<QColor(const GlassStyle&)>;
  // The side is both width and height in pixels, and the shapes are mostly fractions of it. The
  // colour is a function, not a value, so it is worked out from the style in force at each paint.
  DeviceIcon(DeviceIconKind kind, ColorFn color, int side, QWidget* parent = nullptr)
      : QWidget(parent), _kind(kind), _color(std::move(color)) {
    setFixedSize(side, side);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = _color(glassStyleOf(this));
    const double s = width();
    // The stroke grows with the icon but not below 1.6 px: a side of 32 gives 2 px, 28 gives 1.75
    // px, and sides under 25.6 px stay at the minimum.
    p.setPen(QPen(c, std::max(1.6, s / 16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // A 12% inset on each side leaves room for the stroke, which is centred on the outline and so
    // reaches half its width beyond it. At a side of 32 the drawing area is 24.32 px wide.
    const QRectF b = QRectF(rect()).adjusted(s * 0.12, s * 0.12, -s * 0.12, -s * 0.12);
    switch (_kind) {
      // The screen starts at 8% of the height and is 62% high, so it ends at 70%, exactly where
      // the stand begins.
      case DeviceIconKind::computer:
        p.drawRoundedRect(QRectF(b.left(), b.top() + b.height() * 0.08, b.width(), b.height() * 0.62), 3, 3);
        p.drawLine(QPointF(b.center().x(), b.top() + b.height() * 0.7), QPointF(b.center().x(), b.bottom() - 2));
        p.drawLine(QPointF(b.left() + b.width() * 0.25, b.bottom() - 1),
                   QPointF(b.right() - b.width() * 0.25, b.bottom() - 1));
        break;
      case DeviceIconKind::phone:
        p.drawRoundedRect(QRectF(b.left() + b.width() * 0.25, b.top(), b.width() * 0.5, b.height()), 4, 4);
        // The round cap of the pen turns this single point into a visible dot.
        p.drawPoint(QPointF(b.center().x(), b.bottom() - b.height() * 0.1));
        break;
      case DeviceIconKind::web:
        p.drawEllipse(b);
        // The inner ellipse reaches 0.22 of the width to either side of the centre, hence the
        // total of 0.44, and reads as a meridian; the line below is the equator.
        p.drawEllipse(QRectF(b.center().x() - b.width() * 0.22, b.top(), b.width() * 0.44, b.height()));
        p.drawLine(QPointF(b.left(), b.center().y()), QPointF(b.right(), b.center().y()));
        break;
      // The first screen covers 0 to 68% of the width and the second starts at 62%, so their
      // outlines overlap by 6%. The second also sits lower, from 34% of the height to the bottom.
      case DeviceIconKind::generic:
        p.drawRoundedRect(QRectF(b.left(), b.top() + b.height() * 0.1, b.width() * 0.68, b.height() * 0.56), 3, 3);
        p.drawRoundedRect(
            QRectF(b.left() + b.width() * 0.62, b.top() + b.height() * 0.34, b.width() * 0.38, b.height() * 0.66), 3,
            3);
        p.drawLine(QPointF(b.left() + b.width() * 0.12, b.bottom() - 1),
                   QPointF(b.left() + b.width() * 0.5, b.bottom() - 1));
        break;
    }
  }

private:
  DeviceIconKind _kind;
  ColorFn _color;
};

// The small "Это устройство" pill in the primary colour.
class CurrentBadge : public QWidget {
public:
  // The size is fixed once from the measured text plus 16 px, which is 8 px on each side. The font
  // is also set on the widget, because the painter starts with the widget's font and the drawn
  // text must match the measured one.
  explicit CurrentBadge(QWidget* parent = nullptr) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Это устройство"));
    QFont f = font();
    f.setPixelSize(11);
    f.setWeight(QFont::DemiBold);
    setFont(f);
    setFixedSize(QFontMetrics(f).horizontalAdvance(QStringLiteral("Это устройство")) + 16, 20);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& s = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(s.scheme.primary, 0.16));
    // A radius of 10 is half the height of 20, which makes the ends full half circles.
    p.drawRoundedRect(QRectF(rect()), 10, 10);
    p.setPen(s.scheme.primary);
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Это устройство"));
  }
};

GlassText* text(const QString& value, double size, int weight, GlassText::ColorFn color) {
  return new GlassText(value, size, weight, std::move(color));
}

}  // namespace

// Sets up the frame that stays: the optional app bar and the stack. The bodies come from _render.
// With a null controller _render returns at once and the stack stays empty.
DevicesScreen::DevicesScreen(DevicesController* controller, bool embedded, QWidget* parent)
    : QWidget(parent), _controller(controller), _embedded(embedded) {
  setObjectName(QStringLiteral("DevicesScreen"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (!_embedded) {
    GlassAppBar::Options bar;
    auto* back = new GlassBackButton([this] { Q_EMIT backRequested(); });
    back->setToolTip(QStringLiteral("Назад"));
    back->setAccessibleName(QStringLiteral("Назад"));
    bar.leading = back;
    bar.titleText = QStringLiteral("Мои устройства");
    // Created for the full page only, so _refresh stays null when embedded and _render has to test
    // it before use.
    _refresh = new HeaderIconAction(GlassIcon::refresh, QStringLiteral("Обновить"), [this] {
      if (_controller) _controller->load();
    });
    bar.actions = {_refresh};
    column->addWidget(new GlassAppBar(bar));
  }
  auto* stackHost = new QWidget;
  _stack = new QStackedLayout(stackHost);
  column->addWidget(stackHost, 1);
  // When embedded, the content is added directly, so whatever the host draws behind it takes the
  // place of the glass background.
  if (_embedded) {
    root->addWidget(content);
  } else {
    auto* background = new LiquidGlassBackground;
    background->setChild(content);
    root->addWidget(background);
  }
  if (_controller) connect(_controller, &DevicesController::changed, this, &DevicesScreen::_render);
  _render();
}

// The order of the cases sets their priority: loading hides an earlier error or list, and an error
// hides devices that are still in the state. For example, a reload with three known devices shows
// the spinner and a device count of 0 until loading ends.
void DevicesScreen::_render() {
  if (!_controller) return;
  const DevicesController::State& state = _controller->state();
  if (_refresh) _refresh->setEnabled(!state.loading);
  QWidget* next = nullptr;
  _shownDevices = 0;
  if (state.loading) {
    _shown = QStringLiteral("loading");
    next = new QWidget;
    auto* centre = new QVBoxLayout(next);
    centre->addStretch();
    centre->addWidget(new TaskLoadingSpinner, 0, Qt::AlignCenter);
    centre->addStretch();
  } else if (state.error) {
    // The retry function holds its own guarded pointer to the controller, so it does not depend on
    // this screen.
    QPointer<DevicesController> controller = _controller;
    auto retry = [controller] {
      if (controller) controller->load();
    };
    if (DevicesController::isNetworkError(*state.error)) {
      _shown = QStringLiteral("error_network");
      next = ErrorState::network(retry, *state.error);
    } else {
      _shown = QStringLiteral("error_generic");
      next = ErrorState::generic(*state.error, retry);
    }
  } else if (state.devices.empty()) {
    _shown = QStringLiteral("empty");
    next = new EmptyState(GlassIcon::appGrid, QStringLiteral("Нет привязанных устройств"),
                          QStringLiteral("Привяжите другое устройство, чтобы получать сообщения и звонки на "
                                         "нескольких устройствах одновременно."),
                          {}, {});
    // The holder joins the empty state and its link button into one widget and takes over as the
    // body, so both are removed together on the next render.
    auto* holder = new QWidget;
    auto* centre = new QVBoxLayout(holder);
    centre->setContentsMargins(24, _embedded ? 8 : 8, 24, 24);
    centre->addStretch();
    centre->addWidget(next);
    centre->addWidget(
        AppButton::primary(
            GlassIcon::link, [this] { Q_EMIT linkDeviceRequested(); }, QStringLiteral("Подключить устройство")),
        0, Qt::AlignCenter);
    centre->addStretch();
    next = holder;
  } else {
    _shown = QStringLiteral("list");
    next = _listBody();
    _shownDevices = int(state.devices.size());
  }
  // A render can be set off by a click on a button inside the old body, such as retry or revoke,
  // whose handler is then still running. deleteLater waits until control is back in the event
  // loop; deleting at once would destroy that button under its own handler.
  if (_body) {
    _stack->removeWidget(_body);
    _body->deleteLater();
  }
  _body = next;
  // Adding the body to the layout also gives it a parent, the stack's host, which owns it from
  // here on.
  _stack->addWidget(_body);
  _stack->setCurrentWidget(_body);
}

// Builds the list body from scratch and returns it without a parent; the caller puts it into the
// stack. It uses the controller unchecked, relying on the test at the top of _render.
QWidget* DevicesScreen::_listBody() {
  const DevicesController::State& state = _controller->state();
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget;
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(16, 8, 16, 16);
  column->setSpacing(10);

  auto* header = new GlassCard;
  auto* headerBody = new QWidget;
  header->setChild(headerBody);
  auto* headerRow = new QHBoxLayout(headerBody);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(12);
  headerRow->addWidget(new DeviceIcon(
                           DeviceIconKind::generic, [](const GlassStyle& s) { return s.scheme.primary; }, 28),
                       0, Qt::AlignTop);
  headerRow->addWidget(text(QStringLiteral("Устройства, привязанные к вашему аккаунту. Вы можете отозвать доступ у "
                                           "любого устройства."),
                            14, 400, [](const GlassStyle& s) { return s.scheme.onSurface; }),
                       1);
  // This button is part of the body and is rebuilt with it, so it is not stored in _refresh, which
  // belongs to the app bar.
  if (_embedded) {
    auto* refresh = new HeaderIconAction(GlassIcon::refresh, QStringLiteral("Обновить"), [this] {
      if (_controller) _controller->load();
    });
    refresh->setEnabled(!state.loading);
    headerRow->addWidget(refresh, 0, Qt::AlignTop);
  }
  column->addWidget(header);

  for (const DeviceEntry& device : state.devices) {
    const bool current = _controller->isCurrent(device);
    auto* card = new GlassCard;
    const QString name = _controller->titleOf(device);
    card->setAccessibleName(name);
    auto* cardBody = new QWidget;
    card->setChild(cardBody);
    auto* row = new QHBoxLayout(cardBody);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    GlassText::ColorFn iconColor;
    // Being the current device is tested before being active. A current device that is no longer
    // active keeps the primary colour on its icon, yet still gets the revoked line further down.
    if (current) {
      iconColor = [](const GlassStyle& s) { return s.scheme.primary; };
    } else if (device.active) {
      iconColor = [](const GlassStyle& s) { return s.scheme.onSurface; };
    } else {
      iconColor = [](const GlassStyle& s) { return withAlpha(s.scheme.onSurfaceVariant, 0.5); };
    }
    row->addWidget(new DeviceIcon(DevicesController::iconFor(device.type), iconColor, 32), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* title = text(name, 15, 700, [](const GlassStyle& s) { return s.scheme.onSurface; });
    title->setSingleLine(true);
    // The title takes the spare width of the row, which leaves the badge its fixed size at the
    // right end.
    titleRow->addWidget(title, 1);
    if (current) titleRow->addWidget(new CurrentBadge, 0, Qt::AlignVCenter);
    texts->addLayout(titleRow);
    // The kind under the name: the id is a wire value, "macos_…" for every desktop of this program.
    texts->addWidget(
        text(_controller->platformOf(device), 13, 400, [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; }));
    // The time is optional, and without it the line is not created, so the card is shorter instead
    // of showing a blank.
    if (device.lastActiveAt)
      texts->addWidget(
          text(QStringLiteral("Последняя активность: ") + DevicesController::lastActiveText(*device.lastActiveAt), 12,
               400, [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; }));
    if (!device.active)
      texts->addWidget(text(QStringLiteral("Отозвано"), 12, 600, [](const GlassStyle& s) { return s.scheme.error; }));
    row->addLayout(texts, 1);
    // The controller decides which devices may be revoked; the card has no rule of its own for it.
    if (_controller->canRevoke(device)) {
      // The id is copied because the loop variable refers into the controller's state, which may
      // have been replaced by the time of the click.
      const QString id = device.id;
      QPointer<DevicesController> controller = _controller;
      auto* revoke = new HeaderIconAction(GlassIcon::block, QStringLiteral("Отозвать"), [controller, id] {
        if (controller) controller->revoke(id);
      });
      // The id in the object name tells the otherwise identical buttons apart, for instance in a
      // findChild call.
      revoke->setObjectName(QStringLiteral("revoke_") + id);
      // The colour is a plain value read from this screen's style while the button is still
      // without a parent. The texts on the card take a function of the style instead.
      revoke->setColor(glassStyleOf(this).scheme.error);
      row->addWidget(revoke, 0, Qt::AlignVCenter);
    }
    column->addWidget(card);
  }
  // The stretch takes up the spare height, so a short list stays at the top and its cards are not
  // pulled apart.
  column->addStretch();
  setTransparentScrollContent(scroll, list);
  return scroll;
}

}  // namespace tamrix
