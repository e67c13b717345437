/*
 * Builds the modal dialogs and bottom sheets of the bot pages and offers each as a coroutine that
 * ends when its overlay closes. A function assembles the content, creates buttons that close the
 * overlay with a result, opens the overlay and then awaits `GlassOverlay::result`. Buttons exist
 * before the overlay does, so both sides share a `Guard` that is filled in once the overlay is
 * there. If the window is already gone, a function returns at once with the answer for "no". The
 * overlay opened last is also remembered for `lastOverlay`.
 */
#include "features/bots/screens/bot_dialogs.h"

#include "design/fixed_hues.h"
#include "design/glass_theme_host.h"
#include "features/bots/screens/bot_page_kit.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/states/glass_info_box.h"
#include "widgets/glass/states/glass_warning_box.h"
#include "widgets/glass/surfaces/confirm_dialog.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

namespace tamrix {

namespace {

// A `QPointer`, so it turns null by itself when the overlay is deleted; a newer overlay simply
// replaces the older one.
QPointer<GlassOverlay>& last() {
  static QPointer<GlassOverlay> overlay;
  return overlay;
}

// Shared by the dialogs that are made from a `GlassDialog`. The card and its shadows are set
// before `open`, and the overlay is recorded in `last` before the caller starts to wait.
GlassOverlay* openDialog(QWidget* window, GlassDialog* dialog, bool dismissible = true) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54), dismissible);
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) { return GlassDialog::placement(w, card); });
  overlay->setCardShadows(24, GlassDialog::frameShadows(glassStyleOf(window)));
  overlay->open();
  last() = overlay;
  return overlay;
}

// Returns the content widget and hands its layout back through the reference. The widget has no
// parent yet; the caller passes it on to the dialog.
QWidget* column(QVBoxLayout*& layout) {
  auto* content = new QWidget;
  layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  return content;
}

using Guard = std::shared_ptr<QPointer<GlassOverlay>>;

