/*
 * Shows whether the user has end-to-end keys and offers the actions on them, along with the list
 * of contacts' keys. The controller does the work; this screen draws its state and answers its
 * questions through a set of callbacks built once in the constructor. A tap goes to the
 * controller, which can call back to open a dialog and wait for the choice, and its change signal
 * rebuilds the whole list. The callbacks hold a guarded pointer to the screen, since a wait may
 * outlast it. The controller must go before the members it points into, which the destructor sees
 * to.
 */
#include "screens/settings/e2e_encryption_settings_screen.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "services/crypto/encryption_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/surfaces/confirm_dialog.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/qr/qr_code_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// Each hue stands for a kind of action, on the cards and in the dialogs they lead to: orange for
// renewing keys, red for deleting keys, deep orange for deleting messages. Green and orange also
// tell the two key states apart.
const QColor kE2eEncryptionGreen = FixedHues::green();
const QColor kE2eEncryptionOrange = FixedHues::orange();
const QColor kBlue = FixedHues::blue();
const QColor kPurple = FixedHues::purple();
const QColor kRed = FixedHues::red();
const QColor kDeepOrange = FixedHues::deepOrange();

// A square tile with a glyph on the colour of its kind of action.
QLabel* glyphTile(const QString& glyph, const QColor& colour, int side, QWidget* parent) {
  auto* tile = new QLabel(glyph, parent);
  tile->setAlignment(Qt::AlignCenter);
  tile->setFixedSize(side, side);
  QFont font = tile->font();
  // Glyph and corners scale with the tile by integer division: a side of 48 gives a 24 px glyph
  // and a radius of 12, a side of 40 gives 20 and 10.
  font.setPixelSize(side / 2);
  tile->setFont(font);
  // The two-string arg() fills %1 and %2 in one pass; the number needs a call of its own and takes
  // the lowest marker left, %3. The fill is the same hue at 16 % opacity, hence HexArgb.
  tile->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: %3px;")
                          .arg(colour.name(), withAlpha(colour, 0.16).name(QColor::HexArgb))
                          .arg(side / 4));
  return tile;
}

// Colour comes before bold, so a bold line in the default colour has to be written with
// std::nullopt in between. Text alone is enough for a plain line.
struct Line {
  QString text;
  std::optional<QColor> colour{};
  bool bold = false;
};

// A column of lines, each in its own colour (the theme's text colour when none).
QWidget* lines(const std::vector<Line>& items, QWidget* parent, const GlassStyle& style) {
  // The parent may be null; the widget then belongs to whoever it is handed to, here the dialog
  // that takes it as content.
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  for (const Line& line : items) {
    auto* label = new QLabel(line.text, box);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(14);
    if (line.bold) font.setWeight(QFont::DemiBold);
    label->setFont(font);
    // The colour is resolved now and written as text, so `style` is not needed after the call.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(line.colour.value_or(style.scheme.onSurface).name()));
    column->addWidget(label);
  }
  return box;
}

// One button of a choice dialog. `result` is what the dialog closes with: a bool for yes-or-no
// questions, an int for the reminder's three choices. `icon` and `colour` are used for a primary
// button only; the others are drawn as plain outline buttons.
struct Action {
  QString label;
  QVariant result;
  bool primary = false;
  GlassIcon icon = GlassIcon::none;
  std::optional<QColor> colour{};
};

// A glass dialog whose buttons close it with their result; dismissing gives none.
GlassOverlay* openChoiceDialog(QWidget* window, GlassIcon icon, const QColor& iconColour, const QString& title,
                         QWidget* content, const std::vector<Action>& actions, const QString& name) {
  const GlassStyle& style = glassStyleOf(window);
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54f));
  // The button handlers reach the overlay through this guarded pointer, so a click that arrives
  // after the overlay is gone does nothing.
  QPointer<GlassOverlay> guard(overlay);
  std::vector<QWidget*> buttons;
  for (const Action& action : actions) {
    // Copied out of the action, because the vector is usually a temporary of the caller and is
    // long gone when the button is pressed.
    const QVariant result = action.result;
    auto close = [guard, result] {
      if (guard) guard->close(result);
    };
    if (action.primary) {
      auto* button = new GlassGradientButton(action.icon, action.label, close);
      const QColor colour = action.colour.value_or(style.scheme.primary);
      // The gradient runs from the colour to a darker shade of it: darker(125) divides the
      // brightness by 1.25, so a value of 200 becomes 160.
      button->setGradientColors({colour, colour.darker(125)});
      buttons.push_back(button);
    } else {
      buttons.push_back(new GlassOutlineButton(action.label, close));
    }
  }
  auto* dialog = new GlassDialog(icon, iconColour, title, content, buttons);
  dialog->setObjectName(name);
  // The overlay gets the card together with the function that places it for a given window size,
  // and is opened only once card and shadows are set.
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) { return GlassDialog::placement(w, card); });
  overlay->setCardShadows(24, GlassDialog::frameShadows(style));
  overlay->open();
  // Returned while still open. The caller waits for the result itself, normally through _ask().
  return overlay;
}

