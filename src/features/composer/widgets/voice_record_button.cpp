#include "features/composer/widgets/voice_record_button.h"

#include "design/design_tokens.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "design/layer_cache.h"
#include "features/composer/controllers/voice_recorder_port.h"
#include "features/composer/widgets/lock_overlay_controller.h"
#include "features/composer/widgets/mic_ripple_aura.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace tamrix {
namespace {

constexpr double kRadius = 14;

bool isLive(RecorderStatus status) { return status == RecorderStatus::preparing || status == RecorderStatus::recording; }

QColor mixed(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                          float(a.blueF() + (b.blueF() - a.blueF()) * t),
                          float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

}  // namespace

// The square itself, above the aura: the glass or the recording gradient, and the icon.
class VoiceRecordButtonFace : public QWidget {
public:
  explicit VoiceRecordButtonFace(VoiceRecordButton* owner) : QWidget(owner), _owner(owner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& style = glassStyleOf(this);
    QPainter p(this);
    // Kept as a layer while it rests: the composer lies over the message list, which repaints it
    // with every frame of its scroll.
    const double t = _owner->_mix;
    const QColor accent = _owner->accent();
    const QString key =
        layerKey(glassStyleRevisionOf(this), t, accent, _owner->isRecordingMode(), _owner->_previousIcon,
                 _owner->_shownIcon, _owner->_fade, GlassFocusRing::isShown(_owner), size());
    _layer.paintWidget(p, *this, key, [&](QPainter& layer) {
      layer.setRenderHint(QPainter::Antialiasing);
      const QRectF box = QRectF(rect()).adjusted(0.7, 0.7, -0.7, -0.7);
      // The idle glass bar of the composer's buttons, fading into the accent's gradient.
      const QColor glass = withAlpha(style.scheme.surface, style.dark ? 0.42 : 0.72);
      QLinearGradient fill(box.topLeft(), box.bottomRight());
      fill.setColorAt(0, mixed(glass, withAlpha(accent, 0.85), t));
      fill.setColorAt(1, mixed(glass, withAlpha(accent, 0.55), t));
      const QColor idleBorder = style.dark ? withAlpha(Qt::white, 36 / 255.0) : withAlpha(Qt::black, 22 / 255.0);
      layer.setBrush(fill);
      layer.setPen(QPen(mixed(idleBorder, withAlpha(Qt::white, 0.45), t), 1 + 0.4 * t));
      layer.drawRoundedRect(box, kRadius, kRadius);
      const double side = 0.56 * width();
      const QRectF glyph(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
      const QColor variant = style.scheme.onSurfaceVariant.isValid() ? style.scheme.onSurfaceVariant : style.scheme.onSurface;
      const QColor iconColour = _owner->isRecordingMode() ? QColor(Qt::white) : variant;
      if (_owner->_previousIcon != ComposerIconButton::Glyph::none && _owner->_fade < 1) {
        layer.setOpacity(1 - _owner->_fade);
        ComposerIconButton::paintGlyph(layer, _owner->_previousIcon, glyph, iconColour);
      }
      layer.setOpacity(_owner->_fade);
      ComposerIconButton::paintGlyph(layer, _owner->_shownIcon, glyph, iconColour);
      layer.setOpacity(1);
      GlassFocusRing::paintFor(layer, _owner, box, kRadius);
    });
  }

private:
  VoiceRecordButton* _owner;
  LayerCache _layer;
};

VoiceRecordButton::VoiceRecordButton(Params params, QWidget* parent)
    : QAbstractButton(parent), _params(std::move(params)) {
  setObjectName(QStringLiteral("voice-record-button-inline"));
  setFixedSize(_params.size, _params.size);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_TranslucentBackground);
  setAccessibleName(QStringLiteral("Записать голосовое сообщение"));
  // A button for the keyboard and screen readers: Enter and Space click it as a tap does.
  GlassKeyActivation::install(this);
  connect(this, &QAbstractButton::clicked, this, &VoiceRecordButton::tap);
  _lock = new LockOverlayController(this);
  _aura = new MicRippleAura(this);
  _aura->hide();
  _face = new VoiceRecordButtonFace(this);
  _morph = new QVariantAnimation(this);
  _morph->setDuration(kMorphMs);
  _morph->setEasingCurve(QEasingCurve::OutCubic);
  connect(_morph, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _mix = v.toDouble();
    _face->update();
  });
  _iconFade = new QVariantAnimation(this);
  _iconFade->setStartValue(0.0);
  _iconFade->setEndValue(1.0);
  _iconFade->setDuration(kIconFadeMs);
  connect(_iconFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _fade = v.toDouble();
    _face->update();
  });
  connect(_iconFade, &QVariantAnimation::finished, this, [this] {
    _previousIcon = ComposerIconButton::Glyph::none;
    _fade = 1;
  });
  setRecorder(_params.recorder);
}

VoiceRecordButton::~VoiceRecordButton() {
  // The recording goes on: only the subscriptions and the hint end with the button.
  _unsubscribe();
  _lock->dispose();
}

void VoiceRecordButton::setRecorder(VoiceRecorderPort* recorder) {
  if (recorder == _recorder && (!recorder || _stateSubscription)) return;
  _unsubscribe();
  _recorder = recorder;
  _state = recorder ? recorder->state() : RecorderState{};
  _subscribe();
  _syncLook();
}

