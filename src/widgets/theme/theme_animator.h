#pragma once

#include "design/design_tokens.h"
#include "design/theme/app_theme.h"

#include <QObject>
#include <QVariantAnimation>

namespace tamrix {

class ThemeProvider;

// Carries the application from its old theme to the new one whenever `ThemeProvider` announces
// a change: colours (scheme, `TamrixColors`, design tokens) move linearly over 200 ms; sizes
// take their new values at once. Widgets read `theme()` and `tokens()` and repaint on `changed()`.
class ThemeAnimator : public QObject {
  Q_OBJECT
public:
  static constexpr int kDurationMs = 200;

  explicit ThemeAnimator(ThemeProvider& provider, QObject* parent = nullptr);

  const AppTheme& theme() const { return _current; }
  const DesignTokens& tokens() const { return _tokens; }
  bool isAnimating() const { return _animation.state() == QAbstractAnimation::Running; }

  // Without animations a change applies in one step.
  void setAnimationsEnabled(bool enabled) { _animationsEnabled = enabled; }

  // The theme between `from` and `to` at t (0..1).
  static AppTheme lerp(const AppTheme& from, const AppTheme& to, double t);

Q_SIGNALS:
  void changed();

private:
  void _retarget();
  void _apply(double t);

  ThemeProvider& _provider;
  QVariantAnimation _animation;
  bool _animationsEnabled = true;
  AppTheme _from;
  AppTheme _to;
  AppTheme _current;
  DesignTokens _fromTokens;
  DesignTokens _tokens;
};

}  // namespace tamrix