// The key stores come from the service graph; a missing one is a wiring fault, named at
// construction.
template <typename T>
T& required(T* service, const char* name) {
  // The name goes into the message, so a missing contact store reads "E2EEncryptionSettingsScreen:
  // не передан contactKeys".
  if (!service)
    throw AppException(QStringLiteral("E2EEncryptionSettingsScreen: не передан %1").arg(QLatin1String(name)));
  return *service;
}

}  // namespace

// `_server` and `_openQrScanner` are set in the initialiser list because the body relies on them:
// the controller is given a bare pointer to the server, and _ui() looks at whether there is a
// scanner.
E2EEncryptionSettingsScreen::E2EEncryptionSettingsScreen(Services services, Options options, QWidget* parent)
    : QWidget(parent),
      _options(std::move(options)),
      _server(services.server),
      _openQrScanner(std::move(services.openQrScanner)) {
  setObjectName(QStringLiteral("E2EEncryptionSettingsScreen"));
  // Checked before anything else is built: if a key store is missing, the exception leaves the
  // constructor while there is no controller and no frame yet. The fields are filled by position,
  // and a clock left out is replaced by the system one.
  E2eSettingsController::Deps deps{required(services.encryption, "encryption"),
                                   required(services.contactKeys, "contactKeys"),
                                   services.keys,
                                   _server.get(),
                                   services.deviceIds,
                                   *services.preferences,
                                   services.clock ? *services.clock : Clock::system(),
                                   std::move(services.slotId),
                                   std::move(services.user),
                                   std::move(services.generatePair)};
  // _ui() runs before `_controller` has its value, so the callbacks must not take a copy of it;
  // they read the member through the screen at the time they are called.
  _controller = new E2eSettingsController(std::move(deps), _ui(), this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _frame = new SettingsPageFrame({_options.embedded, QStringLiteral("E2E Шифрование"), {}, _options.onBack}, this);
  layout->addWidget(_frame);
  _loading = _frame->addLoadingIndicator(QStringLiteral("e2eLoading"));
  connect(_controller, &E2eSettingsController::changed, this, &E2EEncryptionSettingsScreen::_rebuild);
  // Draws the state before opening, so the indicator is right at once. open() comes after the
  // connection, so a change it signals immediately still reaches _rebuild.
  _rebuild();
  _controller->open();
}

// Left to Qt, the controller would be deleted as a child, in the base class destructor, after this
// class's members are gone. It holds a bare pointer to what `_server` keeps alive, so it has to be
// deleted here, while that member still exists.
E2EEncryptionSettingsScreen::~E2EEncryptionSettingsScreen() {
  // The controller first, so nothing it waits for acts on a closed screen; its dialogs go too,
  // their waits ending with no answer.
  delete _controller;
  // The guarded pointers to the screen are not cleared yet at this point. A scanner that reports
  // back now finds a null controller and skips the reload.
  _controller = nullptr;
  if (_dialog) _dialog->close();
  if (_progress) _progress->close();
}

// Null when no dialog has been opened or the last one has been destroyed. The progress card is not
// counted; it is kept in `_progress`.
GlassOverlay* E2EEncryptionSettingsScreen::openDialog() const { return _dialog.data(); }

// Waits for a yes-or-no dialog. The overlay is remembered first, so that openDialog() can return
// it and the destructor can close it. Since there is one slot, a later dialog takes the place of
// an earlier one here.
QCoro::Task<bool> E2EEncryptionSettingsScreen::_ask(GlassOverlay* overlay) {
  _dialog = overlay;
  QPointer<GlassOverlay> watched(overlay);
  auto answering = GlassOverlay::result(watched);
  const std::optional<QVariant> result = co_await answering;
  // Three endings come down to two: confirming carries true, cancelling carries false, and
  // dismissing or closing gives no result at all, which counts as false. So nothing is deleted or
  // renewed without an explicit yes.
  co_return result && result->toBool();
}

// Builds the callbacks through which the controller talks to the user. Each checks the guarded
// pointer before it touches the screen. The ones that wait use nothing but the answer once the
// wait is over, because the screen may have been destroyed in the meantime; keep it that way when
// adding code after a co_await.
E2eSettingsController::Ui E2EEncryptionSettingsScreen::_ui() {
  E2eSettingsController::Ui ui;
  QPointer<E2EEncryptionSettingsScreen> self(this);
  // Without a scanner the callback stays empty, which the controller can tell apart from one that
  // does nothing.
  if (_openQrScanner) {
    // A key the scan added shows in the list once the scan is done with.
    ui.openQrScanner = [self] {
      if (!self) return;
      // The second argument is called when the scan is done, which may be after the screen has
      // closed, so it checks the screen again, and the controller as well.
      self->_openQrScanner(self->window(), [self] {
        if (self && self->_controller) self->_controller->reload();
      });
    };
  }
  ui.confirmRegeneration = [self]() -> QCoro::Task<bool> {
    if (!self) co_return false;
    const GlassStyle& style = glassStyleOf(self);
    QWidget* content = lines(
        {{QStringLiteral("Это действие:"), std::nullopt, true},
         {QStringLiteral("✅ Удалит ВАШИ старые ключи")},
         {QStringLiteral("✅ Создаст НОВЫЕ ваши ключи")},
         {QStringLiteral("✅ Загрузит их на сервер")},
         {QStringLiteral("✅ Ключи контактов СОХРАНЯТСЯ")},
         {QStringLiteral("⚠️ Покажите НОВЫЙ QR всем контактам"), kE2eEncryptionOrange}},
        nullptr, style);
    // Each action lists label, result, primary, icon and colour. Cancel gives just the first two
    // and so becomes an outline button closing with false; the other closes with true.
    GlassOverlay* overlay = openChoiceDialog(
        self->window(), GlassIcon::refresh, kE2eEncryptionOrange, QStringLiteral("Сгенерировать новые ключи?"), content,
        {{QStringLiteral("Отмена"), false},
         {QStringLiteral("Сгенерировать"), true, true, GlassIcon::refresh, kE2eEncryptionOrange}},
        QStringLiteral("regenerate_dialog"));
    // The answer is put in a local first and returned in a separate statement, as in the other
    // questions here.
    const bool yes = co_await self->_ask(overlay);
    co_return yes;
  };
  ui.confirmKeyDeletion = [self]() -> QCoro::Task<bool> {
    if (!self) co_return false;
    const GlassStyle& style = glassStyleOf(self);
    QWidget* content = lines({{QStringLiteral("⚠️ Это действие нельзя отменить!"), kRed, true},
                              {QStringLiteral("❌ Старые зашифрованные сообщения станут недоступны")},
                              {QStringLiteral("✅ Вы сможете создать новые ключи")}},
                             nullptr, style);
    GlassOverlay* overlay = openChoiceDialog(self->window(), GlassIcon::warning, kRed, QStringLiteral("Удалить ключи?"),
                                       content,
                                       {{QStringLiteral("Отмена"), false},
                                        {QStringLiteral("Удалить"), true, true, GlassIcon::deleteBin, kRed}},
                                       QStringLiteral("delete_keys_dialog"));
    const bool yes = co_await self->_ask(overlay);
    co_return yes;
  };
  // The label is taken by value: a coroutine's reference parameter could dangle once it is
  // suspended, while a copy lives in its frame.
  ui.confirmContactDeletion = [self](QString label) -> QCoro::Task<bool> {
    if (!self) co_return false;
    ConfirmDialog::Options options;
    options.title = QStringLiteral("Удалить ключ ") + label + QStringLiteral("?");
    options.message = QStringLiteral("Сообщения с этим пользователем больше не будут шифроваться");
    // The shared confirmation dialog is used here in place of openChoiceDialog; its overlay goes
    // through _ask() just the same, which reads the result as a bool.
    GlassOverlay* overlay = ConfirmDialog::open(self->window(), options);
    const bool yes = co_await self->_ask(overlay);
    co_return yes;
  };
  ui.confirmDeleteAllMessages = [self]() -> QCoro::Task<bool> {
    if (!self) co_return false;
    const GlassStyle& style = glassStyleOf(self);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(lines({{QStringLiteral("⚠️ Это действие нельзя отменить!"), kDeepOrange, true}}, content, style));
    // A second block of lines, framed to set the list of what is lost apart from the warning
    // above. Its last line, in green, tells what stays: the encryption keys.
    auto* box = lines({{QStringLiteral("Будет удалено:"), std::nullopt, true},
                       {QStringLiteral("❌ Все сообщения во всех чатах")},
                       {QStringLiteral("❌ История переписок")},
                       {QStringLiteral("✅ Ключи шифрования останутся"), kE2eEncryptionGreen}},
                      content, style);
    box->setObjectName(QStringLiteral("deletedList"));
    // The style is bound to the object name on purpose. Without that selector the labels inside
    // would inherit it, each with a border and a fill of its own.
    box->setStyleSheet(QStringLiteral("#deletedList { background: %1; border: 1px solid %2; border-radius: 10px; }")
                           .arg(withAlpha(kDeepOrange, 0.10).name(QColor::HexArgb),
                                withAlpha(kDeepOrange, 0.30).name(QColor::HexArgb)));
    // lines() sets its margins to zero; the frame needs room between the border and the text.
    box->layout()->setContentsMargins(12, 10, 12, 10);
    column->addWidget(box);
    GlassOverlay* overlay =
        openChoiceDialog(self->window(), GlassIcon::warning, kDeepOrange, QStringLiteral("Удалить все переписки?"), content,
                   {{QStringLiteral("Отмена"), false},
                    {QStringLiteral("Удалить всё"), true, true, GlassIcon::deleteBin, kDeepOrange}},
                   QStringLiteral("delete_all_dialog"));
    const bool yes = co_await self->_ask(overlay);
    co_return yes;
  };
  ui.showDeletionProgress = [self] {
    if (!self) return;
    // Not dismissible: the request is the whole operation and ends by itself.
    auto* overlay = new GlassOverlay(self->window(), withAlpha(Qt::black, 0.54f), false);
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("deletion_progress"));
    auto* row = new QHBoxLayout(card);
    auto* spinner = new QProgressBar(card);
    // A range of 0 to 0 makes a progress bar show endless activity, as there is no percentage to
    // report.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(48);
    row->addWidget(spinner);
    row->addWidget(SettingsPageFrame::text(QStringLiteral("Удаление сообщений..."), 14, card));
    card->setStyleSheet(QStringLiteral("#deletion_progress { background: %1; border-radius: 16px; }")
                            .arg(glassStyleOf(self).scheme.surface.name()));
    overlay->setCard(card, [](const QSize& w, QWidget* c) { return GlassDialog::placement(w, c); });
    overlay->open();
    // Kept apart from `_dialog`, so that hiding the progress does not close a question and the
    // other way round. The controller has to call hideDeletionProgress, since the user cannot
    // close this card.
    self->_progress = overlay;
  };
  // Does nothing when the screen is gone or no progress is shown, so calling it without a matching
  // show is harmless.
  ui.hideDeletionProgress = [self] {
    if (self && self->_progress) self->_progress->close();
  };
  // Two different strings: `text` is what the code encodes, `publicKey` is what the copy button
  // puts on the clipboard. Nothing is awaited here, and the call returns with the dialog open.
  ui.showOwnQr = [self](QString text, QString publicKey) {
    if (self) self->_dialog = openOwnQrDialog(self->window(), text, publicKey);
  };
  // Does not go through _ask(), which would squeeze the three choices into a bool. The choice
  // travels as an int in the button's result and is turned back at the end. Dismissing the dialog,
  // or having no screen, counts as "later".
  ui.showReminder = [self](int age) -> QCoro::Task<E2eSettingsController::ReminderChoice> {
    using Choice = E2eSettingsController::ReminderChoice;
    if (!self) co_return Choice::later;
    const GlassStyle& style = glassStyleOf(self);
    QWidget* content =
        lines({{QStringLiteral("Прошло %1 дней с момента последней генерации ключей шифрования.\n\n"
                               "Для повышения безопасности рекомендуется обновлять ключи каждые 30 дней.\n\n"
                               "Хотите сгенерировать новые ключи сейчас?")
                    .arg(age)}},
              nullptr, style);
    GlassOverlay* overlay = openChoiceDialog(
        self->window(), GlassIcon::lockClock, kE2eEncryptionOrange, QStringLiteral("Рекомендуем обновить ключи"),
        content,
        {{QStringLiteral("Напомнить через 7 дней"), int(Choice::postpone)},
         {QStringLiteral("Позже"), int(Choice::later)},
         {QStringLiteral("Обновить ключи"), int(Choice::renew), true, GlassIcon::refresh, kE2eEncryptionOrange}},
        QStringLiteral("reminder_dialog"));
    self->_dialog = overlay;
    QPointer<GlassOverlay> watched(overlay);
    auto answering = GlassOverlay::result(watched);
    const std::optional<QVariant> result = co_await answering;
    co_return result ? Choice(result->toInt()) : Choice::later;
  };
  return ui;
}

