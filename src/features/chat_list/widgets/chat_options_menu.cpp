#include "features/chat_list/widgets/chat_options_menu.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "layout/glass_context_menu_geometry.h"
#include "widgets/glass/surfaces/anchored_menu_frame.h"
#include "widgets/glass/surfaces/glass_context_menu_state.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tamrix {

namespace {

using G = GlassContextMenuGeometry;

constexpr double kMenuWidth = 260;
constexpr double kPreviewRadius = 12;
constexpr double kGap = 10;

// The rounded box the lifted row sits on.
class PreviewBox : public QWidget {
public:
  explicit PreviewBox(QWidget* preview) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(preview);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& style = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(style.scheme.surface);
    p.drawRoundedRect(QRectF(rect()), kPreviewRadius, kPreviewRadius);
  }
};

}  // namespace

GlassIcon ChatOptionsMenu::iconOf(ChatMenuIcon icon) {
  // The kit's nearest glyphs for the entries' pins, bells, envelopes, folders and bins.
  switch (icon) {
    case ChatMenuIcon::info:
      return GlassIcon::info;
    case ChatMenuIcon::openInNew:
      return GlassIcon::chevronRight;
    case ChatMenuIcon::pinFilled:
      return GlassIcon::check;
    case ChatMenuIcon::pinOutlined:
      return GlassIcon::lock;
    case ChatMenuIcon::bellActive:
      return GlassIcon::cloudDone;
    case ChatMenuIcon::bellMuted:
      return GlassIcon::cloudOff;
    case ChatMenuIcon::envelopeCheck:
      return GlassIcon::checklist;
    case ChatMenuIcon::envelopeDot:
      return GlassIcon::chatBubble;
    case ChatMenuIcon::eye:
      return GlassIcon::search;
    case ChatMenuIcon::eyeOff:
      return GlassIcon::searchOff;
    case ChatMenuIcon::unarchive:
      return GlassIcon::refresh;
    case ChatMenuIcon::archive:
      return GlassIcon::history;
    case ChatMenuIcon::folderOff:
      return GlassIcon::filterOff;
    case ChatMenuIcon::folder:
      return GlassIcon::stickyNote;
    case ChatMenuIcon::sweep:
      return GlassIcon::close;
    case ChatMenuIcon::bin:
      return GlassIcon::deleteBin;
    case ChatMenuIcon::chat:
      return GlassIcon::chatBubble;
    case ChatMenuIcon::hourglass:
      return GlassIcon::lockClock;
    case ChatMenuIcon::clock:
      return GlassIcon::history;
    case ChatMenuIcon::dateRange:
      return GlassIcon::calendar;
  }
  return GlassIcon::none;
}

ChatOptionsMenu::ChatOptionsMenu(QWidget* window, Clock& clock, QWidget* preview, std::vector<Entry> entries,
                                 const QRectF& anchor)
    : QWidget(window),
      _window(window),
      _state(new GlassContextMenuState(clock, this)),
      _entries(std::move(entries)),
      _anchor(anchor),
      _preview(preview) {
  setObjectName(QStringLiteral("chat_options_menu"));
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  _column = new QWidget(this);
  _column->setObjectName(QStringLiteral("chat_options_column"));
  _previewBox = new PreviewBox(preview);
  _previewBox->setParent(_column);
  _previewBox->setAttribute(Qt::WA_TransparentForMouseEvents);
  std::vector<GlassActionItem> items;
  GlassContextMenuState* state = _state;
  for (const Entry& e : _entries) {
    std::function<void()> action = e.action;
    // The list runs the item's action itself: here that starts the closing, then runs the entry.
    items.push_back(
        {iconOf(e.entry.icon), e.entry.label,
         action ? std::function<void()>([state, action] { state->choose(action); }) : std::function<void()>(),
         e.entry.destructive});
  }
  const std::optional<double> limit = G::listHeightLimit(int(_entries.size()));
  _list = new GlassActionList(
      std::move(items), [] {}, 16.0, limit);
  _list->setObjectName(QStringLiteral("chat_options_entries"));
  // A thin bar of the theme's accent where the list scrolls, not the platform's own.
  const GlassStyle& style = glassStyleOf(window);
  for (QScrollBar* bar : _list->findChildren<QScrollBar*>()) {
    bar->setStyleSheet(QStringLiteral("QScrollBar:vertical{background:transparent;width:6px;margin:0;}"
                                      "QScrollBar::handle:vertical{background:%1;border-radius:3px;min-height:24px;}"
                                      "QScrollBar::add-line,QScrollBar::sub-line{height:0;}"
                                      "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}")
                           .arg(withAlpha(style.accent, 0.45).name(QColor::HexArgb)));
  }
  auto* frame = new AnchoredMenuFrame(_list);
  frame->setParent(_column);
  frame->setObjectName(QStringLiteral("chat_options_frame"));
  connect(_state, &GlassContextMenuState::progressChanged, this, &ChatOptionsMenu::_applyProgress);
  connect(_state, &GlassContextMenuState::closed, this, [this] {
    Q_EMIT closed();
    deleteLater();
  });
  if (_window) _window->installEventFilter(this);
}