// The guard is a shared cell, not a plain pointer, because the overlay does not exist yet when the
// button is made: a copied `QPointer` would stay null for good. The inner `QPointer` makes a click
// after the overlay's deletion do nothing.
GlassOutlineButton* closing(const QString& label, Guard guard, QVariant result) {
  auto* button = new GlassOutlineButton(label, [guard, result] {
    if (*guard) (*guard)->close(result);
  });
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

// Works like `closing`, with an optional gradient; an empty `colors` leaves the button's own
// colours in place.
GlassGradientButton* closingGradient(GlassIcon icon, const QString& label, Guard guard, QVariant result,
                                     std::vector<QColor> colors = {}) {
  auto* button = new GlassGradientButton(icon, label, [guard, result] {
    if (*guard) (*guard)->close(result);
  });
  if (!colors.empty()) button->setGradientColors(std::move(colors));
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

}  // namespace

GlassOverlay* BotDialogs::lastOverlay() { return last(); }

// Gives a form only when "Создать" was pressed; cancelling, dismissing the dialog and a vanished
// window all give no value. The fields come back as typed, since trimming happens in
// `MyBotsController::createBody`.
QCoro::Task<std::optional<CreateBotForm>> BotDialogs::askCreate(QPointer<QWidget> window) {
  if (!window) co_return std::nullopt;
  QVBoxLayout* layout = nullptr;
  QWidget* content = column(layout);
  GlassTextField::Options user;
  user.label = QStringLiteral("username (заканчивается на \"bot\")");
  user.hint = QStringLiteral("mycool_bot");
  user.autofocus = true;
  auto* username = new GlassTextField(user, content);
  GlassTextField::Options name;
  name.label = QStringLiteral("Имя бота");
  auto* displayName = new GlassTextField(name, content);
  GlassTextField::Options about;
  about.label = QStringLiteral("Описание (необяз.)");
  about.maxLines = 2;
  auto* description = new GlassTextField(about, content);
  layout->addWidget(username);
  layout->addWidget(displayName);
  layout->addWidget(description);
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  // Shared by the button's lambda, which fills it, and by this coroutine, which reads it after the
  // wait, when the text fields may already be deleted.
  auto form = std::make_shared<CreateBotForm>();
  QPointer<GlassTextField> u(username), d(displayName), a(description);
  // The fields are read as "Создать" is pressed, while the dialog still holds them.
  auto* create = new GlassGradientButton(GlassIcon::add, QStringLiteral("Создать"), [guard, form, u, d, a] {
    if (u) form->username = u->text();
    if (d) form->displayName = d->text();
    if (a) form->description = a->text();
    // Comes last, after the form is filled, because closing lets the waiting coroutine go on and
    // read it.
    if (*guard) (*guard)->close(true);
  });
  create->setFocusPolicy(Qt::StrongFocus);
  auto* dialog = new GlassDialog(GlassIcon::robot, std::nullopt, QStringLiteral("Новый бот"), content,
                                 {closing(QStringLiteral("Отмена"), guard, false), create});
  dialog->setObjectName(QStringLiteral("botCreateDialog"));
  *guard = openDialog(window, dialog);
  const std::optional<QVariant> result = co_await GlassOverlay::result(*guard);
  // No result means the overlay went away without an answer, and false is the cancel button; both
  // count as a refusal.
  if (!result || !result->toBool()) co_return std::nullopt;
  CreateBotForm answer = *form;
  co_return answer;
}

// The result is ignored, so the task completes in the same way whether the token was copied,
// confirmed with OK or the dialog dismissed. `MyBotsController::create` relies on this completion
// to reload the list.
QCoro::Task<void> BotDialogs::showToken(QPointer<QWidget> window, QString token) {
  if (!window) co_return;
  QVBoxLayout* layout = nullptr;
  QWidget* content = column(layout);
  QLabel* text = BotPageKit::mono(token, 13, content);
  text->setWordWrap(true);
  text->setObjectName(QStringLiteral("botToken"));
  layout->addWidget(text);
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  // The lambda keeps its own copy of the token, so copying does not depend on the label's text.
  auto* copy = new GlassOutlineButton(QStringLiteral("Копировать"), [guard, token] {
    BotPageKit::copy(token);
    // The dialog closes before the message appears; copying is thus also a way to finish, and no
    // second press on OK is needed.
    if (*guard) (*guard)->close();
    AppNotificationService::success(QStringLiteral("Скопировано"));
  });
  copy->setFocusPolicy(Qt::StrongFocus);
  auto* dialog = new GlassDialog(GlassIcon::key, std::nullopt, QStringLiteral("Bot token"), content,
                                 {copy, closingGradient(GlassIcon::check, QStringLiteral("OK"), guard, true)});
  dialog->setObjectName(QStringLiteral("botTokenDialog"));
  *guard = openDialog(window, dialog);
  co_await GlassOverlay::result(*guard);
}

QCoro::Task<bool> BotDialogs::confirmRegenerate(QPointer<QWidget> window) {
  if (!window) co_return false;
  QVBoxLayout* layout = nullptr;
  QWidget* content = column(layout);
  layout->addWidget(BotPageKit::text(
      QStringLiteral("Старый токен перестанет работать. Все интеграции нужно будет обновить."), 14, content));
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  auto* dialog =
      new GlassDialog(GlassIcon::refresh, FixedHues::orange(), QStringLiteral("Пересоздать токен?"), content,
                      {closing(QStringLiteral("Отмена"), guard, false),
                       closingGradient(GlassIcon::refresh, QStringLiteral("Пересоздать"), guard, true,
                                       {FixedHues::orange(), FixedHues::deepOrange()})});
  *guard = openDialog(window, dialog);
  const std::optional<QVariant> result = co_await GlassOverlay::result(*guard);
  // Only an explicit press on "Пересоздать" yields true; a dialog that closed without a result
  // counts as no, so the old token is not replaced by accident.
  co_return result && result->toBool();
}

// Uses the ready-made `ConfirmDialog` instead of `openDialog`.
QCoro::Task<bool> BotDialogs::confirmDelete(QPointer<QWidget> window, QString displayName) {
  if (!window) co_return false;
  ConfirmDialog::Options options;
  options.title = QStringLiteral("Удалить бота?");
  // The name is put in quotes as given: Shop gives "Shop" будет удалён без возможности
  // восстановления.
  options.message = QLatin1Char('"') + displayName + QStringLiteral("\" будет удалён без возможности восстановления.");
  options.cancelLabel = QStringLiteral("Отмена");
  options.confirmLabel = QStringLiteral("Удалить");
  QPointer<GlassOverlay> overlay = ConfirmDialog::open(window, options);
  // `openDialog` is bypassed here, so the overlay has to be recorded by hand for `lastOverlay` to
  // find it.
  last() = overlay;
  const std::optional<QVariant> result = co_await GlassOverlay::result(overlay);
  co_return result && result->toBool();
}

// The presence of `onIntegrationQr` selects the layout: with it the chat id is a copy row and a QR
// button follows, without it there is an info box and a separate copy button. The callback runs
// only after the dialog has closed.
QCoro::Task<void> BotDialogs::showSubscribed(QPointer<QWidget> window, BotSubscription subscription,
                                             std::function<void()> onIntegrationQr) {
  if (!window) co_return;
  const GlassStyle& s = glassStyleOf(window);
  QVBoxLayout* layout = nullptr;
  QWidget* content = column(layout);
  const QString chatId = QString::number(subscription.chatId);
  // The copy handlers check this before showing a message, so nothing is announced when the window
  // has been deleted.
  QPointer<QWidget> shown(window);
  if (onIntegrationQr) {
    layout->addWidget(BotPageKit::text(QStringLiteral("chat_id для Bot API:"), 13, content, false, true));
    layout->addWidget(BotPageKit::copyRow(chatId, QStringLiteral("Копировать chat_id"), [chatId, shown] {
      BotPageKit::copy(chatId);
      if (shown) AppNotificationService::success(QStringLiteral("chat_id скопирован"));
    }, true, content));
  } else {
    auto* info = new GlassInfoBox(GlassIcon::chatBubble, QStringLiteral("chat_id: ") + chatId,
                                  QStringLiteral("Используйте для отправки сообщений через Bot API"));
    layout->addWidget(info);
    auto* copy = AppButton::secondary([chatId, shown] {
      BotPageKit::copy(chatId);
      if (shown) AppNotificationService::success(QStringLiteral("chat_id скопирован"));
    }, QStringLiteral("Копировать"), GlassIcon::contentCopy);
    BotPageKit::keyboard(copy);
    layout->addWidget(copy, 0, Qt::AlignRight);
  }
  layout->addWidget(BotPageKit::monoBox(MyBotsController::exampleRequest(subscription.chatId), content));
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  // Shared because the button sets it and the coroutine reads it after the wait. It separates a
  // close through the QR button from any other close.
  auto wantsQr = std::make_shared<bool>(false);
  if (onIntegrationQr) {
    auto* qr = BotPageKit::button(GlassIcon::qrScanner, QStringLiteral("Создать QR для one-click интеграции"),
                                  [guard, wantsQr] {
                                    *wantsQr = true;
                                    // Closes without running the callback; the flag set just
                                    // before carries the choice past the wait.
                                    if (*guard) (*guard)->close();
                                  },
                                  content, true);
    layout->addWidget(qr);
    layout->addWidget(BotPageKit::text(
        QStringLiteral("QR-код можно отсканировать на стороннем сервисе (n8n, сайт, ваш скрипт) — он получит готовые "
                       "credentials одним POST-запросом."),
        12, content, false, true));
  }
  // For the user name shop_bot the title is "Бот @shop_bot добавлен" after a new subscription and
  // "Бот @shop_bot уже в чате" for an existing one.
  const QString title = QStringLiteral("Бот @") + subscription.username +
                        (subscription.alreadySubscribed ? QStringLiteral(" уже в чате") : QStringLiteral(" добавлен"));
  const GlassIcon icon = subscription.alreadySubscribed ? GlassIcon::info : GlassIcon::checkCircle;
  std::optional<QColor> iconColor;
  // Three cases: a new subscription gets green, an existing one gets the theme's primary colour if
  // the QR option is offered, and otherwise no colour is set and the choice is left to the dialog.
  if (!subscription.alreadySubscribed) iconColor = FixedHues::green();
  else if (onIntegrationQr) iconColor = s.scheme.primary;
  auto* dialog = new GlassDialog(icon, iconColor, title, content, {closing(QStringLiteral("Закрыть"), guard, true)});
  dialog->setObjectName(QStringLiteral("botSubscribedDialog"));
  *guard = openDialog(window, dialog);
  co_await GlassOverlay::result(*guard);
  // Runs after the overlay has given its result, so whatever the callback opens does not stack on
  // this dialog.
  if (*wantsQr && onIntegrationQr) onIntegrationQr();
}

// Accepts the whole answer only, ignoring case and outer spaces: " ДА " and "Yes" pass, "да!" and
// "д" do not.
bool BotDialogs::isTypedYes(const QString& text) {
  const QString answer = text.trimmed().toLower();
  return answer == QStringLiteral("да") || answer == QLatin1String("yes");
}

// Asks for a typed yes before connecting. The confirm button is disabled until `isTypedYes`
// accepts the text, and the overlay is opened with `dismissible` set to false, unlike the other
// dialogs here.
QCoro::Task<bool> BotDialogs::typedConfirm(QPointer<QWidget> window, TypedConfirm options) {
  if (!window) co_return false;
  QVBoxLayout* layout = nullptr;
  QWidget* content = column(layout);
  layout->addWidget(new GlassInfoBox(GlassIcon::globe, options.infoTitle, options.infoSubtitle, options.infoColor));
  layout->addWidget(new GlassWarningBox(GlassIcon::warning, options.warningColor, options.warning));
  GlassTextField::Options field;
  field.label = QStringLiteral("Введите «Да» для подтверждения");
  field.autofocus = true;
  auto* typed = new GlassTextField(field, content);
  typed->setObjectName(QStringLiteral("botTypedConfirm"));
  layout->addWidget(typed);
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  // The gradient can be moved out because `options` is this coroutine's own copy and the field is
  // not read again.
  auto* connect = closingGradient(GlassIcon::link, QStringLiteral("Подключить"), guard, true,
                                  std::move(options.confirmGradient));
  // The field starts empty, and `textChanged` fires only on a change, so the disabled state has to
  // be set by hand first.
  connect->setEnabled(false);
  // The button is the context object, so the connection ends with it and the captured pointer is
  // not used afterwards. The call must stay qualified, because the local variable `connect` hides
  // the function's name.
  QObject::connect(typed, &GlassTextField::textChanged, connect, [connect](const QString& text) {
    // Redrawn only when the answer changes.
    const bool yes = isTypedYes(text);
    if (connect->isEnabled() != yes) connect->setEnabled(yes);
  });
  auto* dialog = new GlassDialog(options.icon, options.iconColor, QStringLiteral("Подтвердите подключение"), content,
                                 {closing(QStringLiteral("Отмена"), guard, false), connect});
  dialog->setObjectName(QStringLiteral("botTypedConfirmDialog"));
  *guard = openDialog(window, dialog, false);
  const std::optional<QVariant> result = co_await GlassOverlay::result(*guard);
  co_return result && result->toBool();
}

// Completes when the dialog closes, by whichever way, so a caller can await it before it leaves
// the page or frees its busy state.
QCoro::Task<void> BotDialogs::success(QPointer<QWidget> window, Success options) {
  if (!window) co_return;
  QVBoxLayout* layout = nullptr;
  QWidget* content = column(layout);
  layout->addWidget(new GlassInfoBox(options.infoIcon, options.infoTitle, options.infoSubtitle, options.infoColor));
  // The first note gets the info icon and later ones the checklist icon: three notes give info,
  // checklist, checklist. An empty list adds nothing.
  for (int i = 0; i < options.notes.size(); ++i)
    layout->addWidget(new GlassInfoBox(i == 0 ? GlassIcon::info : GlassIcon::checklist, options.notes[i], {},
                                       FixedHues::blue()));
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  auto* dialog = new GlassDialog(GlassIcon::checkCircle, FixedHues::green(), options.title, content,
                                 {closingGradient(GlassIcon::check, QStringLiteral("Готово"), guard, true,
                                                  {FixedHues::green(), FixedHues::teal600()})});
  dialog->setObjectName(QStringLiteral("botSuccessDialog"));
  *guard = openDialog(window, dialog);
  co_await GlassOverlay::result(*guard);
}

// Shows one message and completes on close; there is no result to read, since OK and a dismissal
// mean the same.
QCoro::Task<void> BotDialogs::error(QPointer<QWidget> window, QString message) {
  if (!window) co_return;
  const GlassStyle& s = glassStyleOf(window);
  QVBoxLayout* layout = nullptr;
  QWidget* content = column(layout);
  layout->addWidget(new GlassWarningBox(GlassIcon::warning, s.destructive, message));
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  auto* dialog = new GlassDialog(GlassIcon::errorOutline, s.destructive, QStringLiteral("Ошибка"), content,
                                 {closingGradient(GlassIcon::check, QStringLiteral("OK"), guard, true)});
  dialog->setObjectName(QStringLiteral("botErrorDialog"));
  *guard = openDialog(window, dialog);
  co_await GlassOverlay::result(*guard);
}

// Gives the id of the tapped card, or no value when the sheet closes without a choice. An empty
// `rows` still opens the sheet, just without cards.
QCoro::Task<std::optional<QString>> BotDialogs::pickBot(QPointer<QWidget> window, QList<Json> rows) {
  if (!window) co_return std::nullopt;
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(16, 8, 16, 16);
  layout->setSpacing(8);
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  for (const Json& row : rows) {
    QVBoxLayout* text = nullptr;
    GlassCard* card = BotPageKit::card(content, &text);
    const QString id = MyBotsController::idOf(row);
    // A missing or null name becomes "Бот" here; asking `title` directly would give its own
    // placeholder "Без имени".
    const QString name = row.is_object() && row.contains("display_name") && !row["display_name"].is_null()
                             ? MyBotsController::title(row)
                             : QStringLiteral("Бот");
    // A missing or null user name leaves the line empty, as `usernameLine` would put an "@" in
    // front of nothing.
    const QString handle =
        row.is_object() && row.contains("username") && !row["username"].is_null() ? MyBotsController::usernameLine(row)
                                                                                   : QString();
    auto* line = new QHBoxLayout;
    line->addWidget(BotPageKit::icon(GlassIcon::robot, 28, glassStyleOf(window).scheme.primary, card));
    auto* labels = new QVBoxLayout;
    labels->addWidget(BotPageKit::text(name, 15, card, true));
    labels->addWidget(BotPageKit::text(handle, 12, card, false, true));
    line->addLayout(labels, 1);
    text->addLayout(line);
    // The card is one tap target, so assistive technology gets the name and the handle as a single
    // text.
    card->setAccessibleName(name + QLatin1Char(' ') + handle);
    // The id is captured by value, because the loop's variables are gone by the time a card is
    // tapped.
    card->setOnTap([guard, id] {
      if (*guard) (*guard)->close(id);
    });
    layout->addWidget(card);
  }
  // Takes up the spare height, so a few cards stay together at the top instead of spreading over
  // the sheet.
  layout->addStretch();
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54));
  GlassBottomSheet::Options options;
  options.icon = GlassIcon::robot;
  options.title = QStringLiteral("Выберите бота");
  options.initialSize = 0.5;
  auto* sheet = new GlassBottomSheet(options, content);
  sheet->setObjectName(QStringLiteral("botPickSheet"));
  overlay->setCard(sheet, [sheet](const QSize& size, QWidget*) { return sheet->placement(size); });
  overlay->setCardShadows(22, GlassBottomSheet::frameShadows(glassStyleOf(window)));
  QPointer<GlassOverlay> weak(overlay);
  // The sheet's place depends on both its own size and the overlay's, so it is computed again when
  // the sheet reports a change. The overlay is the context object, which ends the connection when
  // it is deleted.
  QObject::connect(sheet, &GlassBottomSheet::sizeChanged, overlay, [weak, sheet] {
    if (weak) sheet->setGeometry(sheet->placement(weak->size()));
  });
  overlay->open();
  *guard = overlay;
  last() = overlay;
  const std::optional<QVariant> result = co_await GlassOverlay::result(*guard);
  // A close without an argument may deliver an invalid `QVariant`, so both that and a missing
  // result have to count as no choice.
  if (!result || !result->isValid()) co_return std::nullopt;
  const QString picked = result->toString();
  co_return picked;
}