// Uses no state of a screen, just the window it is given, so the caller has to keep the returned
// overlay if it wants to close it.
GlassOverlay* E2EEncryptionSettingsScreen::openOwnQrDialog(QWidget* window, const QString& qrText,
                                                           const QString& publicKey) {
  const GlassStyle& style = glassStyleOf(window);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  // Dark on white in a white framed box, whatever the theme: scanners read that best.
  auto* frame = new QWidget(content);
  // The name limits the white fill and the border to this box, leaving the code inside with its
  // own look.
  frame->setObjectName(QStringLiteral("qrFrame"));
  frame->setStyleSheet(QStringLiteral("#qrFrame { background: white; border: 1px solid %1; border-radius: 16px; }")
                           .arg(withAlpha(style.scheme.outline, 0.4).name(QColor::HexArgb)));
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(12, 12, 12, 12);
  auto* code = new QrCodeView(280, frame);
  code->setObjectName(QStringLiteral("ownQr"));
  code->setText(qrText);
  frameLayout->addWidget(code, 0, Qt::AlignCenter);
  column->addWidget(frame, 0, Qt::AlignCenter);
  auto* hint = SettingsPageFrame::text(QStringLiteral("Отсканируйте этот QR-код другим пользователем для обмена ключами"),
                                       13, content, false, true);
  hint->setAlignment(Qt::AlignCenter);
  column->addWidget(hint);

  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54f));
  QPointer<GlassOverlay> guard(overlay);
  // Copying leaves the dialog open, so the code can still be scanned afterwards. The handler holds
  // its own copy of the key and needs neither the dialog nor the screen.
  auto* copy = new GlassGradientButton(GlassIcon::check, QStringLiteral("Скопировать ключ"), [publicKey] {
    // The key itself, not the card: it is what another program asks for.
    QGuiApplication::clipboard()->setText(publicKey);
    AppNotificationService::success(QStringLiteral("✅ Публичный ключ скопирован"));
  });
  copy->setObjectName(QStringLiteral("copyKey"));
  // Closes with no result, the same as dismissing; nothing waits for an answer from this dialog.
  auto* close = new GlassOutlineButton(QStringLiteral("✕"), [guard] {
    if (guard) guard->close();
  });
  // The button's label is a bare cross, so the tooltip and the accessible name say in words what
  // it does.
  close->setToolTip(QStringLiteral("Закрыть"));
  close->setAccessibleName(QStringLiteral("Закрыть"));
  auto* dialog = new GlassDialog(GlassIcon::appGrid, kBlue, QStringLiteral("Мой QR-код"), content, {close, copy});
  dialog->setObjectName(QStringLiteral("own_qr_dialog"));
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) {
    QRect box = GlassDialog::placement(w, card);
    return box;
  });
  overlay->setCardShadows(24, GlassDialog::frameShadows(style));
  overlay->open();
  return overlay;
}

