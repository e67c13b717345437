#pragma once

#include <QPointer>
#include <QWidget>

namespace tamrix {

class CallControlButton;
class VoicePersonaService;

// The strip over a voice call's centre that tells a voice effect is on: the persona's label over
// its mode ("Упрощённый режим" on an orange tint in the fallback mode, else "AI-пресет (локально)"
// or "DSP" on deep purple) and "Выключить эффект", which turns the effect off. It follows the
// persona service by itself and takes no room while no effect runs.
class VoicePersonaCallBanner : public QWidget {
  Q_OBJECT
public:
  explicit VoicePersonaCallBanner(VoicePersonaService* personas, QWidget* parent = nullptr);

  bool isShown() const;
  QString labelText() const;
  QString statusText() const;
  CallControlButton* closeButton() const { return _close; }
  QSize sizeHint() const override;

Q_SIGNALS:
  // Shown or hidden, or its texts changed: the owner lays it out again.
  void changed();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void _sync();

  QPointer<VoicePersonaService> _personas;
  CallControlButton* _close;
};

}  // namespace tamrix
