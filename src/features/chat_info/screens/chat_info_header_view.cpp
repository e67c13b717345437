/*
 * Draws the top part of the chat info screen on one widget and turns mouse releases into signals.
 * _layoutFor() computes every block's place from the view model and the width; painting, hit
 * testing, the height and the avatar's position all use it, so what is seen and what reacts stay
 * together. Data comes in through setVM() alone. A release changes nothing in the widget itself: a
 * switch or label looks different only after a new view model has been set.
 */
#include "features/chat_info/screens/chat_info_header_view.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>

namespace tamrix {

namespace {

constexpr double kSide = 16;
constexpr double kBannerHeight = 64;
constexpr double kActionWidth = 92;
constexpr double kActionHeight = 68;
constexpr double kTileHeight = 76;
constexpr double kChatIdHeight = 46;

// The order here is the order of the tiles, and painting, switchRect() and the hit test all walk
// this list. The panel's height in _layoutFor() reckons with four tiles, so a change in the number
// of kinds has to be made there too.
const std::vector<std::pair<ChatPolicyMessageType, QString>>& kinds() {
  static const std::vector<std::pair<ChatPolicyMessageType, QString>> all{
      {ChatPolicyMessageType::text, QStringLiteral("Текст")},
      {ChatPolicyMessageType::image, QStringLiteral("Изображения")},
      {ChatPolicyMessageType::file, QStringLiteral("Файлы")},
      {ChatPolicyMessageType::voice, QStringLiteral("Голосовые")},
  };
  return all;
}

QFont sized(const QFont& base, int pixels, int weight) {
  QFont f = base;
  f.setPixelSize(pixels);
  f.setWeight(QFont::Weight(weight));
  return f;
}

// A switch in the accent while on, muted while off.
void paintSwitch(QPainter& p, const QRectF& box, bool on, const GlassStyle& s) {
  p.setPen(Qt::NoPen);
  p.setBrush(on ? s.accent : withAlpha(s.scheme.onSurface, 0.25));
  p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  const double d = box.height() - 6;
  const double x = on ? box.right() - 3 - d : box.left() + 3;
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(x, box.top() + 3, d, d));
}

// A bell, crossed out when muted; the row's other glyphs come from the kit.
void paintBell(QPainter& p, const QRectF& box, const QColor& color, bool muted) {
  p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  // The larger margin at the bottom leaves room for the short clapper line, which is drawn 3
  // pixels below the bell.
  const QRectF b = box.adjusted(4, 3, -4, -5);
  QPainterPath bell;
  bell.moveTo(b.left(), b.bottom());
  bell.lineTo(b.right(), b.bottom());
  bell.cubicTo(b.right() - 2, b.bottom() - 3, b.right() - 2, b.top() + 2, b.center().x(), b.top() + 1);
  bell.cubicTo(b.left() + 2, b.top() + 2, b.left() + 2, b.bottom() - 3, b.left(), b.bottom());
  p.drawPath(bell);
  p.drawLine(QPointF(b.center().x() - 2.5, b.bottom() + 3), QPointF(b.center().x() + 2.5, b.bottom() + 3));
  if (muted) p.drawLine(box.topLeft() + QPointF(3, 3), box.bottomRight() - QPointF(3, 3));
}

}  // namespace