// Builds a card that is one large button: the tap handler sits on the card itself, and the tile,
// texts and arrow are just its content. `name` is the object name by which the card is found.
QWidget* E2EEncryptionSettingsScreen::_actionCard(QWidget* parent, const QString& glyph, const QColor& colour,
                                                  const QString& title, const QString& subtitle, const QString& name,
                                                  std::function<void()> onTap) {
  QVBoxLayout* column = nullptr;
  GlassCard* card = SettingsPageFrame::card(parent, &column);
  card->setObjectName(name);
  card->setPadding(QMargins(14, 12, 14, 12));
  card->setOnTap(std::move(onTap));
  card->setCursor(Qt::PointingHandCursor);
  card->setToolTip(title);
  // Made without a parent; column->addLayout() at the end takes it over. The widgets put in it
  // have the card as their parent already.
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(glyphTile(glyph, colour, 40, card));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(SettingsPageFrame::text(title, 15, card, true));
  texts->addWidget(SettingsPageFrame::text(subtitle, 12, card, false, true));
  // The stretch gives the texts all the spare width, which pushes the arrow to the right edge.
  row->addLayout(texts, 1);
  row->addWidget(SettingsPageFrame::text(QStringLiteral("›"), 20, card, false, true));
  column->addLayout(row);
  return card;
}

