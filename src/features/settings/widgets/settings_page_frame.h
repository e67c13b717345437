#pragma once

#include "widgets/themed_text_label.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tamrix {

class GlassAppBar;
class GlassCard;
class LiquidGlassBackground;

// The frame of a settings screen. Stand-alone: the glass background, the content list running
// behind a glass app bar with a back button, the list starting 8 below the bar (88 below the top
// until the bar reported its height). Embedded in a pane: the content list alone, 8 below the top.
class SettingsPageFrame : public QWidget {
  Q_OBJECT
public:
  struct Options {
    bool embedded = false;
    QString title;
    QString subtitle;
    std::function<void()> onBack;
  };

  // `actions`: buttons at the bar's end (stand-alone only).
  SettingsPageFrame(Options options, QWidget* parent = nullptr, std::vector<QWidget*> actions = {});

  bool embedded() const { return _options.embedded; }
  GlassAppBar* appBar() const { return _appBar; }
  QScrollArea* scroll() const { return _scroll; }
  QWidget* content() const { return _content; }
  QVBoxLayout* column() const { return _column; }
  // The list's top padding now.
  int topPadding() const;

  // Small builders shared by the settings screens; colours follow the glass style of the tree the
  // text is shown in, also once the theme changes.
  static ThemedTextLabel* text(const QString& text, int pixelSize, QWidget* parent, bool bold = false,
                               bool muted = false);
  // A busy indicator named `name`, centred in a holder that fills the list; shown while loading.
  QWidget* addLoadingIndicator(const QString& name);
  // A glass card with 16 padding and a column of its own.
  static GlassCard* card(QWidget* parent, QVBoxLayout** column);
  // A real button made a Tab stop that Enter activates.
  static void keyboard(QAbstractButton* button);

protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void _layout();
  void _applyScrollBarLook();

  Options _options;
  LiquidGlassBackground* _background = nullptr;
  GlassAppBar* _appBar = nullptr;
  QScrollArea* _scroll;
  QWidget* _content;
  QVBoxLayout* _column;
  double _appBarBottom = 0;
};

}  // namespace tamrix
