#include "widgets/call_panel/call_panel_window.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "utils/map_readers.h"
#include "widgets/glass/glass_outline_button.h"

#include <QBoxLayout>
#include <QPainter>

namespace tamrix {

namespace {

constexpr int kWidth = 380;
constexpr int kTextHeight = 132;

int64_t numberAt(const Json& payload, const char* key) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

QString clockText(int64_t seconds) {
  return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

CallPanelWindow::CallPanelWindow(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setModal(false);
  setObjectName(QStringLiteral("callPanelWindow"));
  setWindowTitle(QStringLiteral("Звонок"));
  setAccessibleName(QStringLiteral("Звонок"));
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, kTextHeight, 16, 8);
  column->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  column->addLayout(row);
  auto* second = new QHBoxLayout;
  second->setSpacing(8);
  column->addLayout(second);

  // A video invite is answered with video, as the call screen's own "Принять" answers it: with
  // video off the call would go on as a voice call and no video page would open.
  _accept = _button("accept", QStringLiteral("Принять"), [this] {
    Q_EMIT actionRequested({{QStringLiteral("action"), QStringLiteral("accept")},
                            {QStringLiteral("withVideo"), mapread::isTrue(_payload, "isVideoCall")}});
  });
  _decline = _button("decline", QStringLiteral("Отклонить"), [this] {
    Q_EMIT actionRequested({{QStringLiteral("action"), QStringLiteral("decline")}});
  });
  _mute = _button("mute", QStringLiteral("Выключить микрофон"), [this] {
    Q_EMIT actionRequested({{QStringLiteral("action"), QStringLiteral("toggleMute")},
                            {QStringLiteral("isMuted"), !mapread::isTrue(_payload, "isMuted")}});
  });
  _output = _button("output", QStringLiteral("Вывод звука"), [this] {
    const QString next = _nextRouteId();
    if (next.isEmpty()) return;
    Q_EMIT actionRequested(
        {{QStringLiteral("action"), QStringLiteral("selectOutput")}, {QStringLiteral("routeId"), next}});
  });
  // The camera of a voice call: on a QUIC call it starts QUIC video, on WebRTC it adds a track.
  _camera = _button("camera", QStringLiteral("Включить камеру"), [this] {
    Q_EMIT actionRequested({{QStringLiteral("action"), QStringLiteral("toggleVideo")},
                            {QStringLiteral("isVideo"), !mapread::isTrue(_payload, "isVideo")}});
  });
  _hangup = _button("hangup", QStringLiteral("Завершить"), [this] {
    Q_EMIT actionRequested({{QStringLiteral("action"), QStringLiteral("hangup")}});
  });
  _redial = _button("redial", QStringLiteral("Перезвонить"), [this] {
    Q_EMIT actionRequested({{QStringLiteral("action"), QStringLiteral("redial")}});
  });
  for (GlassOutlineButton* button : {_accept, _decline, _redial, _mute, _output}) row->addWidget(button);
  second->addWidget(_camera);
  second->addWidget(_hangup);
  row->addStretch();
  second->addStretch();
  _arrangeButtons();
}

GlassOutlineButton* CallPanelWindow::_button(const char* name, const QString& caption, std::function<void()> press) {
  auto* button = new GlassOutlineButton(caption, std::move(press), this);
  button->setObjectName(QString::fromLatin1(name));
  button->setAccessibleName(caption);
  return button;
}

QString CallPanelWindow::statusText(const QString& status, int64_t durationSec, int64_t ringWaitSec) {
  if (status == QLatin1String("ringing_in")) return QStringLiteral("Входящий звонок");
  if (status == QLatin1String("ringing_out")) return QStringLiteral("Вызов… %1").arg(clockText(ringWaitSec));
  if (status == QLatin1String("connecting")) return QStringLiteral("Соединение…");
  if (status == QLatin1String("connected")) return clockText(durationSec);
  if (status == QLatin1String("reconnecting")) return QStringLiteral("Переподключение…");
  if (status == QLatin1String("missed")) return QStringLiteral("Пропущенный звонок");
  if (status == QLatin1String("failed")) return QStringLiteral("Не удалось позвонить");
  return QStringLiteral("Звонок завершён");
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
  const bool over = status.isEmpty() || status == QLatin1String("ended") || status == QLatin1String("missed") ||
                    status == QLatin1String("failed");
  _accept->setVisible(ringingIn && mapread::isTrue(_payload, "canAccept"));
  _decline->setVisible(ringingIn);
  _redial->setVisible(over && !status.isEmpty());
  _mute->setVisible(!ringingIn && !over);
  _output->setVisible(!ringingIn && !over);
  _camera->setVisible(!ringingIn && !over);
  _hangup->setVisible(!ringingIn && !over);
  const QString muteCaption =
      mapread::isTrue(_payload, "isMuted") ? QStringLiteral("Включить микрофон") : QStringLiteral("Выключить микрофон");
  _mute->setText(muteCaption);
  _mute->setAccessibleName(muteCaption);
  const QString cameraCaption =
      mapread::isTrue(_payload, "isVideo") ? QStringLiteral("Выключить камеру") : QStringLiteral("Включить камеру");
  _camera->setText(cameraCaption);
  _camera->setAccessibleName(cameraCaption);
  // Each caption change resizes its pill.
  _mute->updateGeometry();
  _camera->updateGeometry();
}

bool CallPanelWindow::setPayload(const Json& payload) {
  if (payload == _payload) return false;
  _payload = payload;
  _arrangeButtons();
  const QString title = mapread::stringOrEmpty(_payload, "contactName");
  setWindowTitle(title.isEmpty() ? QStringLiteral("Звонок") : title);
  setAccessibleDescription(statusText(mapread::stringOrEmpty(_payload, "status"), numberAt(_payload, "durationSec"),
                                      numberAt(_payload, "ringWaitSeconds")));
  adjustSize();
  update();
  return true;
}

void CallPanelWindow::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), s.scheme.surface);
  const QRectF card = QRectF(rect()).adjusted(6, 6, -6, -6);
  p.setPen(QPen(withAlpha(s.accent, 0.35), 1));
  p.setBrush(s.dark ? withAlpha(Qt::white, 0.05) : withAlpha(Qt::white, 0.9));
  p.drawPath(roundedPath(card, s.cardRadius));

  const QColor strong = s.dark ? withAlpha(Qt::white, 0.92) : withAlpha(Qt::black, 0.87);
  const QColor muted = s.dark ? withAlpha(Qt::white, 0.6) : withAlpha(Qt::black, 0.6);
  const QRectF text(22, 18, width() - 44, 28);
  p.setFont(glassFont(s, 18, 600));
  p.setPen(strong);
  const QString title = mapread::stringOrEmpty(_payload, "contactName");
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
             p.fontMetrics().elidedText(title.isEmpty() ? QStringLiteral("Звонок") : title, Qt::ElideRight,
                                        int(text.width())));
  p.setFont(glassFont(s, 14, 500));
  // The bright accent is for dark glass; on a light card a deeper shade keeps the state readable.
  p.setPen(s.dark ? s.accent : s.accent.darker(170));
  p.drawText(text.translated(0, 30), Qt::AlignLeft | Qt::AlignVCenter,
             statusText(mapread::stringOrEmpty(_payload, "status"), numberAt(_payload, "durationSec"),
                        numberAt(_payload, "ringWaitSeconds")));
  p.setFont(glassFont(s, 13));
  p.setPen(muted);
  const QString line = QStringLiteral("%1 · %2").arg(mapread::stringOrEmpty(_payload, "callTypeLabel"),
                                                     mapread::stringOrEmpty(_payload, "deviceSource"));
  p.drawText(text.translated(0, 56), Qt::AlignLeft | Qt::AlignVCenter,
             p.fontMetrics().elidedText(line, Qt::ElideRight, int(text.width())));
  p.drawText(text.translated(0, 78), Qt::AlignLeft | Qt::AlignVCenter,
             p.fontMetrics().elidedText(mapread::stringOrEmpty(_payload, "connectionQuality"), Qt::ElideRight,
                                        int(text.width())));
}

}  // namespace tamrix
