/*
 * Shows a dialog with an editable, prefilled message and lets a coroutine wait for its outcome.
 * The send button closes the overlay with the field's text as the result, while the cancel button
 * closes it with no value. The waiting coroutine turns that result into an optional string.
 */
#include "features/calls/screens/call_reply_dialog.h"

#include "design/glass_style.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tamrix {

CallReplyDialog::CallReplyDialog(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  column->addWidget(new GlassText(
      QStringLiteral("Сообщение будет отправлено в чат, звонок отклонится."), 14, QFont::Normal,
      [](const GlassStyle&) { return withAlpha(Qt::white, 0.8); }, this));
  GlassTextField::Options options;
  options.label = QStringLiteral("Текст");
  options.prefixIcon = GlassIcon::chatBubble;
  options.autofocus = true;
  _field = new GlassTextField(options, this);
  _field->setText(QStringLiteral("Перезвоню позже"));
  column->addWidget(_field);
}

QCoro::Task<std::optional<QString>> CallReplyDialog::ask(QWidget* window) {
  if (!window) co_return std::nullopt;
  auto* content = new CallReplyDialog;
  // The buttons must exist before the dialog that holds them, and the overlay exists only after
  // the dialog is opened. Both handlers therefore share this empty holder, which is filled once
  // the overlay is known.
  auto holder = std::make_shared<QPointer<GlassOverlay>>();
  auto* cancel = new GlassOutlineButton(QStringLiteral("Отмена"), [holder] {
    if (*holder) (*holder)->close();
  });
  QPointer<GlassTextField> field(content->field());
  auto* send = new GlassGradientButton(GlassIcon::forward, QStringLiteral("Отправить"), [holder, field] {
    if (*holder) (*holder)->close(field ? field->text() : QString());
  });
  auto* dialog = new GlassDialog(GlassIcon::chatBubble, std::nullopt, QStringLiteral("Ответить сообщением"), content,
                                 {cancel, send});
  *holder = GlassDialog::open(window, dialog, 0.54);
  auto waiting = GlassOverlay::result(*holder);
  const std::optional<QVariant> result = co_await waiting;
  // A dialog closed without a value ends here as no answer. An emptied field is different: a
  // variant holding an empty string is still valid, so the caller receives an empty text and not a
  // cancel.
  if (!result || !result->isValid()) co_return std::nullopt;
  std::optional<QString> text = result->toString();
  co_return text;
}

}  // namespace tamrix
