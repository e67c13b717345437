/*
 * Builds a modal card that shows a scanned key's owner, slot id and fingerprint, and turns the
 * user's click into a yes or no. The card is assembled and shown synchronously; both buttons close
 * the overlay with a bool, and the coroutine waits for that value. When the confirmation names a
 * change, the title, icon, warning box and confirm button all switch to the warning form together.
 */
#include "widgets/qr/scanned_key_confirmation_dialog.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/states/glass_warning_box.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// The fingerprint in fixed-width type, four groups a line, so that it reads group by group.
QLabel* fingerprintLabel(const QString& fingerprint, const QColor& color) {
  QStringList groups = fingerprint.split(QLatin1Char(' '));
  QStringList lines;
  // Sixteen groups give four lines of four; ten give lines of 4, 4 and 2, since mid() stops at the
  // end of the list. A fingerprint without spaces is one group and stays on one line.
  for (qsizetype i = 0; i < groups.size(); i += 4) lines.append(groups.mid(i, 4).join(QLatin1Char(' ')));
  auto* label = new QLabel(lines.join(QLatin1Char('\n')));
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(15);
  font.setWeight(QFont::DemiBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  label->setFont(font);
  label->setAlignment(Qt::AlignHCenter);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  label->setObjectName(QStringLiteral("scanned_key_fingerprint"));
  return label;
}

}  // namespace

QString ScannedKeyConfirmationDialog::title(const QrKeyConfirmation& confirmation) {
  return confirmation.namesAChange() ? QStringLiteral("Ключ контакта изменился")
                                     : QStringLiteral("Подтвердите ключ контакта");
}

// Builds up to two sentences, each from its own field, joined by a space. With neither field set
// the result is empty, so the caller asks for it only when the confirmation names a change.
QString ScannedKeyConfirmationDialog::changeWarning(const QrKeyConfirmation& confirmation) {
  QStringList parts;
  // The optional is dereferenced only inside this test; a confirmation without a replaced
  // fingerprint must not reach the arg() call.
  if (confirmation.replacedFingerprint)
    parts << QStringLiteral("Для этого контакта сохранён другой ключ, отпечаток: %1. Подтверждение заменит его.")
                 .arg(*confirmation.replacedFingerprint);
  if (confirmation.replacesIdentityKey)
    parts << QStringLiteral("Сохранённый ключ личности контакта тоже будет заменён.");
  return parts.join(QLatin1Char(' '));
}

GlassOverlay* ScannedKeyConfirmationDialog::open(QWidget* window, const QrKeyConfirmation& confirmation) {
  // The fingerprint, warning and button colours are read from this style once, at opening, while
  // the GlassText labels get a function that picks their colour from a style.
  const GlassStyle& s = glassStyleOf(window);
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54f));
  // The buttons hold this guarded pointer instead of the raw one, so a click that arrives after
  // the overlay has been deleted does nothing.
  QPointer<GlassOverlay> guard(overlay);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* name =
      new GlassText(confirmation.displayName, 17, 700, [](const GlassStyle& st) { return st.scheme.onSurface; });
  name->setAlignment(Qt::AlignHCenter);
  column->addWidget(name);
  auto* slot = new GlassText(QStringLiteral("ID: ") + confirmation.slotId, 13, 600,
                             [](const GlassStyle& st) { return st.scheme.onSurfaceVariant; });
  slot->setAlignment(Qt::AlignHCenter);
  column->addWidget(slot);
  auto* caption = new GlassText(QStringLiteral("Отпечаток ключа (SHA-256)"), 12, 600,
                                [](const GlassStyle& st) { return st.scheme.onSurfaceVariant; });
  caption->setAlignment(Qt::AlignHCenter);
  column->addWidget(caption);
  column->addWidget(fingerprintLabel(confirmation.fingerprint, s.scheme.onSurface));
  // The box exists only for a change; a first key shows just the fingerprint and the hint to
  // compare it.
  if (confirmation.namesAChange()) {
    auto* warning = new GlassWarningBox(GlassIcon::warning, s.destructive, changeWarning(confirmation));
    warning->setObjectName(QStringLiteral("scanned_key_change"));
    column->addWidget(warning);
  }
  auto* hint = new GlassText(
      QStringLiteral("Сверьте отпечаток с экраном устройства контакта. Подтверждайте, только если он совпадает."), 12,
      400, [](const GlassStyle& st) { return st.scheme.onSurfaceVariant; });
  hint->setAlignment(Qt::AlignHCenter);
  column->addWidget(hint);

  // Closes with an explicit false, which the waiting coroutine treats the same as a close without
  // a value.
  auto* cancel = new GlassOutlineButton(QStringLiteral("Отмена"), [guard] {
    if (guard) guard->close(false);
  });
  cancel->setObjectName(QStringLiteral("scanned_key_cancel"));
  auto* confirm = new GlassGradientButton(GlassIcon::check, QStringLiteral("Подтвердить"), [guard] {
    if (guard) guard->close(true);
  });
  confirm->setObjectName(QStringLiteral("scanned_key_confirm"));
  // The confirming button takes the destructive colours here because pressing it replaces a stored
  // key.
  if (confirmation.namesAChange()) confirm->setGradientColors({s.destructive, s.destructiveEnd});

  auto* dialog = new GlassDialog(confirmation.namesAChange() ? GlassIcon::warning : GlassIcon::lock,
                                 confirmation.namesAChange() ? s.destructive : s.accent, title(confirmation), content,
                                 {cancel, confirm});
  dialog->setObjectName(QStringLiteral("scanned_key_confirmation_dialog"));
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) { return GlassDialog::placement(w, card); });
  overlay->setCardShadows(24, GlassDialog::frameShadows(s));
  overlay->open();
  return overlay;
}

// Takes the confirmation by value, so the coroutine owns its copy and does not depend on the
// caller's object.
QCoro::Task<bool> ScannedKeyConfirmationDialog::ask(QWidget* window, QrKeyConfirmation confirmation) {
  QPointer<GlassOverlay> overlay = open(window, confirmation);
  auto waiting = GlassOverlay::result(overlay);
  const auto result = co_await waiting;
  // Two conditions must hold: a result is present and it converts to true. A missing result or
  // false therefore gives false, and only the confirm button's close(true) gives true.
  co_return result && result->toBool();
}

}  // namespace tamrix