// Draws the controller's state from scratch. The list on screen is replaced as a whole, so the
// cards offered always match the key state they were built from, and no card has to be switched
// between the two sets.
void E2EEncryptionSettingsScreen::_rebuild() {
  const E2eSettingsController::State& state = _controller->state();
  _loading->setVisible(state.loading);
  // The change may come from a tap on a card in this list, so it cannot be deleted on the spot;
  // deleteLater() waits for the event loop, and hiding it keeps it from showing next to its
  // successor. The pointer is reset because loading ends the method without a new list.
  if (_list) {
    _list->hide();
    _list->deleteLater();
    _list = nullptr;
  }
  if (state.loading) return;
  const GlassStyle& style = glassStyleOf(this);
  _list = new QWidget(_frame->content());
  _list->setObjectName(QStringLiteral("e2eList"));
  auto* list = new QVBoxLayout(_list);
  // Embedded, the list starts 8 px lower; stand-alone it starts flush with the top of the content.
  list->setContentsMargins(0, _options.embedded ? 8 : 0, 0, 0);
  list->setSpacing(12);
  // The tap handlers capture this pointer and not the screen. They belong to cards inside the
  // screen, and a card is deleted at the latest with the screen.
  E2eSettingsController* controller = _controller;

  // 1. Status.
  QVBoxLayout* column = nullptr;
  auto* status = SettingsPageFrame::card(_list, &column);
  status->setObjectName(QStringLiteral("e2eStatus"));
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(14);
  // `keysPresent` alone decides the lock, the colour and both texts, so the status cannot
  // contradict itself.
  statusRow->addWidget(glyphTile(state.keysPresent ? QStringLiteral("🔒") : QStringLiteral("🔓"),
                                 state.keysPresent ? kE2eEncryptionGreen : kE2eEncryptionOrange, 48, status));
  auto* statusTexts = new QVBoxLayout;
  statusTexts->addWidget(SettingsPageFrame::text(
      state.keysPresent ? QStringLiteral("Ключи настроены") : QStringLiteral("Ключи не настроены"), 17, status, true));
  statusTexts->addWidget(SettingsPageFrame::text(state.keysPresent
                                                     ? QStringLiteral("Сообщения шифруются end-to-end")
                                                     : QStringLiteral("Создайте ключи для защиты сообщений"),
                                                 13, status, false, true));
  statusRow->addLayout(statusTexts, 1);
  column->addLayout(statusRow);
  list->addWidget(status);

  // 2. Actions.
  if (state.keysPresent) {
    list->addWidget(_actionCard(_list, QStringLiteral("▦"), kBlue, QStringLiteral("Показать мой QR-код"),
                                QStringLiteral("Для обмена ключами с другими"), QStringLiteral("action_qr"),
                                [controller] { controller->showMyQrCode(); }));
    list->addWidget(_actionCard(_list, QStringLiteral("📷"), kPurple, QStringLiteral("Сканировать QR-код"),
                                QStringLiteral("Добавить ключ собеседника"), QStringLiteral("action_scan"),
                                [controller] { controller->scanQrCode(); }));
    list->addWidget(_actionCard(_list, QStringLiteral("↻"), kE2eEncryptionOrange,
                                QStringLiteral("Сгенерировать новые ключи"),
                                QStringLiteral("Удалить старые и создать новые"), QStringLiteral("action_regenerate"),
                                [controller] { controller->regenerateKeys(); }));
    list->addWidget(_actionCard(_list, QStringLiteral("🗑"), kRed, QStringLiteral("Удалить мои ключи"),
                                QStringLiteral("Без создания новых"), QStringLiteral("action_delete_keys"),
                                [controller] { controller->deleteKeys(); }));
    list->addWidget(_actionCard(_list, QStringLiteral("🧹"), kDeepOrange, QStringLiteral("Удалить все переписки"),
                                QStringLiteral("Безвозвратно удалить все сообщения"), QStringLiteral("action_delete_all"),
                                [controller] { controller->deleteAllMessages(); }));
  } else {
    list->addWidget(_actionCard(_list, QStringLiteral("🚀"), kBlue, QStringLiteral("🚀 Быстрый старт"),
                                QStringLiteral("Сгенерировать ключи и показать QR-код"), QStringLiteral("action_quick"),
                                [controller] { controller->quickStart(); }));
    list->addWidget(_actionCard(_list, QStringLiteral("🔑"), kE2eEncryptionGreen,
                                QStringLiteral("Только сгенерировать ключи"), QStringLiteral("Без показа QR-кода"),
                                QStringLiteral("action_generate"), [controller] { controller->generateKeys(); }));
  }

  // 3. The contacts' keys.
  if (state.keysPresent && !state.contactKeys.empty()) {
    list->addWidget(SettingsPageFrame::text(
        QStringLiteral("👥 Защищенные контакты (%1)").arg(state.contactKeys.size()), 15, _list, true));
    auto* contacts = SettingsPageFrame::card(_list, &column);
    contacts->setObjectName(QStringLiteral("e2eContacts"));
    for (const ContactPublicKey& record : state.contactKeys) {
      auto* row = new QWidget(contacts);
      // The row's name carries the user id, while the names inside it, such as "title" and
      // "deleteContact", repeat in each row. To find a part, look up the row first and search
      // within it.
      row->setObjectName(QStringLiteral("contact_%1").arg(record.userId));
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 4, 0, 4);
      line->setSpacing(12);
      auto* avatar = new QLabel(E2eSettingsController::avatarLetter(record), row);
      avatar->setObjectName(QStringLiteral("letter"));
      avatar->setAlignment(Qt::AlignCenter);
      // 40 px square with a corner radius of 20, half the side, which makes a circle.
      avatar->setFixedSize(40, 40);
      avatar->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 20px; font-weight: bold;")
                                .arg(style.scheme.primary.name()));
      line->addWidget(avatar);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      auto* title = SettingsPageFrame::text(E2eSettingsController::contactTitle(record), 14, row, true);
      title->setObjectName(QStringLiteral("title"));
      texts->addWidget(title);
      texts->addWidget(SettingsPageFrame::text(E2eSettingsController::contactSubtitle(record), 12, row, false, true));
      line->addLayout(texts, 1);
      auto* remove = new QPushButton(QStringLiteral("🗑"), row);
      remove->setObjectName(QStringLiteral("deleteContact"));
      remove->setToolTip(QStringLiteral("Удалить"));
      remove->setAccessibleName(QStringLiteral("Удалить"));
      remove->setCursor(Qt::PointingHandCursor);
      remove->setFlat(true);
      remove->setStyleSheet(QStringLiteral("color: %1; font-size: 18px; border: none;").arg(kRed.name()));
      SettingsPageFrame::keyboard(remove);
      // The record is copied into the handler: the loop variable refers into the controller's
      // state, which may have changed by the time of the click. The button thus deletes the
      // contact its row shows.
      connect(remove, &QPushButton::clicked, this, [controller, record] { controller->deleteContact(record); });
      line->addWidget(remove);
      column->addWidget(row);
    }
    list->addWidget(contacts);
  }

  // 4. About.
  auto* about = SettingsPageFrame::card(_list, &column);
  about->setObjectName(QStringLiteral("e2eAbout"));
  column->addWidget(SettingsPageFrame::text(QStringLiteral("ℹ️ О шифровании"), 15, about, true));
  column->addWidget(SettingsPageFrame::text(
      QStringLiteral("RSA-2048 + AES-256-GCM\nКлючи хранятся только на вашем устройстве\nСовместимо с React Web "
                     "версией\nСообщения без ключей отправляются без шифрования"),
      13, about, false, true));
  list->addWidget(about);
  // Takes the spare height at the bottom, so a short list does not stretch its cards.
  list->addStretch();
  // Added when complete. A previous list still waiting for deletion may share this column for a
  // moment, but being hidden it takes no room.
  _frame->column()->addWidget(_list);
}

}  // namespace tamrix
