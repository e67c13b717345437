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
class QScrollArea;

namespace tamrix {

class AppIconProvider;
class Clock;
class IdGenerationAnimation;
class OnboardingWizardController;
class TamrixLogo;
class ThemeAnimator;

// The first-run wizard: language, welcome and key generation with the new id on its reels. The
// screen draws its controller's state, fades each page in over 600 ms and forwards taps and back
// requests (Escape) to it. A page too short for a step's roomy arrangement (the banners under it
// at the window's default size) shows the compact one; one too short for that scrolls the step's
// content and keeps its main action in view below it. Nothing is squeezed into anything else.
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
  // Sizes of one arrangement: the roomy one while the page has the height for it, else the
  // compact one (smaller logos, tighter spacing, the languages in two columns).
  struct Metrics {
    bool compact = false;
    int spacing = 14;
    double languageLogo = 100;
    double welcomeLogo = 130;
    double keyLogo = 80;
    int languageRow = 46;
    int featureTile = 44;
  };
  static Metrics metricsFor(bool compact);

  void _rebuild();
  void _build(bool compact);
  // Places the page's content and its actions: centred one above the other while they fit, else
  // the content scrolls above the actions, which stay in view at the page's foot.
  void _place();
  int _contentHeight() const;
  int _actionsHeight() const;
  int _columnWidth() const;
  void _restartEntrance();
  void _buildLanguagePage(QVBoxLayout* column, QVBoxLayout* actions);
  void _buildWelcomePage(QVBoxLayout* column, QVBoxLayout* actions);
  void _buildKeyPage(QVBoxLayout* column, QVBoxLayout* actions);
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
  QScrollArea* _scroll = nullptr;
  QWidget* _column = nullptr;
  QWidget* _actions = nullptr;
  Metrics _metrics;
  // The roomy arrangement's height of the step shown, taken when it was last built.
  int _roomyHeight = 0;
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
