/*
 * Builds the consent question as a card in an overlay and translates the way it closed into a yes
 * or no. `open` creates the overlay and returns at once, for callers that listen to its closing
 * themselves; `ask` opens the same overlay and waits for the result. Each button closes the
 * overlay with its own number, and `goesOnUnencrypted` is the one place that reads it. Anything
 * but the explicit consent number counts as a no.
 */
#include "features/calls/screens/call_fallback_consent_dialog.h"

#include "design/glass_theme_host.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tamrix {
namespace {

constexpr int kEndCall = 0;
constexpr int kContinuePlain = 1;

}  // namespace

QString CallFallbackConsentDialog::bodyText(std::optional<int64_t> participantId, const QString& reason) {
  // Both values go into a single `arg` call, so a reason that happens to contain "%1" is inserted
  // as it stands and not filled in again.
  return QStringLiteral(
             "Не удалось установить/применить ключи шифрования для звонка.\n\nУчастник: %1\nПричина: "
             "%2\n\nПродолжить звонок без шифрования?")
      .arg(participantId ? QString::number(*participantId) : QStringLiteral("неизвестно"),
           reason.isEmpty() ? QStringLiteral("unknown") : reason);
}

GlassOverlay* CallFallbackConsentDialog::open(QWidget* window, std::optional<int64_t> participantId,
                                              const QString& reason) {
  const GlassStyle& s = glassStyleOf(window);
  // Not dismissible: the call goes on unencrypted or ends only by the user's own answer.
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54f), false);
  // The buttons hold the overlay weakly, so a click does nothing once it is gone.
  QPointer<GlassOverlay> guard(overlay);
  auto* end = new GlassOutlineButton(QStringLiteral("Завершить звонок"), [guard] {
    if (guard) guard->close(kEndCall);
  });
  end->setObjectName(QStringLiteral("call_fallback_consent_end"));
  auto* plain = new GlassGradientButton(GlassIcon::none, QStringLiteral("Продолжить без шифрования"), [guard] {
    if (guard) guard->close(kContinuePlain);
  });
  plain->setObjectName(QStringLiteral("call_fallback_consent_continue"));
  plain->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  end->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The question in its paragraphs, the answers stacked under it: each label stays whole at the
  // dialog's width.
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 4);
  column->setSpacing(4);
  int line = 0;
  for (const QString& paragraph : bodyText(participantId, reason).split(QLatin1Char('\n'))) {
    if (paragraph.isEmpty()) {
      column->addSpacing(10);
      continue;
    }
    auto* text = new GlassText(paragraph, 14, 400, [](const GlassStyle& style) { return style.scheme.onSurface; });
    text->setObjectName(QStringLiteral("call_fallback_consent_line_%1").arg(line++));
    column->addWidget(text);
  }
  column->addSpacing(8);
  column->addWidget(plain);
  column->addWidget(end);
  auto* dialog = new GlassDialog(GlassIcon::warning, s.destructive, QStringLiteral("Отключить E2EE?"), content, {});
  dialog->setObjectName(QStringLiteral("call_fallback_consent_dialog"));
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) { return GlassDialog::placement(w, card); });
  overlay->setCardShadows(24, GlassDialog::frameShadows(s));
  overlay->open();
  return overlay;
}

QCoro::Task<bool> CallFallbackConsentDialog::ask(QWidget* window, std::optional<int64_t> participantId,
                                                 QString reason) {
  // Held weakly across the wait, during which the window may be destroyed together with the
  // overlay.
  QPointer<GlassOverlay> overlay = open(window, participantId, reason);
  const auto result = co_await GlassOverlay::result(overlay);
  // No result means no consent, so the call isn't continued unencrypted by default.
  co_return result && goesOnUnencrypted(*result);
}

bool CallFallbackConsentDialog::goesOnUnencrypted(const QVariant& result) {
  // Consent is 1 and not 0 because `toInt` yields 0 for a value it can't convert, which then reads
  // as ending the call.
  return result.isValid() && result.toInt() == kContinuePlain;
}

}  // namespace tamrix
