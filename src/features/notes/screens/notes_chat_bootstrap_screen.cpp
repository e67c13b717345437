/*
 * Builds both views at once as pages of a stack and lets setState() alone choose which one is
 * seen. The buttons change nothing here: they emit their signals, and the view stays until the
 * next state is passed in. The page's background is painted by this widget, and the spinner fills
 * its own box with the same scheme colour.
 */
#include "features/notes/screens/notes_chat_bootstrap_screen.h"

#include "design/glass_icons.h"
#include "design/glass_theme_host.h"
#include "features/notes/screens/notes_bootstrap_spinner.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// The alpha is replaced, not multiplied: 0.7 gives 70 percent opacity whatever alpha the scheme's
// colour had.
QColor muted(const GlassStyle& style, double alpha) {
  QColor c = style.scheme.onSurface;
  c.setAlphaF(alpha);
  return c;
}

// The offline-cloud mark of the error view, 48 px.
class CloudOffMark : public QWidget {
public:
  explicit CloudOffMark(QWidget* parent) : QWidget(parent) { setFixedSize(48, 48); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintGlassIcon(p, GlassIcon::cloudOff, QRectF(rect()), muted(glassStyleOf(this), 0.7));
  }
};

}  // namespace

NotesChatBootstrapScreen::NotesChatBootstrapScreen(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("NotesChatBootstrapScreen"));
  _stack = new QStackedLayout(this);

  auto* loading = new QWidget(this);
  auto* loadingLayout = new QVBoxLayout(loading);
  _spinner = new NotesBootstrapSpinner(loading);
  loadingLayout->addStretch();
  loadingLayout->addWidget(_spinner, 0, Qt::AlignCenter);
  loadingLayout->addStretch();
  // Has to be added before the error page: setState() picks the pages by index, 0 for loading and
  // 1 for the error.
  _stack->addWidget(loading);

  _error = new QWidget(this);
  _error->setObjectName(QStringLiteral("notes_bootstrap_error"));
  auto* errorLayout = new QVBoxLayout(_error);
  errorLayout->setContentsMargins(24, 24, 24, 24);
  errorLayout->setSpacing(12);
  errorLayout->addStretch();
  errorLayout->addWidget(new CloudOffMark(_error), 0, Qt::AlignHCenter);
  _message = new GlassText(
      QString(), 15, QFont::Normal, [](const GlassStyle& s) { return s.scheme.onSurface; }, _error);
  _message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  _message->setMaximumWidth(420);
  errorLayout->addWidget(_message, 0, Qt::AlignHCenter);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(12);
  buttons->addStretch();
  _back = new AppButton(
      QStringLiteral("Назад"), [this] { Q_EMIT cancelRequested(); }, AppButtonType::tertiary, AppButtonSize::medium,
      _error);
  _retry = AppButton::primary(
      GlassIcon::refresh, [this] { Q_EMIT retryRequested(); }, QStringLiteral("Повторить"));
  // The button was made without a parent; it has to be in the same window as _back before
  // setTabOrder() can link the two.
  _retry->setParent(_error);
  // Both reachable with Tab, in reading order.
  _back->setFocusPolicy(Qt::StrongFocus);
  _retry->setFocusPolicy(Qt::StrongFocus);
  setTabOrder(_back, _retry);
  buttons->addWidget(_back);
  buttons->addWidget(_retry);
  buttons->addStretch();
  errorLayout->addSpacing(4);
  errorLayout->addLayout(buttons);
  errorLayout->addStretch();
  _stack->addWidget(_error);

  // Comes last because it uses the stack, the message and both buttons.
  setState(_state);
}

QWidget* NotesChatBootstrapScreen::spinner() const { return _spinner; }

void NotesChatBootstrapScreen::setState(const NotesChatBootstrap::State& state) {
  _state = state;
  const bool error = state.phase == NotesChatBootstrap::Phase::error;
  // Set in every phase, though only the error page shows it. The general text stands in for a
  // missing message only; an empty one would be shown empty.
  _message->setText(state.errorMessage.value_or(QStringLiteral("Не удалось загрузить заметки.")));
  _stack->setCurrentIndex(error ? 1 : 0);
  // Follows the page switch, so the retry button is on the current page when it takes the focus.
  // If either button has the focus already it stays there: a repeated error does not pull the user
  // from "Назад" to "Повторить". A screen not yet visible takes no focus.
  if (error && isVisible() && !_retry->hasFocus() && !_back->hasFocus()) _retry->setFocus(Qt::OtherFocusReason);
}

void NotesChatBootstrapScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), glassStyleOf(this).scheme.background);
}

}  // namespace tamrix