void VoiceRecordButton::_subscribe() {
  if (!_recorder) return;
  _stateSubscription = connect(_recorder, &VoiceRecorderPort::stateChanged, this,
                               [this](const RecorderState& state) { _handleRecorderState(state); });
  _recordedSubscription = connect(_recorder, &VoiceRecorderPort::recorded, this, [this](const RecordedVoice& voice) {
    if (_params.onRecorded) _params.onRecorded(voice);
  });
}

void VoiceRecordButton::_unsubscribe() {
  disconnect(_stateSubscription);
  disconnect(_recordedSubscription);
  _stateSubscription = {};
  _recordedSubscription = {};
}

void VoiceRecordButton::setSide(int size) {
  if (size == _params.size) return;
  _params.size = size;
  setFixedSize(size, size);
}

bool VoiceRecordButton::isRecordingMode() const { return _starting || isLive(_state.status); }

ComposerIconButton::Glyph VoiceRecordButton::icon() const {
  return isRecordingMode() && _state.cancelIntent ? ComposerIconButton::Glyph::bin : ComposerIconButton::Glyph::mic;
}

QColor VoiceRecordButton::accent() const {
  return _state.cancelIntent ? glassStyleOf(this).scheme.error : FixedColors::accentCyan();
}

bool VoiceRecordButton::isMorphing() const { return _morph->state() == QAbstractAnimation::Running; }

void VoiceRecordButton::_report(bool recording) {
  if (recording == _reported) return;
  _reported = recording;
  if (_params.onRecordingStateChanged) _params.onRecordingStateChanged(recording);
}

QPointF VoiceRecordButton::_globalCentre() const {
  if (!isVisible() && !testAttribute(Qt::WA_WState_Created)) return QPointF();
  return QPointF(mapToGlobal(QPoint(0, 0))) + QPointF(width() / 2.0, height() / 2.0);
}

void VoiceRecordButton::tap() {
  if (!_recorder && _params.ensureRecorder) setRecorder(_params.ensureRecorder());
  if (!isRecordingMode()) {
    _kickoff();
  } else {
    _stopAndSend();
  }
}

void VoiceRecordButton::_kickoff() {
  if (_starting || isLive(_state.status) || !_recorder) return;
  _starting = true;
  _syncLook();
  _report(true);
  _lock->show(_globalCentre(), this);
  auto start = _start(QPointer<VoiceRecordButton>(this), _recorder);
  Q_UNUSED(start);
}

QCoro::Task<void> VoiceRecordButton::_start(QPointer<VoiceRecordButton> self, QPointer<VoiceRecorderPort> recorder) {
  bool failed = false;
  try {
    auto starting = recorder->startRecording();
    co_await std::move(starting);
  } catch (...) {
    failed = true;
  }
  if (!failed || !self) co_return;
  self->_starting = false;
  self->_syncLook();
  self->_report(false);
  self->_lock->hide();
}

void VoiceRecordButton::_stopAndSend() {
  if (!isRecordingMode()) return;
  if (isLive(_state.status)) {
    // The recording reaches `onRecorded` through the recorded signal.
    auto stop = _stop(_recorder);
    Q_UNUSED(stop);
    return;
  }
  _starting = false;
  _syncLook();
  _report(false);
  _lock->hide();
}

QCoro::Task<void> VoiceRecordButton::_stop(QPointer<VoiceRecorderPort> recorder) {
  if (!recorder) co_return;
  try {
    auto stop = recorder->stopRecording();
    co_await std::move(stop);
  } catch (...) {
  }
}

void VoiceRecordButton::_handleRecorderState(const RecorderState& state) {
  _state = state;
  if (isLive(state.status)) {
    _starting = false;
    _report(true);
    _lock->update();
  } else {
    _report(false);
    if (_lock->isShown()) _lock->hide();
  }
  _syncLook();
  Q_EMIT recorderStateShown(_state);
}

void VoiceRecordButton::_syncLook() {
  const bool recording = isRecordingMode();
  setAccessibleName(recording ? QStringLiteral("Остановить запись и отправить")
                              : QStringLiteral("Записать голосовое сообщение"));
  const bool reduce = glassStyleOf(this).effectiveReduceAnimations();
  if (recording != _shownRecording) {
    _shownRecording = recording;
    _morph->stop();
    if (reduce) {
      _mix = recording ? 1 : 0;
    } else {
      _morph->setStartValue(_mix);
      _morph->setEndValue(recording ? 1.0 : 0.0);
      _morph->start();
    }
  }
  const ComposerIconButton::Glyph next = icon();
  if (next != _shownIcon) {
    _previousIcon = _shownIcon;
    _shownIcon = next;
    _iconFade->stop();
    if (reduce) {
      _previousIcon = ComposerIconButton::Glyph::none;
      _fade = 1;
    } else {
      _fade = 0;
      _iconFade->start();
    }
  }
  _aura->setVisible(recording);
  _aura->setColour(accent());
  _aura->setLevel(std::clamp(_state.peakAmplitude / 100.0, 0.0, 1.0));
  _face->update();
}

void VoiceRecordButton::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  _aura->setGeometry(rect());
  _face->setGeometry(rect());
}

void VoiceRecordButton::paintEvent(QPaintEvent*) {}


}  // namespace tamrix
