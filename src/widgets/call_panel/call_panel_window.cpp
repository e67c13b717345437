#include "widgets/call_panel/call_panel_window.h"

#include "design/call_icons.h"
#include "design/fixed_hues.h"
#include "design/glass_painter.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "utils/avatar_utils.h"
#include "utils/map_readers.h"
#include "widgets/call_panel/call_panel_head_button.h"
#include "widgets/call_panel/call_panel_security_button.h"
#include "widgets/glass/call_control_button.h"

#include <QBoxLayout>
#include <QPainter>

namespace tamrix {

namespace {

constexpr int kWidth = 420;
constexpr int kMargin = 18;
// The painted head: the avatar beside the name and the state, then the sound and quality lines.
constexpr int kHeadHeight = 126;
constexpr double kAvatar = 52;
// The close control in the top corner, and the room the name leaves it.
constexpr int kClose = 30;
constexpr int kCloseInset = 14;

int64_t panelNumberAt(const Json& payload, const char* key) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

QString panelClockText(int64_t seconds) {
  return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

bool isLivePanelStatus(const QString& status) {
  return status == QLatin1String("connecting") || status == QLatin1String("connected") ||
         status == QLatin1String("reconnecting");
}

}  // namespace

CallPanelWindow::CallPanelWindow(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setModal(false);
  setObjectName(QStringLiteral("callPanelWindow"));
  setWindowTitle(QStringLiteral("Звонок"));
  setAccessibleName(QStringLiteral("Звонок"));
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kMargin, kHeadHeight, kMargin, 14);
  column->setSpacing(12);
  const auto openCallScreen = [this] {
    Q_EMIT actionRequested({{QStringLiteral("action"), QStringLiteral("openCallScreen")}});
  };
  // Over the painted avatar and name, outside the layout; placed with the close control.
  _head = new CallPanelHeadButton(this);
  _head->setObjectName(QStringLiteral("head"));
  connect(_head, &QAbstractButton::clicked, this, openCallScreen);
  _security = new CallPanelSecurityButton(this);
  _security->setObjectName(QStringLiteral("security"));
  connect(_security, &QAbstractButton::clicked, this, openCallScreen);
  column->addWidget(_security);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  column->addLayout(row);

  using Look = CallControlButton::Look;
  // A video invite is answered with video, as the call screen's own "Принять" answers it: with
  // video off the call would go on as a voice call and no video page would open.
  _accept = _button("accept", int(Look::accept), CallIcon::call, QStringLiteral("Принять"), [this] {
    Q_EMIT actionRequested({{QStringLiteral("action"), QStringLiteral("accept")},
                            {QStringLiteral("withVideo"), mapread::isTrue(_payload, "isVideoCall")}});
  });
  _decline = _button("decline", int(Look::hangup), CallIcon::callEnd, QStringLiteral("Отклонить"), [this] {
    Q_EMIT actionRequested({{QStringLiteral("action"), QStringLiteral("decline")}});
  });
  _mute = _button("mute", int(Look::glass), CallIcon::mic, QStringLiteral("Выключить микрофон"), [this] {
    Q_EMIT actionRequested({{QStringLiteral("action"), QStringLiteral("toggleMute")},
                            {QStringLiteral("isMuted"), !mapread::isTrue(_payload, "isMuted")}});
  });
  _output = _button("output", int(Look::glass), CallIcon::volumeUp, QStringLiteral("Вывод звука"), [this] {
    const QString next = _nextRouteId();
    if (next.isEmpty()) return;
    Q_EMIT actionRequested(
        {{QStringLiteral("action"), QStringLiteral("selectOutput")}, {QStringLiteral("routeId"), next}});
  });
  // The camera of a voice call: on a QUIC call it starts QUIC video, on WebRTC it adds a track.
  _camera = _button("camera", int(Look::glass), CallIcon::videocam, QStringLiteral("Включить камеру"), [this] {
    Q_EMIT actionRequested({{QStringLiteral("action"), QStringLiteral("toggleVideo")},
                            {QStringLiteral("isVideo"), !mapread::isTrue(_payload, "isVideo")}});
  });
  // Without a user id the call asks for the add-participants sheet of the call screen.
  _add = _button("add", int(Look::glass), CallIcon::add, QStringLiteral("Добавить участников"), [this] {
    Q_EMIT actionRequested({{QStringLiteral("action"), QStringLiteral("addParticipant")}});
  });
  _hangup = _button("hangup", int(Look::hangup), CallIcon::callEnd, QStringLiteral("Завершить"), [this] {
    Q_EMIT actionRequested({{QStringLiteral("action"), QStringLiteral("hangup")}});
  });
  _redial = _button("redial", int(Look::accept), CallIcon::call, QStringLiteral("Перезвонить"), [this] {
    Q_EMIT actionRequested({{QStringLiteral("action"), QStringLiteral("redial")}});
  });
  row->addStretch();
  for (CallControlButton* button : {_accept, _decline, _redial, _mute, _output, _camera, _add, _hangup})
    row->addWidget(button, 0, Qt::AlignTop);
  row->addStretch();
  // Outside the row: it stays in its corner whatever the call's state.
  _close = new CallControlButton(Look::glass, CallIcon::close, QStringLiteral("Закрыть"), this);
  _close->setObjectName(QStringLiteral("close"));
  _close->setSizes({kClose, 14, 0, 0});
  _close->setToolTip(QStringLiteral("Закрыть"));
  connect(_close, &QAbstractButton::clicked, this, [this] { close(); });
  _arrangeButtons();
}

void CallPanelWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  _close->adjustSize();
  _close->move(width() - kCloseInset - _close->width(), kCloseInset);
  // The avatar and the two text lines beside it, short of the close control.
  _head->setGeometry(kMargin, 16, width() - kMargin - kCloseInset - kClose - 8, 64);
  _close->raise();
}

