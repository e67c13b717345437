#pragma once

#include "features/composer/controllers/recorder_state.h"
#include "features/composer/controllers/voice_compose_module.h"
#include "features/composer/widgets/composer_icon_button.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QMetaObject>
#include <QPointer>

#include <functional>

class QVariantAnimation;

namespace tamrix {

class LockOverlayController;
class MicRippleAura;
class VoiceRecorderPort;

// The microphone button at the end of the composer: a tap starts a voice recording, a second tap
// stops it and the recording goes to `onRecorded`. While it records, the button is a coloured
// square over the ripple aura and the lock hint floats above it. Removing the button leaves a
// running recording alone: the conversation's voice module stops it when it goes.
class VoiceRecordButton : public QAbstractButton {
  Q_OBJECT
public:
  static constexpr int kIconFadeMs = 140;
  static constexpr int kMorphMs = 160;

  struct Params {
    VoiceRecorderPort* recorder = nullptr;
    std::function<void(RecordedVoice)> onRecorded;
    std::function<void(bool)> onRecordingStateChanged;
    int size = 44;
    // Asked at the first tap while there is no recorder (the chat's voice services attach then).
    std::function<VoiceRecorderPort*()> ensureRecorder;
  };

  explicit VoiceRecordButton(Params params, QWidget* parent = nullptr);
  ~VoiceRecordButton() override;

  // Follows another recorder from now on.
  void setRecorder(VoiceRecorderPort* recorder);
  void setSide(int size);
  // The tap: starts a recording, or stops the one under way.
  void tap();

  bool isRecordingMode() const;
  bool isStarting() const { return _starting; }
  const RecorderState& recorderState() const { return _state; }
  bool reportedRecording() const { return _reported; }
  ComposerIconButton::Glyph icon() const;
  QColor accent() const;
  LockOverlayController& lockOverlay() const { return *_lock; }
  MicRippleAura* aura() const { return _aura; }
  bool isMorphing() const;

  QSize sizeHint() const override { return QSize(_params.size, _params.size); }

Q_SIGNALS:
  // Every state of the recorder the button took, after it took it.
  void recorderStateShown(const tamrix::RecorderState& state);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void _subscribe();
  void _unsubscribe();
  void _handleRecorderState(const RecorderState& state);
  void _report(bool recording);
  void _kickoff();
  void _stopAndSend();
  void _syncLook();
  QPointF _globalCentre() const;
  static QCoro::Task<void> _start(QPointer<VoiceRecordButton> self, QPointer<VoiceRecorderPort> recorder);
  static QCoro::Task<void> _stop(QPointer<VoiceRecorderPort> recorder);

  Params _params;
  QPointer<VoiceRecorderPort> _recorder;
  QMetaObject::Connection _stateSubscription;
  QMetaObject::Connection _recordedSubscription;
  RecorderState _state;
  bool _starting = false;
  bool _reported = false;
  LockOverlayController* _lock = nullptr;
  MicRippleAura* _aura = nullptr;
  QWidget* _face = nullptr;
  QVariantAnimation* _morph = nullptr;
  QVariantAnimation* _iconFade = nullptr;
  // 0: the idle glass, 1: the recording square.
  double _mix = 0;
  double _fade = 1;
  ComposerIconButton::Glyph _shownIcon = ComposerIconButton::Glyph::mic;
  ComposerIconButton::Glyph _previousIcon = ComposerIconButton::Glyph::none;
  bool _shownRecording = false;

  friend class VoiceRecordButtonFace;
};

}  // namespace tamrix
