#pragma once

#include "widgets/glass/states/state_placeholder.h"

namespace tamrix {

enum class ErrorTone { error, warning };

// Shown instead of content that failed to load. The error tone draws the icon in the scheme's
// error colour and gives the retry button a refresh icon; the warning tone draws it muted.
class ErrorState : public StatePlaceholder {
  Q_OBJECT
public:
  ErrorState(GlassIcon icon, const QString& title, const QString& message, const QString& retryLabel = {},
             std::function<void()> onRetry = {}, ErrorTone tone = ErrorTone::error, QWidget* parent = nullptr);

  static ErrorState* generic(const QString& message, std::function<void()> onRetry);
  static ErrorState* network(std::function<void()> onRetry, const QString& customMessage = {});
  // No rights to the bot tools: lock icon, warning tone, no retry.
  static ErrorState* permission();

  ErrorTone tone() const { return _tone; }

private:
  ErrorTone _tone;
};

}  // namespace tamrix