// `text` is what the sheet shows and `copied` is what goes to the clipboard; they are separate so
// the two may differ.
QCoro::Task<void> BotDialogs::fullText(QPointer<QWidget> window, QString label, QString time, QString text,
                                       QString copied) {
  if (!window) co_return;
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(16, 8, 16, 16);
  layout->setSpacing(12);
  auto* head = new QHBoxLayout;
  head->addWidget(BotPageKit::text(label, 14, content, true), 1);
  head->addWidget(BotPageKit::text(time, 12, content, false, true));
  layout->addLayout(head);
  QLabel* body = BotPageKit::text(text, 14, content);
  body->setObjectName(QStringLiteral("botFullText"));
  // A label is not selectable by default; these flags let the reader mark a part of the text with
  // mouse or keyboard instead of copying all of it.
  body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  body->setMaximumHeight(360);
  layout->addWidget(body);
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  auto* buttons = new QHBoxLayout;
  // Unlike the token dialog, copying leaves the sheet open. The message is shown only while the
  // overlay still exists.
  auto* copy = AppButton::secondary([copied, guard] {
    BotPageKit::copy(copied);
    if (*guard) AppNotificationService::success(QStringLiteral("Текст скопирован"));
  }, QStringLiteral("Скопировать"), GlassIcon::contentCopy);
  BotPageKit::keyboard(copy);
  auto* close = AppButton::secondary([guard] {
    if (*guard) (*guard)->close();
  }, QStringLiteral("Закрыть"), GlassIcon::close);
  BotPageKit::keyboard(close);
  buttons->addWidget(copy, 1);
  buttons->addWidget(close, 1);
  layout->addLayout(buttons);
  layout->addStretch();
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54));
  GlassBottomSheet::Options options;
  options.icon = GlassIcon::chatBubble;
  options.title = label;
  options.initialSize = 0.55;
  auto* sheet = new GlassBottomSheet(options, content);
  sheet->setObjectName(QStringLiteral("botFullTextSheet"));
  overlay->setCard(sheet, [sheet](const QSize& size, QWidget*) { return sheet->placement(size); });
  overlay->setCardShadows(22, GlassBottomSheet::frameShadows(glassStyleOf(window)));
  overlay->open();
  *guard = overlay;
  last() = overlay;
  // The guard has been filled by now, so the close button works; the wait ends on any close and
  // its result is ignored.
  co_await GlassOverlay::result(*guard);
}

}  // namespace tamrix