ChatOptionsMenu::~ChatOptionsMenu() {
  if (_window) _window->removeEventFilter(this);
}

void ChatOptionsMenu::open() {
  _layout();
  show();
  raise();
  setFocus();
  _state->open();
  _applyProgress();
}

void ChatOptionsMenu::dismiss() { _state->dismiss(); }

QStringList ChatOptionsMenu::labels() const {
  QStringList labels;
  for (const Entry& e : _entries) labels << e.entry.label;
  return labels;
}

bool ChatOptionsMenu::choose(const QString& label) {
  for (QAbstractButton* row : _list->findChildren<QAbstractButton*>()) {
    if (row->text() == label) {
      row->click();
      return true;
    }
  }
  for (const Entry& e : _entries) {
    if (e.entry.label != label) continue;
    if (e.action) {
      _state->choose(e.action);
    } else {
      _state->dismiss();
    }
    return true;
  }
  return false;
}

void ChatOptionsMenu::_layout() {
  if (!_window) return;
  setGeometry(_window->rect());
  const QSizeF window(size());
  const double menuWidth = std::clamp(kMenuWidth, 200.0, std::max(200.0, window.width() - 32));
  const G::Column c = G::column(window, _anchor, int(_entries.size()), false, menuWidth);
  const double previewWidth = std::min(c.previewMaxWidth, double(_previewBox->sizeHint().width()));
  const double previewHeight = std::max(56.0, double(_previewBox->sizeHint().height()));
  QWidget* frame = _column->findChild<QWidget*>(QStringLiteral("chat_options_frame"));
  const double listHeight = frame->sizeHint().height();
  _previewBox->setGeometry(QRect(0, 0, int(std::max(previewWidth, 200.0)), int(previewHeight)));
  frame->setGeometry(QRect(0, int(previewHeight + kGap), int(menuWidth), int(listHeight)));
  const double height = std::min(c.maxHeight, previewHeight + kGap + listHeight);
  _column->setGeometry(QRect(int(c.left), int(c.top), int(c.width), int(height)));
  _column->setProperty("restTop", c.top);
}

void ChatOptionsMenu::_applyProgress() {
  const double t = _state->progress();
  // The fade's effect only while it runs: at rest the column is drawn as it is (an effect also
  // shifts the column in grabs of the window).
  if (t < 1 && !_fade) {
    _fade = new QGraphicsOpacityEffect(_column);
    _column->setGraphicsEffect(_fade);
  } else if (t >= 1 && _fade) {
    _column->setGraphicsEffect(nullptr);
    _fade = nullptr;
  }
  if (_fade) _fade->setOpacity(t);
  const double top = _column->property("restTop").toDouble();
  _column->move(_column->x(), int(top + (1 - t) * G::kSlide));
  update();
}

void ChatOptionsMenu::paintEvent(QPaintEvent*) {
  const double t = _state->progress();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), withAlpha(Qt::black, 0.5 * t));
  // The lifted row's shadow grows with the opening.
  const QRectF box = QRectF(_previewBox->geometry()).translated(_column->pos());
  for (int i = 3; i >= 1; --i) {
    const double spread = 12 * t * i / 3;
    QPainterPath path;
    path.addRoundedRect(box.adjusted(-spread / 2, 4 * t - spread / 2, spread / 2, 4 * t + spread / 2),
                        kPreviewRadius + spread / 2, kPreviewRadius + spread / 2);
    p.fillPath(path, withAlpha(Qt::black, 0.2 * t / 3));
  }
}

void ChatOptionsMenu::mousePressEvent(QMouseEvent* event) {
  // Outside the entries: nothing is chosen.
  event->accept();
  _state->dismiss();
}

void ChatOptionsMenu::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    _state->dismiss();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool ChatOptionsMenu::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _window && event->type() == QEvent::Resize) _layout();
  return QWidget::eventFilter(watched, event);
}

}  // namespace tamrix
