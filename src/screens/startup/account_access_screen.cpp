#include "screens/startup/account_access_screen.h"

#include "design/shell_palette.h"
#include "features/accounts/account_access_controller.h"
#include "widgets/app_bar/glass_app_bar.h"
#include "widgets/app_bar/glass_back_button.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/glass/states/glass_warning_box.h"
#include "widgets/theme/theme_animator.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tamrix {
namespace {

QLabel* textLabel(const QString& text, int px, int weight, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPixelSize(px);
  font.setWeight(QFont::Weight(weight));
  label->setFont(font);
  label->setWordWrap(true);
  return label;
}

void colour(QLabel* label, const QColor& c) {
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(c.name(QColor::HexArgb)));
}

}  // namespace

AccountAccessScreen::AccountAccessScreen(AccountAccessController* controller, ThemeAnimator& theme, QWidget* parent)
    : QWidget(parent), _controller(controller), _theme(theme) {
  setObjectName(QStringLiteral("AccountAccessScreen"));
  setFocusPolicy(Qt::ClickFocus);
  _controller->setParent(this);
  const ShellPalette& palette = ShellPalette::standard();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 8, 16, 16);
  layout->setSpacing(12);
  GlassAppBar::Options bar;
  bar.leading = new GlassBackButton([this] { Q_EMIT backRequested(); });
  bar.titleText = QStringLiteral("Доступ к аккаунтам");
  layout->addWidget(new GlassAppBar(bar, this));

  _loading = textLabel(QStringLiteral("…"), 16, QFont::Normal, this);
  _loading->setAlignment(Qt::AlignCenter);
  layout->addWidget(_loading, 1);
  _reason =
      new GlassWarningBox(GlassIcon::warning, palette.amber, _controller->state().reasonText.value_or(QString()), this);
  _reason->setObjectName(QStringLiteral("reasonBox"));
  layout->addWidget(_reason);
  _error = textLabel(QString(), 14, QFont::DemiBold, this);
  _error->setObjectName(QStringLiteral("switchError"));
  colour(_error, palette.failureRed);
  layout->addWidget(_error);

  _empty = textLabel(QStringLiteral("Активных аккаунтов не найдено.\nДобавьте аккаунт или выполните вход по QR."), 15,
                     QFont::Normal, this);
  _empty->setObjectName(QStringLiteral("emptyHint"));
  _empty->setAlignment(Qt::AlignCenter);
  layout->addWidget(_empty, 1);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("accountList"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QStringLiteral("background: transparent;"));
  _list = new QWidget(scroll);
  _listLayout = new QVBoxLayout(_list);
  _listLayout->setSpacing(8);
  _listLayout->setContentsMargins(0, 0, 0, 0);
  scroll->setWidget(_list);
  layout->addWidget(scroll, 1);
  _list = scroll;

  _add = AppButton::primary(
      GlassIcon::personAdd, [this] { _controller->addAccount(); }, QStringLiteral("Добавить аккаунт"), true);
  _add->setParent(this);
  layout->addWidget(_add);
  _qr = new AppButton(
      QStringLiteral("Войти через QR"), [this] { _controller->signInWithQr(); }, AppButtonType::tertiary,
      AppButtonSize::medium, this);
  layout->addWidget(_qr);
  GlassKeyActivation::install(_add);
  GlassKeyActivation::install(_qr);

  connect(_controller, &AccountAccessController::changed, this, &AccountAccessScreen::_update);
  connect(&_theme, &ThemeAnimator::changed, this, [this] {
    _update();
    update();
  });
  _update();
  _controller->reload();
}

void AccountAccessScreen::_update() {
  const AccountAccessViewState& state = _controller->state();
  const ShellPalette& palette = ShellPalette::standard();
  const bool dark = _theme.theme().isDark();
  const QColor primary = dark ? palette.white : palette.black;
  colour(_loading, withOpacity(primary, 0.6));
  colour(_empty, withOpacity(primary, 0.7));
  _loading->setVisible(state.loading);
  _reason->setVisible(!state.loading && state.reasonText.has_value());
  _error->setVisible(!state.loading && state.errorText.has_value());
  _error->setText(state.errorText.value_or(QString()));
  _empty->setVisible(!state.loading && state.accounts.isEmpty());
  _list->setVisible(!state.loading && !state.accounts.isEmpty());
  _add->setVisible(!state.loading);
  _qr->setVisible(!state.loading);
  _add->setEnabled(!state.busy);
  _qr->setEnabled(!state.busy);

  QWidget* rows = qobject_cast<QScrollArea*>(_list)->widget();
  while (QLayoutItem* item = _listLayout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  for (const AccountProfileMeta& account : state.accounts) {
    auto* card = new QWidget(rows);
    card->setObjectName(QStringLiteral("accountCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#accountCard { background: %1; border-radius: 14px; }")
                            .arg(withOpacity(primary, 0.06).name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(card);
    auto* texts = new QVBoxLayout();
    QLabel* name = textLabel(account.displayName, 15, QFont::DemiBold, card);
    QLabel* slot = textLabel(QStringLiteral("Slot: ") + account.slotId, 12, QFont::Normal, card);
    colour(name, primary);
    colour(slot, withOpacity(primary, 0.6));
    texts->addWidget(name);
    texts->addWidget(slot);
    row->addLayout(texts, 1);
    const QString slotId = account.slotId;
    auto* enter = new AppButton(
        QStringLiteral("Войти"), [this, slotId] { _controller->switchTo(slotId); }, AppButtonType::primary,
        AppButtonSize::small, card);
    enter->setEnabled(!state.busy);
    GlassKeyActivation::install(enter);
    row->addWidget(enter);
    _listLayout->addWidget(card);
  }
  _listLayout->addStretch(1);
}

void AccountAccessScreen::paintEvent(QPaintEvent*) {
  const ShellPalette& palette = ShellPalette::standard();
  const bool dark = _theme.theme().isDark();
  QPainter painter(this);
  QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
  gradient.setColorAt(0, dark ? palette.darkBackgroundStart : palette.lightBackgroundStart);
  gradient.setColorAt(1, dark ? palette.darkBackgroundEnd : palette.lightBackgroundEnd);
  painter.fillRect(rect(), gradient);
}

}  // namespace tamrix