CallControlButton* CallPanelWindow::_button(const char* name, int look, CallIcon icon, const QString& caption,
                                            std::function<void()> press) {
  auto* button = new CallControlButton(CallControlButton::Look(look), icon, caption, this);
  button->setObjectName(QString::fromLatin1(name));
  // Bare circles, as the call screen's small controls: the caption is the accessible name and
  // the tooltip, which a row of five long captions under the circles could not show.
  button->setSizes({50, 22, 0, 0});
  button->setToolTip(caption);
  connect(button, &QAbstractButton::clicked, this, std::move(press));
  return button;
}

QString CallPanelWindow::statusText(const QString& status, int64_t durationSec, int64_t ringWaitSec) {
  if (status == QLatin1String("ringing_in")) return QStringLiteral("Входящий звонок");
  if (status == QLatin1String("ringing_out")) return QStringLiteral("Вызов… %1").arg(panelClockText(ringWaitSec));
  if (status == QLatin1String("connecting")) return QStringLiteral("Соединение…");
  if (status == QLatin1String("connected")) return panelClockText(durationSec);
  if (status == QLatin1String("reconnecting")) return QStringLiteral("Переподключение…");
  if (status == QLatin1String("missed")) return QStringLiteral("Пропущенный звонок");
  if (status == QLatin1String("declined")) return QStringLiteral("Собеседник сбросил звонок");
  if (status == QLatin1String("no_answer")) return QStringLiteral("Собеседник не ответил");
  if (status == QLatin1String("rejected")) return QStringLiteral("Отклонённый звонок");
  if (status == QLatin1String("failed")) return QStringLiteral("Не удалось позвонить");
  return QStringLiteral("Звонок завершён");
}

bool CallPanelWindow::isOverStatus(const QString& status) {
  static const QStringList over{QStringLiteral("ended"),    QStringLiteral("missed"),    QStringLiteral("failed"),
                                QStringLiteral("declined"), QStringLiteral("no_answer"), QStringLiteral("rejected")};
  return status.isEmpty() || over.contains(status);
}

QString CallPanelWindow::_nextRouteId() const {
  auto it = _payload.find("audioRoutes");
  if (it == _payload.end() || !it->is_array() || it->empty()) return {};
  const Json& routes = *it;
  size_t current = routes.size() - 1;
  for (size_t i = 0; i < routes.size(); ++i)
    if (routes[i].value("selected", false)) current = i;
  const Json& next = routes[(current + 1) % routes.size()];
  return next.contains("id") && next["id"].is_string() ? toQString(next["id"].get<std::string>()) : QString();
}

void CallPanelWindow::_arrangeButtons() {
  const QString status = mapread::stringOrEmpty(_payload, "status");
  const bool ringingIn = status == QLatin1String("ringing_in");
  const bool over = isOverStatus(status);
  const bool inCall = !ringingIn && !over;
  _accept->setVisible(ringingIn && mapread::isTrue(_payload, "canAccept"));
  _decline->setVisible(ringingIn);
  _redial->setVisible(over && !status.isEmpty());
  _mute->setVisible(inCall);
  _output->setVisible(inCall);
  _camera->setVisible(inCall);
  // A third person joins a call that runs, not one that still rings.
  _add->setVisible(isLivePanelStatus(status));
  _hangup->setVisible(inCall);
  // A call that is over has no call screen to open.
  _head->setVisible(!over);
  const bool muted = mapread::isTrue(_payload, "isMuted");
  _mute->setState(muted ? CallIcon::micOff : CallIcon::mic,
                  muted ? QStringLiteral("Включить микрофон") : QStringLiteral("Выключить микрофон"), muted, false);
  _mute->setToolTip(_mute->text());
  const bool filming = mapread::isTrue(_payload, "isVideo");
  _camera->setState(filming ? CallIcon::videocam : CallIcon::videocamOff,
                    filming ? QStringLiteral("Выключить камеру") : QStringLiteral("Включить камеру"), filming, false);
  _camera->setToolTip(_camera->text());
  // The encryption the call screen's header shows, once the call has keys to speak of.
  const auto chips = _payload.find("securityChips");
  _security->setChips(chips != _payload.end() ? *chips : Json::array());
  _security->setVisible(inCall && !_security->chips().empty());
}

