#pragma once

#include "design/glass_icons.h"
#include "router/page_spec.h"
#include "router/widgets/routed_page.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;
class QVariantAnimation;
class QGraphicsOpacityEffect;
class QAbstractButton;
class QPushButton;

namespace tamrix {

class AppIconProvider;
class Clock;
class IdGenerationAnimation;
class OnboardingWizardController;
class TamrixLogo;
class ThemeAnimator;

// The first-run wizard: language, welcome and key generation with the new id on its reels. The
// screen draws its controller's state, fades each page in over 600 ms and forwards taps and back
// requests (Escape) to it.
class OnboardingWizardScreen : public QWidget, public RoutedPage {
  Q_OBJECT
public:
  static constexpr int kEntranceMs = 600;

  // Takes ownership of `controller`.
  OnboardingWizardScreen(OnboardingWizardController* controller, ThemeAnimator& theme, Clock& clock,
                         AppIconProvider* icons = nullptr, QWidget* parent = nullptr);
  ~OnboardingWizardScreen() override;

  OnboardingWizardController& controller() const { return *_controller; }
  IdGenerationAnimation* idView() const { return _idView; }
  // Ends the running entrance and spinners (screenshots).
  void finishAnimations();
  // The button or row whose text is `text`, for tests; null when none is shown.
  QAbstractButton* findButton(const QString& text) const;

  void setPageSpec(const PageSpec&) override {}

Q_SIGNALS:
  // "У меня уже есть аккаунт": the ways to bring in an existing account.
  void existingAccountRequested();

protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void _rebuild();
  void _restartEntrance();
  void _buildLanguagePage(QVBoxLayout* column);
  void _buildWelcomePage(QVBoxLayout* column);
  void _buildKeyPage(QVBoxLayout* column);
  TamrixLogo* _addLogo(QVBoxLayout* column, double size, bool entranceScale);
  QAbstractButton* _primaryButton(const QString& text, GlassIcon icon, std::function<void()> onPressed);
  QAbstractButton* _outlinedButton(const QString& text, std::function<void()> onPressed);
  QString _text(const QString& key) const;
  bool _dark() const;
  QString _focusRule() const;
  static QString _controlName(const QWidget* control);
  // Focuses the page's control named `name`, else its first Tab stop.
  void _refocus(const QString& name);

  OnboardingWizardController* _controller;
  ThemeAnimator& _theme;
  Clock& _clock;
  QPointer<AppIconProvider> _icons;
  QWidget* _page = nullptr;
  QGraphicsOpacityEffect* _fade = nullptr;
  QPushButton* _close = nullptr;
  QVariantAnimation* _entrance;
  QPointer<TamrixLogo> _scaledLogo;
  // One id view from the first generating state until the screen closes.
  IdGenerationAnimation* _idView = nullptr;
  bool _firstFrameSeen = false;
  double _entranceValue = 0;
};

}  // namespace tamrix
