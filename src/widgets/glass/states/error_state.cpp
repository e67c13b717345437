/*
 * Turns an icon, texts and a tone into a placeholder for content that could not be shown.
 * `errorLook()` maps the tone to colour functions first, because the base constructor takes the
 * finished look; the tone is then stored just for `tone()`. The factories return widgets without a
 * parent, which the caller has to place or delete. An empty message given to `generic()` or
 * `network()` is replaced by a translated default.
 */
#include "widgets/glass/states/error_state.h"

#include "strings/tr.h"

namespace tamrix {

namespace {
StatePlaceholder::Look errorLook(GlassIcon icon, ErrorTone tone) {
  StatePlaceholder::Look look;
  look.icon = icon;
  look.messageLineHeight = 1.4;
  // The colours are functions of the style, so none is fixed here. The warning branch leaves
  // `buttonIcon` at the default of `Look`.
  if (tone == ErrorTone::error) {
    look.iconColor = [](const GlassStyle& s) { return s.scheme.error; };
    look.badgeBorder = [](const GlassStyle& s) { return withAlpha(s.scheme.error, 0.3); };
    look.buttonIcon = GlassIcon::refresh;
  } else {
    look.iconColor = [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.55); };
    look.badgeBorder = [](const GlassStyle& s) { return s.tokens.glassBorder; };
  }
  return look;
}
}  // namespace

ErrorState::ErrorState(GlassIcon icon, const QString& title, const QString& message, const QString& retryLabel,
                       std::function<void()> onRetry, ErrorTone tone, QWidget* parent)
    : StatePlaceholder(errorLook(icon, tone), title, message, retryLabel, std::move(onRetry), parent), _tone(tone) {}

ErrorState* ErrorState::generic(const QString& message, std::function<void()> onRetry) {
  return new ErrorState(GlassIcon::errorOutline, tamrix::tr("error_generic_title"),
                        message.isEmpty() ? tamrix::tr("error_generic_message") : message, tamrix::tr("error_retry"),
                        std::move(onRetry));
}

ErrorState* ErrorState::network(std::function<void()> onRetry, const QString& customMessage) {
  return new ErrorState(GlassIcon::wifiOff, tamrix::tr("error_network_title"),
                        customMessage.isEmpty() ? tamrix::tr("error_network_message") : customMessage,
                        tamrix::tr("error_retry"), std::move(onRetry));
}

ErrorState* ErrorState::permission() {
  QString message = tamrix::tr("error_permission_message");
  // The term is put in after translation, so it reads the same in every language; a translation
  // without {detail} is left unchanged.
  message.replace(QStringLiteral("{detail}"), QStringLiteral("Bot API"));
  return new ErrorState(GlassIcon::lock, tamrix::tr("error_permission_title"), message, {}, {}, ErrorTone::warning);
}

}  // namespace tamrix