ChatInfoHeaderView::ChatInfoHeaderView(AvatarCacheService& avatars, QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setObjectName(QStringLiteral("chat_info_header"));
  CachedAvatarParams params;
  params.size = 80;
  _avatar = new CachedAvatar(params, avatars, this);
  _avatar->setObjectName(QStringLiteral("chat_info_avatar"));
  // The avatar is a child widget and would otherwise take the mouse events itself. This way they
  // reach the header, whose mouseReleaseEvent() tests the avatar's area.
  _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Does nothing for an equal view model, so repeated updates cost no repaint. Otherwise it stores
// the model, passes the avatar on and asks for a new height only if that can have changed.
void ChatInfoHeaderView::setVM(ChatInfoHeaderVM vm) {
  if (vm == _vm) return;
  // Has to be worked out before the model is moved in, while the old values are still there. Only
  // these three fields affect the height; for the error its presence matters and not its text,
  // because the banner has a fixed height.
  const bool heightMayChange = vm.error.has_value() != _vm.error.has_value() || vm.description != _vm.description ||
                               vm.editableAvatar != _vm.editableAvatar;
  _vm = std::move(vm);
  CachedAvatarParams params = _vm.avatar;
  // The size is set here whatever the model says, because _layoutFor() reserves a square of 80.
  params.size = 80;
  _avatar->setParams(params);
  if (heightMayChange) updateGeometry();
  // A change such as an appearing banner moves the avatar down without the widget's width
  // changing, so its place is set here and not left to a resize.
  _avatar->setGeometry(avatarRect().toAlignedRect());
  update();
}

// The actions in the order they appear from left to right. Layout, painting and hit testing all
// take the list from here, so a missing "add" closes the gap in all of them.
std::vector<ChatInfoHeaderView::Action> ChatInfoHeaderView::_actions() const {
  std::vector<Action> actions;
  if (_vm.canAdd) actions.push_back(Action::add);
  actions.push_back(Action::sound);
  actions.push_back(Action::more);
  return actions;
}

QString ChatInfoHeaderView::actionLabel(Action action) const {
  switch (action) {
    case Action::add:
      return QStringLiteral("Добавить");
    case Action::sound:
      return _vm.muteLabel;
    case Action::more:
      return QStringLiteral("Ещё");
  }
  return {};
}

// Measures the wrapped text with the same 13 pixel font that paintEvent() uses; the two must stay
// alike or the text may not fit. The factor adds spare room: a measured height of 32 becomes 44.
double ChatInfoHeaderView::_descriptionHeight(double width) const {
  if (_vm.description.isEmpty()) return 0;
  const QFontMetricsF metrics(sized(font(), 13, 400));
  const QRectF box =
      metrics.boundingRect(QRectF(0, 0, width, 10000), Qt::AlignHCenter | Qt::TextWordWrap, _vm.description);
  return std::ceil(box.height() * 1.35);
}

// Stacks the blocks from top to bottom, with `y` holding the lower edge of the last one placed.
// Optional blocks move `y` only when present, and their rectangles otherwise stay empty, which
// retryRect() relies on.
ChatInfoHeaderView::Layout ChatInfoHeaderView::_layoutFor(int width) const {
  Layout l;
  // Below a width of 32 the side margins would make this negative, hence the lower limit of 0.
  const double inner = std::max(0.0, width - 2 * kSide);
  double y = 0;
  if (_vm.error) {
    l.banner = QRectF(kSide, y, inner, kBannerHeight);
    // With an error the avatar starts at 80, which is the banner's 64 plus a gap of 16; without
    // one it starts at 0.
    y = l.banner.bottom() + 16;
  }
  l.avatar = QRectF((width - 80) / 2.0, y, 80, 80);
  y = l.avatar.bottom();
  if (_vm.editableAvatar) {
    l.hint = QRectF(kSide, y + 6, inner, 16);
    y = l.hint.bottom();
  }
  l.title = QRectF(kSide, y + 12, inner, 28);
  l.subtitle = QRectF(kSide, l.title.bottom() + 4, inner, 20);
  y = l.subtitle.bottom();
  if (!_vm.description.isEmpty()) {
    l.description = QRectF(kSide, y + 10, inner, _descriptionHeight(inner));
    y = l.description.bottom();
  }
  // Three actions take 3 * 92 + 2 * 12 = 300 pixels and two take 196; the row is centred as a
  // whole.
  const double actionsWidth = _actions().size() * kActionWidth + (_actions().size() - 1) * 12.0;
  l.actions = QRectF((width - actionsWidth) / 2.0, y + 20, actionsWidth, kActionHeight);
  // The heading part is 12 + 18 + 4 + 16 + 8 = 58, each of the four tiles takes 76 and a gap of 8,
  // and 12 closes the panel: 406 in all. switchRect() and paintEvent() start from the same 58, so
  // the three places must change together.
  l.policy = QRectF(kSide, l.actions.bottom() + 20, inner, 12 + 18 + 4 + 16 + 8 + 4 * (8 + kTileHeight) + 12);
  l.chatId = QRectF(kSide, l.policy.bottom() + 16, inner, kChatIdHeight);
  l.height = l.chatId.bottom() + 20;
  return l;
}

// Rounded up so that a fraction of a pixel does not cut off the bottom.
int ChatInfoHeaderView::heightForWidth(int width) const { return int(std::ceil(_layoutFor(width).height)); }

QRectF ChatInfoHeaderView::retryRect() const {
  const QRectF banner = _layoutFor(width()).banner;
  // Without a banner there is no button, and the empty rectangle contains no point.
  if (banner.isEmpty()) return {};
  return QRectF(banner.right() - 12 - 104, banner.center().y() - 18, 104, 36);
}

QRectF ChatInfoHeaderView::avatarRect() const { return _layoutFor(width()).avatar; }

// An action that is not shown at present gets an empty rectangle, so it cannot be hit.
QRectF ChatInfoHeaderView::actionRect(Action action) const {
  const QRectF row = _layoutFor(width()).actions;
  const auto actions = _actions();
  for (size_t i = 0; i < actions.size(); ++i) {
    if (actions[i] == action)
      return QRectF(row.left() + i * (kActionWidth + 12), row.top(), kActionWidth, kActionHeight);
  }
  return {};
}

// Walks the tiles down to the wanted kind. The upper row of a tile is the switch for requiring
// encryption, the lower one, 32 pixels further down, the switch for allowing plain text. Inside a
// tile of 76 the switches cover 12 to 34 and 44 to 66.
QRectF ChatInfoHeaderView::switchRect(ChatPolicyMessageType kind, bool requireEncryption) const {
  const QRectF panel = _layoutFor(width()).policy;
  double top = panel.top() + 12 + 18 + 4 + 16 + 8;
  for (const auto& [k, label] : kinds()) {
    const QRectF tile(panel.left() + 14, top + 8, panel.width() - 28, kTileHeight);
    if (k == kind) {
      const double rowTop = tile.top() + 6 + (requireEncryption ? 0 : 32);
      return QRectF(tile.right() - 12 - 40, rowTop + 6, 40, 22);
    }
    top = tile.bottom();
  }
  return {};
}

QRectF ChatInfoHeaderView::copyIdRect() const {
  const QRectF box = _layoutFor(width()).chatId;
  return QRectF(box.right() - 12 - 32, box.center().y() - 16, 32, 32);
}

// The avatar is centred, so a new width moves it.
void ChatInfoHeaderView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _avatar->setGeometry(avatarRect().toAlignedRect());
}

