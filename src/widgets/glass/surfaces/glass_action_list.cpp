#include "widgets/glass/surfaces/glass_action_list.h"

#include "design/glass_painter.h"
#include "design/glass_scroll_bar_style.h"
#include "design/glass_theme_host.h"
#include "layout/sheet_geometry.h"
#include "logging/logger.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/glass/glass_container.h"
#include "widgets/glass/transparent_scroll.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// A row of the list: icon, label, 16 x 12 padding; dimmed and inert without an action.
class ActionRow : public QAbstractButton {
public:
  ActionRow(GlassActionItem item, bool last, std::function<void()> onItemTap)
      : _item(std::move(item)), _last(last), _onItemTap(std::move(onItemTap)) {
    setText(_item.label);
    setAccessibleName(_item.label);
    setEnabled(bool(_item.action));
    if (_item.highlighted) {
      setCheckable(true);
      setChecked(true);
    }
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFixedHeight(20 + 24 + (last ? 0 : 1));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
      if (!_item.action) return;
      try {
        // The tap first closes the surface, then runs the action.
        if (_onItemTap) _onItemTap();
        _item.action();
      } catch (const std::exception& e) {
        AppLogger::instance().e(QStringLiteral("❌ GlassActionList: action failed"), QString::fromUtf8(e.what()));
      }
    });
    GlassKeyActivation::install(this);
  }
  void setCurrent(bool current) {
    if (_current == current) return;
    _current = current;
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& s = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    // The keyboard's row shows even when dimmed: the keys pass over every row, so none is out of reach.
    if ((enabled && (underMouse() || isDown())) || _current)
      p.fillRect(rect(), withAlpha(s.scheme.onSurface, isDown() ? 0.08 : 0.04));
    const QColor base = _item.destructive ? s.destructive : _item.highlighted ? s.scheme.primary : s.scheme.onSurface;
    const double rowH = 44;
    paintGlassIcon(p, _item.icon, QRectF(16, (rowH - 20) / 2, 20, 20), enabled ? base : withAlpha(base, 0.4));
    p.setFont(glassFont(s, 14, _item.destructive ? 600 : 500));
    p.setPen(enabled ? base : withAlpha(s.scheme.onSurfaceVariant, 0.5));
    p.drawText(QRectF(16 + 20 + 12, 0, width() - 48 - 16, rowH), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(p.font()).elidedText(_item.label, Qt::ElideRight, width() - 64));
    if (!_last) {
      p.fillRect(QRectF(16, rowH + 0.25, width() - 32, 0.5),
                 s.dark ? withAlpha(Qt::white, 0.08) : withAlpha(Qt::black, 0.06));
    }
    GlassFocusRing::paintFor(p, this, QRectF(0, 0, width(), rowH), 10);
  }

private:
  GlassActionItem _item;
  bool _last;
  bool _current = false;
  std::function<void()> _onItemTap;
};

}  // namespace

GlassActionList::GlassActionList(std::vector<GlassActionItem> items, std::function<void()> onItemTap,
                                 std::optional<double> cornerRadius, std::optional<double> maxHeight, QWidget* parent)
    : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  if (items.empty()) {
    setFixedSize(0, 0);
    return;
  }
  auto* panel = new GlassContainer;
  panel->setBlurStrength(10);
  panel->setFillOpacity(0.1);
  panel->setCornerRadius(cornerRadius.value_or(16));
  panel->setShadows(std::vector<GlassShadow>{});
  auto* rows = new QWidget;
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (size_t i = 0; i < items.size(); ++i) {
    auto* row = new ActionRow(std::move(items[i]), i + 1 == items.size(), onItemTap);
    _rows.push_back(row);
    column->addWidget(row);
  }
  const auto scrollHeight = actionListScrollHeight(int(_rows.size()), maxHeight);
  _scrolls = scrollHeight.has_value();
  if (_scrolls) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    setTransparentScrollContent(scroll, rows);
    scroll->setMaximumHeight(int(std::min(*scrollHeight, double(rows->sizeHint().height()))));
    // Room for every row: nothing to scroll, so no bar narrows the rows. (While the scroll area
    // is still being laid out its bar could otherwise appear and stay.)
    if (double(rows->sizeHint().height()) <= *scrollHeight) scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panel->setChild(scroll);
    _scroll = scroll;
    _applyScrollBarLook();
  } else {
    panel->setChild(rows);
  }
  outer->addWidget(panel);
}

void GlassActionList::setCurrentRow(int index) {
  _current = index >= 0 && index < rowCount() ? index : -1;
  for (int i = 0; i < rowCount(); ++i) static_cast<ActionRow*>(_rows[size_t(i)])->setCurrent(i == _current);
  if (_scroll && _current >= 0) _scroll->ensureWidgetVisible(_rows[size_t(_current)], 0, 0);
}

void GlassActionList::_applyScrollBarLook() {
  // The kit's thin handle, not the platform's bar with arrows, over the glass.
  if (!_scroll) return;
  GlassScrollBarStyle::apply(_scroll->verticalScrollBar());
}

void GlassActionList::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The theme host announces a new style this way; a new parent may bring another theme.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange) _applyScrollBarLook();
}

}  // namespace tamrix