bool CallPanelWindow::setPayload(const Json& payload) {
  if (payload == _payload) return false;
  _payload = payload;
  _arrangeButtons();
  const QString title = mapread::stringOrEmpty(_payload, "contactName");
  setWindowTitle(title.isEmpty() ? QStringLiteral("Звонок") : title);
  _head->setName(title.isEmpty() ? QStringLiteral("Звонок") : title);
  setAccessibleDescription(statusText(mapread::stringOrEmpty(_payload, "status"),
                                      panelNumberAt(_payload, "durationSec"),
                                      panelNumberAt(_payload, "ringWaitSeconds")));
  adjustSize();
  update();
  return true;
}

void CallPanelWindow::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The call screen's night backdrop, in either theme as the call screen keeps it, under a pane of
  // its glass: the round controls are drawn for it.
  const QRectF whole(rect());
  p.fillRect(whole, verticalGradient(whole, FixedHues::callBackdropTop(), FixedHues::callBackdropBottom()));
  const QRectF card = whole.adjusted(6, 6, -6, -6);
  p.setPen(QPen(withAlpha(Qt::white, 0.14), 1));
  p.setBrush(withAlpha(Qt::white, 0.06));
  p.drawPath(roundedPath(card, s.cardRadius));

  const QColor strong = withAlpha(Qt::white, 0.94);
  const QColor muted = withAlpha(Qt::white, 0.62);
  const QString title = mapread::stringOrEmpty(_payload, "contactName");
  const QString name = title.isEmpty() ? QStringLiteral("Звонок") : title;
  const QString status = mapread::stringOrEmpty(_payload, "status");

  // The avatar: the name's letters on the accent's gradient, ringed in the state's tone.
  const QRectF avatar(kMargin + 4, 22, kAvatar, kAvatar);
  p.setPen(Qt::NoPen);
  p.setBrush(diagonalGradient(avatar, s.accent, s.accentViolet));
  p.drawEllipse(avatar);
  const QColor ring = isOverStatus(status) && status != QLatin1String("ended") ? FixedHues::redAccent() : s.accent;
  p.setPen(QPen(withAlpha(ring, 0.7), 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(avatar.adjusted(-3, -3, 3, 3));
  p.setPen(withAlpha(Qt::white, 0.95));
  p.setFont(glassFont(s, 19, 600));
  // A ringing group call's name is its caller and the group ("Анна · Команда"): the caller's letters.
  p.drawText(avatar, Qt::AlignCenter, AvatarUtils::initials(name.section(QStringLiteral(" · "), 0, 0)));

  const double textLeft = avatar.right() + 16;
  const QRectF text(textLeft, 20, width() - textLeft - kCloseInset - kClose - 8, 28);
  p.setFont(glassFont(s, 18, 600));
  p.setPen(strong);
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
             p.fontMetrics().elidedText(name, Qt::ElideRight, int(text.width())));
  p.setFont(glassFont(s, 14, 500));
  const QColor stateTone = isOverStatus(status) && status != QLatin1String("ended") ? FixedHues::redAccent() : s.accent;
  p.setPen(stateTone);
  p.drawText(text.translated(0, 28), Qt::AlignLeft | Qt::AlignVCenter,
             statusText(status, panelNumberAt(_payload, "durationSec"), panelNumberAt(_payload, "ringWaitSeconds")));

  // The sound output and the line quality, each behind its glyph.
  p.setFont(glassFont(s, 13));
  const auto line = [&](double top, CallIcon icon, const QString& words) {
    const QRectF glyph(kMargin + 8, top + 3, 16, 16);
    paintCallIcon(p, icon, glyph, muted);
    p.setPen(muted);
    const QRectF box(glyph.right() + 8, top, width() - glyph.right() - 8 - kMargin - 4, 22);
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(words, Qt::ElideRight, int(box.width())));
  };
  line(80, CallIcon::volumeUp,
       QStringLiteral("%1 · %2").arg(mapread::stringOrEmpty(_payload, "callTypeLabel"),
                                     mapread::stringOrEmpty(_payload, "deviceSource")));
  line(100, CallIcon::equalizer, mapread::stringOrEmpty(_payload, "connectionQuality"));
}

}  // namespace tamrix