// Draws everything but the avatar, which is a child widget and paints itself. Rectangles come from
// the layout and the same helpers that the hit test uses.
void ChatInfoHeaderView::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Layout l = _layoutFor(width());
  const QColor text = s.scheme.onSurface;
  const QColor secondary = s.scheme.onSurfaceVariant;
  const QColor border = withAlpha(Qt::white, 0.08);

  if (_vm.error) {
    p.setPen(QPen(withAlpha(s.scheme.error, 0.5), 1));
    p.setBrush(withAlpha(s.scheme.error, 0.12));
    p.drawRoundedRect(l.banner, 14, 14);
    paintGlassIcon(p, GlassIcon::warning, QRectF(l.banner.left() + 12, l.banner.center().y() - 11, 22, 22),
                   s.scheme.error);
    // Fetched before the text is drawn because the text's width depends on it: the message ends 8
    // pixels left of the button.
    const QRectF retry = retryRect();
    p.setFont(sized(font(), 13, 500));
    p.setPen(text);
    p.drawText(
        QRectF(l.banner.left() + 44, l.banner.top() + 6, retry.left() - l.banner.left() - 52, l.banner.height() - 12),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
        QStringLiteral("Не всё успело обновиться. Показываем локальный снимок."));
    p.setPen(QPen(s.accent, 1));
    p.setBrush(withAlpha(s.accent, 0.12));
    p.drawRoundedRect(retry, 12, 12);
    p.setFont(sized(font(), 13, 600));
    p.setPen(s.accent);
    p.drawText(retry, Qt::AlignCenter, QStringLiteral("Повторить"));
  }

  if (_vm.editableAvatar) {
    p.setFont(sized(font(), 11, 400));
    p.setPen(secondary);
    p.drawText(l.hint, Qt::AlignCenter, QStringLiteral("Нажмите на аватар, чтобы изменить"));
  }
  p.setFont(sized(font(), 20, 800));
  p.setPen(text);
  // The metrics come from the painter after its font was set, so the title is shortened by the
  // width it really has at 20 pixels.
  p.drawText(l.title, Qt::AlignCenter, p.fontMetrics().elidedText(_vm.title, Qt::ElideRight, int(l.title.width())));
  p.setFont(sized(font(), 14, 400));
  p.setPen(secondary);
  p.drawText(l.subtitle, Qt::AlignCenter, _vm.subtitle);
  if (!_vm.description.isEmpty()) {
    p.setFont(sized(font(), 13, 400));
    p.setPen(text);
    p.drawText(l.description, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, _vm.description);
  }

  for (const Action action : _actions()) {
    const QRectF box = actionRect(action);
    p.setPen(QPen(border, 1));
    p.setBrush(withAlpha(s.scheme.surface, 0.6));
    p.drawRoundedRect(box, 16, 16);
    const QRectF icon(box.center().x() - 12, box.top() + 12, 24, 24);
    if (action == Action::add) paintGlassIcon(p, GlassIcon::personAdd, icon, text);
    if (action == Action::sound) paintBell(p, icon, text, _vm.muted);
    if (action == Action::more) paintGlassIcon(p, GlassIcon::moreVert, icon, text);
    p.setFont(sized(font(), 12, 600));
    p.setPen(secondary);
    p.drawText(QRectF(box.left() + 4, icon.bottom() + 4, box.width() - 8, 18), Qt::AlignCenter,
               p.fontMetrics().elidedText(actionLabel(action), Qt::ElideRight, int(box.width() - 8)));
  }

  p.setPen(QPen(border, 1));
  p.setBrush(withAlpha(s.scheme.surface, 0.35));
  p.drawRoundedRect(l.policy, 16, 16);
  const QRectF policyText = l.policy.adjusted(14, 12, -14, 0);
  p.setFont(sized(font(), 14, 700));
  p.setPen(s.accent);
  p.drawText(QRectF(policyText.left(), policyText.top(), policyText.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Шифрование по типам"));
  p.setFont(sized(font(), 12, 400));
  p.setPen(secondary);
  p.drawText(QRectF(policyText.left(), policyText.top() + 22, policyText.width(), 16), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Настройки синхронизируются между устройствами"));
  // Steps through the tiles exactly as switchRect() does; a different start or gap here would draw
  // the switches outside their tiles.
  double top = l.policy.top() + 12 + 18 + 4 + 16 + 8;
  for (const auto& [kind, label] : kinds()) {
    const QRectF tile(l.policy.left() + 14, top + 8, l.policy.width() - 28, kTileHeight);
    p.setPen(QPen(withAlpha(Qt::white, 0.06), 1));
    p.setBrush(withAlpha(s.scheme.surface, 0.45));
    p.drawRoundedRect(tile, 12, 12);
    const ChatEncryptionPolicyEntry entry = _vm.policy.forType(kind);
    for (const bool require : {true, false}) {
      const QRectF sw = switchRect(kind, require);
      p.setFont(sized(font(), require ? 13 : 12, 400));
      p.setPen(require ? text : secondary);
      const QString line = label + (require ? QStringLiteral(": требовать шифрование")
                                            : QStringLiteral(": разрешать plaintext при сбое"));
      // The text box is 32 high and starts 5 above the switch of 22, which puts both on one centre
      // line. It ends 8 pixels before the switch.
      const QRectF lineBox(tile.left() + 12, sw.top() - 5, sw.left() - tile.left() - 20, 32);
      p.drawText(lineBox, Qt::AlignLeft | Qt::AlignVCenter,
                 p.fontMetrics().elidedText(line, Qt::ElideRight, int(lineBox.width())));
      paintSwitch(p, sw, require ? entry.requireEncryption() : entry.allowPlaintextOnFailure(), s);
    }
    top = tile.bottom();
  }

  p.setPen(QPen(border, 1));
  p.setBrush(withAlpha(s.scheme.surface, 0.35));
  p.drawRoundedRect(l.chatId, 16, 16);
  p.setFont(sized(font(), 13, 600));
  p.setPen(s.accent);
  const QString idLabel = QStringLiteral("ID чата");
  // Measured while the label's font is still set, because the number after it is drawn in another
  // size but placed by this width.
  const double labelWidth = p.fontMetrics().horizontalAdvance(idLabel);
  p.drawText(QRectF(l.chatId.left() + 16, l.chatId.top(), labelWidth + 2, l.chatId.height()),
             Qt::AlignLeft | Qt::AlignVCenter, idLabel);
  p.setFont(sized(font(), 14, 400));
  p.setPen(secondary);
  p.drawText(QRectF(l.chatId.left() + 16 + labelWidth + 12, l.chatId.top(), l.chatId.width(), l.chatId.height()),
             Qt::AlignLeft | Qt::AlignVCenter, QString::number(_vm.chatId));
  const QRectF copy = copyIdRect();
  p.setPen(QPen(secondary, 1.6));
  p.setBrush(Qt::NoBrush);
  // Two outlined sheets of 18 by 14, shifted by 4 pixels each way, make up the copy sign.
  p.drawRoundedRect(copy.adjusted(9, 7, -5, -11), 3, 3);
  p.drawRoundedRect(copy.adjusted(5, 11, -9, -7), 3, 3);
}

// Only the copy button has a tooltip. Elsewhere an open one is hidden and the event is marked as
// ignored; returning true keeps QWidget's own tooltip handling out of it.
bool ChatInfoHeaderView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (copyIdRect().contains(help->pos())) {
      QToolTip::showText(help->globalPos(), QStringLiteral("Скопировать ID"), this);
      return true;
    }
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  return QWidget::event(event);
}

// Tests the areas one after another and stops at the first hit, so one release sends at most one
// signal. The error and the editable avatar are checked first, since the avatar's area exists even
// when it must not react.
void ChatInfoHeaderView::mouseReleaseEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  if (_vm.error && retryRect().contains(at)) {
    Q_EMIT retryRequested();
    return;
  }
  if (_vm.editableAvatar && avatarRect().contains(at)) {
    Q_EMIT avatarTapped();
    return;
  }
  for (const Action action : _actions()) {
    if (actionRect(action).contains(at)) {
      Q_EMIT actionTapped(action);
      return;
    }
  }
  for (const auto& [kind, label] : kinds()) {
    const ChatEncryptionPolicyEntry entry = _vm.policy.forType(kind);
    for (const bool require : {true, false}) {
      // A little wider than the switch, so that it is easy to hit.
      if (switchRect(kind, require).adjusted(-8, -6, 8, 6).contains(at)) {
        // Sends the value that is wanted, the opposite of the one shown. The switch itself moves
        // when setVM() brings the changed policy.
        Q_EMIT policyToggled(kind, require, !(require ? entry.requireEncryption() : entry.allowPlaintextOnFailure()));
        return;
      }
    }
  }
  if (copyIdRect().contains(at)) Q_EMIT copyIdRequested();
}

}  // namespace tamrix
