/*
 * Shows the backup flow as glass dialogs, one at a time, and passes the user's answers back to the
 * controller. The controller owns the state: a change it reports leads to a sync, which replaces
 * the dialog when the epoch has moved and otherwise only refreshes the busy look. Building picks
 * texts by wording, lets a content method create the fields, and hands content and buttons to the
 * step that puts them on the window. Button actions read the field members at click time. A dialog
 * closed by the user comes back as a dismiss that counts only while its epoch is current.
 */
#include "screens/settings/backup_dialogs.h"

#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/settings/widgets/settings_tile.h"
#include "strings/tr.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/states/glass_info_box.h"
#include "widgets/glass/states/glass_warning_box.h"
#include "widgets/glass/surfaces/adaptive_action_surface.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tamrix {

namespace {

using Dialog = BackupFlowController::Dialog;

// The keys are plain ASCII, so Latin-1 decoding is enough here; the Cyrillic texts below go
// through fromUtf8 or QStringLiteral instead.
QString t(const char* key) { return tamrix::tr(QString::fromLatin1(key)); }

// Returns a function of the style and not a colour, so nothing is fixed at the moment the text is
// created.
GlassText::ColorFn onSurface() {
  return [](const GlassStyle& s) { return s.scheme.onSurface; };
}
GlassText::ColorFn muted() {
  return [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.6); };
}

GlassText* text(const QString& line, const char* name = nullptr, double size = 14) {
  auto* out = new GlassText(line, size, 400, onSurface());
  if (name) out->setObjectName(QString::fromLatin1(name));
  return out;
}

// Adding a widget to the layout makes the box its parent, so the returned box owns all the
// children and deleting it frees them too. The layout is always a QVBoxLayout, which the empty
// backup list relies on for its cast.
QWidget* column(std::vector<QWidget*> children, int spacing = 12) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* child : children) layout->addWidget(child);
  return box;
}

}  // namespace

// The screen is the parent, so this object goes away with it. The sync at the end picks up the
// state the controller already holds, since the signal only tells of later changes.
BackupDialogs::BackupDialogs(BackupFlowController* controller, QWidget* screen)
    : QObject(screen), _controller(controller), _screen(screen) {
  connect(_controller, &BackupFlowController::changed, this, &BackupDialogs::_sync);
  _sync();
}

GlassOverlay* BackupDialogs::overlay() const { return _overlay.data(); }

// The overlay is given the window as its host, not this object, so it has to be closed here. The
// disconnect comes first: the epoch may still be the current one, and a closed signal would then
// dismiss a flow the user never cancelled.
BackupDialogs::~BackupDialogs() {
  if (_overlay) {
    _overlay->disconnect(this);
    _overlay->close();
  }
}

// Installed only on overlays that are not dismissible. Escape is passed to the controller as a
// dismiss, or dropped while it is busy. Both ways return true, so the overlay itself never sees
// the key and stays up until a sync closes it.
bool BackupDialogs::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _overlay.data() && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    if (!_controller->busy()) _controller->dismiss();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// The epoch tells one dialog from the next. While it stays the same the widgets are kept, so typed
// text and focus survive a change such as busy turning on. When it differs, the old overlay is
// closed and a new one is built, even if the dialog kind is the same.
void BackupDialogs::_sync() {
  if (_controller->epoch() != _shownEpoch) {
    // Must be stored before building, because the closed handler made in _show copies this value
    // to recognise its own dialog.
    _shownEpoch = _controller->epoch();
    if (_overlay) {
      _overlay->disconnect(this);
      _overlay->close();
    }
    // Drops what belonged to the old dialog, so the busy update can't reach its fields or buttons.
    // The named field members are not reset here; each content method sets the ones its dialog
    // uses.
    _overlay = nullptr;
    _fields.clear();
    _main = nullptr;
    _cancel = nullptr;
    if (_controller->dialog() != Dialog::none) _build();
  }
  // Runs for a new dialog as well, so one that is built while the controller is busy starts out
  // disabled.
  _applyBusy();
}

// Brings the fields, the cancel button and the main button in line with the controller's busy
// flag. An empty busy label keeps the normal text: with settings wording the create button changes
// from t("create") to t("creating"), while the sign-in button stays "Войти" and only gets its
// loading state. The geometry update lets the layout follow the changed text width.
void BackupDialogs::_applyBusy() {
  const bool busy = _controller->busy();
  for (const QPointer<GlassTextField>& field : _fields) {
    if (field) field->setEnabled(!busy);
  }
  if (_cancel) _cancel->setEnabled(!busy);
  if (_main) {
    _main->setLoading(busy);
    _main->setText(busy && !_busyLabel.isEmpty() ? _busyLabel : _mainLabel);
    _main->updateGeometry();
  }
  // The create dialog's field messages (settings wording).
  if (_controller->dialog() == Dialog::create && _controller->wording() == BackupFlowController::Wording::settings) {
    // The validators in this wording ignore the typed text and return the controller's stored
    // errors. Validating again on each sync is therefore what makes a message appear after a
    // refused submit, or go away once the controller has cleared it.
    if (_password) _password->validate();
    if (_confirm) _confirm->validate();
  }
}

// Creates a field and registers it in _fields, which is what gets it disabled while busy; a field
// made another way would stay editable during a submit. It has no parent until the caller puts it
// in a layout. A maxLength of 0 leaves the option at its default.
GlassTextField* BackupDialogs::_field(const QString& label, const QString& hint, bool obscure, GlassIcon icon,
                                      int maxLength, std::function<std::optional<QString>(const QString&)> validator) {
  GlassTextField::Options options;
  options.label = label;
  options.hint = hint;
  options.obscure = obscure;
  options.prefixIcon = icon;
  if (maxLength > 0) options.maxLength = maxLength;
  options.validator = std::move(validator);
  auto* field = new GlassTextField(options);
  field->setAccessibleName(label);
  _fields.emplace_back(field);
  return field;
}

// Makes one button that shows or hides the text of all the given fields together. The flag starts
// as false, so the fields must be created obscured, as the callers do. It lives in a shared
// pointer because the click lambda isn't mutable and needs state that lasts between clicks: the
// first click sets it to true and shows the text, the second hides it again.
QWidget* BackupDialogs::_eyeButton(std::vector<GlassTextField*> fields) {
  auto shown = std::make_shared<bool>(false);
  // The wizard names both states; the settings dialogs say "Показать".
  const bool wizard = _controller->wording() == BackupFlowController::Wording::onboarding;
  auto* eye = new HeaderIconAction(GlassIcon::visibility,
                                   wizard ? QStringLiteral("Показать пароль") : QStringLiteral("Показать"), {}, 20);
  eye->setObjectName(QStringLiteral("backup_eye"));
  std::vector<QPointer<GlassTextField>> guarded(fields.begin(), fields.end());
  QPointer<HeaderIconAction> self(eye);
  // One flag for both fields: an open eye while hidden, a crossed one while shown.
  connect(eye, &QAbstractButton::clicked, eye, [guarded, shown, self, wizard] {
    *shown = !*shown;
    for (const QPointer<GlassTextField>& f : guarded) {
      // A field that is already gone, or whose editor is not a QLineEdit, is skipped.
      if (auto* line = f ? qobject_cast<QLineEdit*>(f->editor()) : nullptr)
        line->setEchoMode(*shown ? QLineEdit::Normal : QLineEdit::Password);
    }
    if (!self) return;
    self->setIcon(*shown ? GlassIcon::visibilityOff : GlassIcon::visibility);
    if (wizard) {
      const QString tip = *shown ? QStringLiteral("Скрыть пароль") : QStringLiteral("Показать пароль");
      self->setToolTip(tip);
      self->setAccessibleName(tip);
    }
  });
  return eye;
}

// Takes over the content and the action buttons: they go into the dialog, or are deleted here when
// there is no window to show it on. Callers must not free them in either case.
void BackupDialogs::_show(GlassIcon icon, std::optional<QColor> color, const QString& title, QWidget* content,
                          bool dismissible, std::vector<QWidget*> actions) {
  // window() falls back to the widget itself when it has no parent window, so the host is null
  // only when the screen is gone.
  QWidget* host = _screen ? _screen->window() : nullptr;
  if (!host) {
    content->deleteLater();
    for (QWidget* a : actions) a->deleteLater();
    return;
  }
  auto* dialog = new GlassDialog(icon, color, title, content, std::move(actions));
  dialog->setObjectName(QStringLiteral("backup_dialog"));
  auto* overlay = new GlassOverlay(host, withAlpha(Qt::black, 0.54), dismissible);
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) { return GlassDialog::placement(w, card); });
  overlay->setCardShadows(24, GlassDialog::frameShadows(glassStyleOf(host)));
  _overlay = overlay;
  // A dismissible overlay reports its own closing through the closed signal below. For the others,
  // Escape has to be caught by the event filter, which can hold it back while the controller is
  // busy.
  if (!dismissible) overlay->installEventFilter(this);
  // Copied by value so the handler knows which dialog it belongs to. If this one was opened at
  // epoch 4 and the controller is at 5 when the signal arrives, the numbers differ and the newer
  // dialog isn't dismissed by mistake.
  const int epoch = _shownEpoch;
  QPointer<BackupFlowController> controller(_controller);
  // A tap outside or Escape counts as "close" / "later".
  connect(overlay, &GlassOverlay::closed, this, [controller, epoch] {
    if (controller && controller->epoch() == epoch) controller->dismiss();
  });
  // Opened last, once the card, the key filter and the closed handler are in place.
  overlay->open();
}

// Builds the dialog the controller asks for. The cases whose content has input fields pass false
// for dismissible, so a tap outside can't throw away what was typed; the others may be closed that
// way.
void BackupDialogs::_build() {
  const bool settings = _controller->wording() == BackupFlowController::Wording::settings;
  // Settings wording takes the translated string, the other two wordings the fixed text. For the
  // create button that means t("create") in settings and "Создать" in both others. Cases that need
  // a third variant test for the onboarding wording separately.
  const auto pick = [settings](const QString& a, const char* b) { return settings ? a : QString::fromUtf8(b); };
  // The callbacks hold a guarded pointer, so a click after the controller is gone does nothing.
  QPointer<BackupFlowController> c(_controller);
  // Recording the button in _cancel is what gets it disabled while busy. The close and later
  // buttons made directly in some cases are not recorded, so they stay enabled.
  const auto cancelButton = [this, c](const QString& label) {
    auto* cancel = new GlassOutlineButton(label, [c] {
      if (c) c->dismiss();
    });
    cancel->setObjectName(QStringLiteral("backup_cancel"));
    _cancel = cancel;
    return cancel;
  };
  // Records the button together with both of its labels, because the busy update switches between
  // them later. An empty busy label means the text doesn't change.
  const auto mainButton = [this](GlassIcon icon, const QString& label, const QString& busyLabel,
                                 std::function<void()> action) {
    auto* main = new GlassGradientButton(icon, label, std::move(action));
    main->setObjectName(QStringLiteral("backup_main"));
    _main = main;
    _mainLabel = label;
    _busyLabel = busyLabel;
    return main;
  };
  // The labels belong to a single dialog, and some cases have no main button to replace them.
  _mainLabel.clear();
  _busyLabel.clear();
  switch (_controller->dialog()) {
    case Dialog::none:
      return;
    case Dialog::choice: {
      struct Tile {
        const char* name;
        GlassIcon icon;
        QColor color;
        const char* title;
        const char* subtitle;
        void (BackupFlowController::*choose)();
      };
      const Tile tiles[] = {
          {"choice_qr", GlassIcon::appGrid, FixedHues::blue(), "Подключить по QR",
           "Показать QR на новом устройстве и отсканировать с основного", &BackupFlowController::chooseQrLink},
          {"choice_file", GlassIcon::refresh, FixedHues::green(), "Восстановить из резервной копии",
           "Импорт ключей и данных из файла .tmxb", &BackupFlowController::chooseFileRestore},
          {"choice_cloud", GlassIcon::cloudDone, FixedHues::purple(), "Восстановить из облака",
           "slot_id + cloud password -> выбрать backup -> восстановить", &BackupFlowController::chooseCloudRestore},
      };
      std::vector<QWidget*> children{text(t("existing_account_choose_method"), "choice_prompt")};
      for (const Tile& tile : tiles) {
        SettingsTile::Look look{QString::fromUtf8(tile.title),
                                QString::fromUtf8(tile.subtitle),
                                tile.icon,
                                withAlpha(tile.color, 0.85),
                                tile.color,
                                SettingsTile::Trailing::chevron};
        auto* row = new SettingsTile(look);
        row->setObjectName(QString::fromLatin1(tile.name));
        // The table lives only until this case returns, while the click comes later, so the lambda
        // copies the member pointer instead of referring to the tile.
        const auto choose = tile.choose;
        connect(row, &QAbstractButton::clicked, row, [c, choose] {
          if (c) (c.data()->*choose)();
        });
        children.push_back(row);
      }
      auto* cancel = new GlassOutlineButton(t("cancel"), [c] {
        if (c) c->dismiss();
      });
      cancel->setObjectName(QStringLiteral("backup_cancel"));
      _show(GlassIcon::switchAccount, glassStyleOf(_screen).accent, t("link_existing_account"), column(children, 8),
            true, {cancel});
      return;
    }
    case Dialog::create: {
      // The main button's action reads _password and _confirm when it is clicked, so it submits
      // the text as it is then, and does nothing if either field is gone.
      QWidget* content = _createContent();
      _show(GlassIcon::lock, std::nullopt, pick(t("create_backup"), "Создать резервную копию"), content, false,
            {cancelButton(pick(t("cancel"), "Отмена")), mainButton(GlassIcon::cloudDone, pick(t("create"), "Создать"),
                                                                   settings ? t("creating") : QString(), [this, c] {
                                                                     if (c && _password && _confirm)
                                                                       c->submitCreate(_password->text(),
                                                                                       _confirm->text());
                                                                   })});
      return;
    }
    case Dialog::created: {
      QWidget* content = _createdContent();
      auto* close = new GlassOutlineButton(pick(t("close"), "Закрыть"), [c] {
        if (c) c->dismiss();
      });
      close->setObjectName(QStringLiteral("backup_close"));
      _show(GlassIcon::checkCircle, FixedHues::green(), pick(t("done_ready"), "Копия создана"), content, true,
            {close, mainButton(GlassIcon::forward, pick(t("share"), "Поделиться"), QString(), [c] {
               if (c) c->shareCreated();
             })});
      return;
    }
    case Dialog::restore: {
      QWidget* content = _restoreContent();
      const bool wizard = _controller->wording() == BackupFlowController::Wording::onboarding;
      // The busy label has three forms: translated in settings, "Восстановление..." in onboarding,
      // and empty in the accounts wording, where the button keeps its normal text.
      auto* main = mainButton(GlassIcon::refresh, pick(t("restore"), "Восстановить"),
                              settings ? t("restoring")
                              : wizard ? QStringLiteral("Восстановление...")
                                       : QString(),
                              [this, c] {
                                if (c && _password) c->submitRestore(_password->text());
                              });
      if (wizard) main->setGradientColors({FixedHues::green(), FixedHues::teal600()});
      _show(GlassIcon::refresh, wizard ? FixedHues::green() : FixedHues::blue(),
            wizard ? t("restore_backup") : pick(t("restore"), "Восстановить из копии"), content, false,
            {cancelButton(wizard ? t("cancel") : pick(t("cancel"), "Отмена")), main});
      return;
    }
    case Dialog::restart: {
      auto* later = new GlassOutlineButton(pick(t("later"), "Позже"), [c] {
        if (c) c->dismiss();
      });
      later->setObjectName(QStringLiteral("backup_later"));
      _show(GlassIcon::refresh, FixedHues::blue(), pick(t("restart"), "Перезапустить сессию?"),
            text(pick(t("restart_recommended_after_restore"),
                      "Чтобы применить восстановленные ключи, перезапустите сессию сейчас.")),
            true,
            {later, mainButton(GlassIcon::switchAccount, pick(t("restart_session"), "Перезапустить"), QString(), [c] {
               if (c) c->restartSession();
             })});
      return;
    }
    case Dialog::list: {
      auto* close = new GlassOutlineButton(t("close"), [c] {
        if (c) c->dismiss();
      });
      close->setObjectName(QStringLiteral("backup_close"));
      _show(GlassIcon::fileOutline, FixedHues::grey(), t("backup_copies"), _listContent(), true, {close});
      return;
    }
    case Dialog::cloudCreate: {
      QWidget* content = _cloudCreateContent();
      _show(GlassIcon::cloudDone, std::nullopt, QStringLiteral("Сохранить backup в облако"), content, false,
            {cancelButton(pick(t("cancel"), "Отмена")),
             mainButton(GlassIcon::cloudDone, pick(t("create"), "Сохранить"), settings ? t("creating") : QString(),
                        [this, c] {
                          // These four fields are part of every cloud create dialog, so a missing
                          // one means the dialog is gone and nothing is submitted.
                          if (!c || !_password || !_confirm || !_comment) return;
                          // The values are matched by position, so their order must follow the
                          // struct. The last two stay empty unless the dialog also asked for a new
                          // cloud password.
                          BackupFlowController::CloudCreateInput input{_comment->text(), _password->text(),
                                                                       _confirm->text(), QString(), QString()};
                          if (_cloudPassword) input.cloudPassword = _cloudPassword->text();
                          if (_cloudConfirm) input.cloudPasswordRepeat = _cloudConfirm->text();
                          c->submitCloudCreate(input);
                        })});
      return;
    }
    case Dialog::cloudSignIn: {
      // In this dialog _password holds the cloud password used to sign in. In the cloudPassword
      // dialog the same member holds the password of the backup itself.
      QWidget* content = _signInContent();
      const bool wizard = _controller->wording() == BackupFlowController::Wording::onboarding;
      _show(GlassIcon::refresh, wizard ? std::optional<QColor>(FixedHues::purple()) : std::nullopt,
            QStringLiteral("Восстановить из облака"), content, false,
            {cancelButton(pick(t("cancel"), "Отмена")),
             mainButton(GlassIcon::switchAccount, QStringLiteral("Войти"), QString(), [this, c] {
               if (c && _slot && _password) c->submitSignIn(_slot->text(), _password->text());
             })});
      if (wizard && _main) _main->setGradientColors({FixedHues::purple(), FixedHues::purple600()});
      return;
    }
    case Dialog::cloudPicker: {
      const bool wizard = _controller->wording() == BackupFlowController::Wording::onboarding;
      auto* close = new GlassOutlineButton(wizard ? t("cancel") : pick(t("close"), "Закрыть"), [c] {
        if (c) c->dismiss();
      });
      close->setObjectName(QStringLiteral("backup_close"));
      _show(GlassIcon::cloudDone, wizard ? std::optional<QColor>(FixedHues::purple()) : std::nullopt,
            QStringLiteral("Cloud backups: ") + _controller->authResult().slotId, _pickerContent(), true, {close});
      return;
    }
    case Dialog::cloudPassword: {
      QWidget* content = _cloudPasswordContent();
      const bool wizard = _controller->wording() == BackupFlowController::Wording::onboarding;
      _show(GlassIcon::lock, wizard ? std::optional<QColor>(FixedHues::purple()) : std::nullopt,
            QStringLiteral("Пароль резервной копии"), content, false,
            {cancelButton(pick(t("cancel"), "Отмена")),
             mainButton(GlassIcon::refresh, pick(t("restore"), "Восстановить"), QString(), [this, c] {
               if (c && _password) c->submitCloudRestore(_password->text());
             })});
      if (wizard && _main) _main->setGradientColors({FixedHues::purple(), FixedHues::purple600()});
      return;
    }
  }
}

// Only the settings wording gives its fields validators, so messages beside the fields appear
// there alone. It also has the one eye button, which sits in the first row but switches both
// fields.
QWidget* BackupDialogs::_createContent() {
  const bool settings = _controller->wording() == BackupFlowController::Wording::settings;
  if (settings) {
    // The messages are the controller's, set by the last refused submit.
    QPointer<BackupFlowController> c(_controller);
    // The lambda leaves its text argument unused: the field shows whatever error the controller
    // holds, and none if the controller is gone.
    _password = _field(t("password"), t("password_min_8"), true, GlassIcon::lock, 0,
                       [c](const QString&) { return c ? c->passwordError() : std::nullopt; });
    _confirm = _field(t("confirm_password"), QString(), true, GlassIcon::lock, 0,
                      [c](const QString&) { return c ? c->confirmError() : std::nullopt; });
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(_password, 1);
    line->addWidget(_eyeButton({_password, _confirm}));
    return column({text(t("create_backup_password_prompt"), "backup_prompt"), row, _confirm});
  }
  _password = _field(QStringLiteral("Пароль"), QStringLiteral("Минимум 8 символов"), true, GlassIcon::lock);
  _confirm = _field(QStringLiteral("Повторите пароль"), QString(), true, GlassIcon::lock);
  return column(
      {text(QStringLiteral("Введите пароль для шифрования резервной копии (минимум 8 символов)."), "backup_prompt"),
       _password, _confirm});
}

QWidget* BackupDialogs::_createdContent() {
  const BackupResult& result = _controller->created();
  const QString name = BackupFlowController::createdFileName(result);
  const QString size = BackupFlowController::createdSizeText(result.sizeBytes);
  if (_controller->wording() == BackupFlowController::Wording::settings) {
    auto* info = new GlassInfoBox(GlassIcon::fileOutline, name, size);
    info->setObjectName(QStringLiteral("backup_file"));
    return column({text(t("backup_created_success")), info});
  }
  return column(
      {text(QStringLiteral("Резервная копия успешно создана.")), text(QStringLiteral("Файл: ") + name, "backup_file"),
       text(QStringLiteral("Размер: ") + size, "backup_size")},
      6);
}

// Shows the file's name, not its whole path, above the password. The accounts wording returns
// early with no eye button and a hint about restarting; settings and onboarding share the layout
// below, with the eye button and the warning that keys will be replaced.
QWidget* BackupDialogs::_restoreContent() {
  const QString name = BackupFlowController::fileNameOf(_controller->restorePath());
  const BackupFlowController::Wording wording = _controller->wording();
  auto* info = new GlassInfoBox(
      GlassIcon::fileOutline, name, QString(),
      wording == BackupFlowController::Wording::onboarding ? std::optional<QColor>(FixedHues::green()) : std::nullopt);
  info->setObjectName(QStringLiteral("backup_file"));
  if (wording == BackupFlowController::Wording::accounts) {
    _password = _field(QStringLiteral("Пароль"), QStringLiteral("Пароль от резервной копии"), true, GlassIcon::lock);
    return column({info, _password,
                   text(QStringLiteral("После восстановления рекомендуется перезапустить сессию."), nullptr, 13)});
  }
  const bool settings = wording == BackupFlowController::Wording::settings;
  _password = _field(settings ? t("password") : QStringLiteral("Пароль"), QString(), true, GlassIcon::lock);
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->addWidget(_password, 1);
  line->addWidget(_eyeButton({_password}));
  return column(
      {info, text(t("enter_backup_password")), row,
       new GlassWarningBox(GlassIcon::warning, FixedHues::orange(),
                           settings ? t("keys_will_be_replaced") : QStringLiteral("Текущие ключи будут заменены!"))});
}

// Shows one row per backup file with a menu button, or an icon and a line of text when there are
// none.
QWidget* BackupDialogs::_listContent() {
  const QList<BackupFileInfo>& backups = _controller->backups();
  if (backups.isEmpty()) {
    auto* icon = new HeaderIconAction(GlassIcon::cloudOff, QString(), {}, 48);
    // The icon is a button used as a picture, with an empty action, so it is taken out of the Tab
    // order. The same goes for the file icons in the rows.
    icon->setFocusPolicy(Qt::NoFocus);
    icon->setColor(FixedHues::grey());
    auto* empty = text(t("no_saved_backups"), "backup_empty");
    empty->setAlignment(Qt::AlignCenter);
    auto* box = column({icon, empty});
    static_cast<QVBoxLayout*>(box->layout())->setAlignment(icon, Qt::AlignHCenter);
    return box;
  }
  std::vector<QWidget*> rows;
  QPointer<BackupFlowController> c(_controller);
  for (const BackupFileInfo& info : backups) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("backup_row"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    auto* icon = new HeaderIconAction(GlassIcon::fileOutline, QString(), {}, 22);
    icon->setFocusPolicy(Qt::NoFocus);
    line->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new GlassText(info.name, 14, 500, onSurface());
    name->setSingleLine(true);
    // With the width hint ignored, a long file name can't widen the dialog; the name gets the
    // space left by the icon and the menu button.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(name);
    auto* subtitle = new GlassText(BackupFlowController::listSubtitle(info), 12, 400, muted());
    subtitle->setObjectName(QStringLiteral("backup_subtitle"));
    texts->addWidget(subtitle);
    line->addLayout(texts, 1);
    // The menu callbacks keep a copy of the path, as they run long after the loop. A path also
    // keeps naming the same file if the controller's list changes in the meantime.
    const QString path = info.path;
    auto* menu = new HeaderIconAction(GlassIcon::moreVert, info.name, {}, 22);
    menu->setObjectName(QStringLiteral("backup_menu"));
    QPointer<HeaderIconAction> anchor(menu);
    connect(menu, &QAbstractButton::clicked, menu, [c, anchor, path] {
      if (!c || !anchor || !anchor->window()) return;
      // A popover beside the button: its two entries take Tab, Enter and Escape like the dialog.
      AdaptiveActionSurfaceOptions options;
      options.anchor = anchor;
      options.desktopMode = AdaptiveActionSurfaceDesktopMode::popover;
      options.desktopWidth = 220;
      options.contentPadding = QMargins(8, 8, 8, 8);
      // Captures by value, because the surface calls it on its own terms after the click handler's
      // locals may be gone.
      options.builder = [c, path](std::function<void(const QVariant&)> close) -> QWidget* {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("backup_menu_items"));
        auto* items = new QVBoxLayout(box);
        items->setContentsMargins(0, 0, 0, 0);
        items->setSpacing(2);
        // Adds one menu entry. Capturing by reference is fine as the helper is used only inside
        // the builder, while the click handler below outlives it and so copies `close` and `run`.
        // Without a colour the icon gets the two blues and the title keeps its default; the red of
        // the delete entry is used for all three.
        const auto entry = [&](const char* name, GlassIcon icon, const QString& label, std::optional<QColor> color,
                               std::function<void()> run) {
          SettingsTile::Look look{label,
                                  QString(),
                                  icon,
                                  color.value_or(FixedHues::blue400()),
                                  color.value_or(FixedHues::blue600()),
                                  SettingsTile::Trailing::none};
          look.titleColor = color;
          auto* tile = new SettingsTile(look);
          tile->setObjectName(QString::fromLatin1(name));
          // Closes the popover before running the action, so the action starts with the menu
          // dismissed even if it leads the controller to another dialog.
          QObject::connect(tile, &QAbstractButton::clicked, tile, [close, run] {
            close(QVariant());
            run();
          });
          items->addWidget(tile);
        };
        entry("backup_share", GlassIcon::forward, t("share"), std::nullopt, [c, path] {
          if (c) c->shareListed(path);
        });
        entry("backup_delete", GlassIcon::deleteBin, t("delete"), FixedHues::red(), [c, path] {
          if (c) c->deleteListed(path);
        });
        return box;
      };
      openAdaptiveActionSurface(anchor->window(), options);
    });
    line->addWidget(menu);
    rows.push_back(row);
  }
  return column(std::move(rows), 10);
}

QWidget* BackupDialogs::_cloudCreateContent() {
  const bool accounts = _controller->wording() == BackupFlowController::Wording::accounts;
  std::vector<QWidget*> children;
  children.push_back(text(BackupFlowController::slotLine(_controller->accessStatus()), "backup_slot", 13));
  // The accounts wording limits the comment to 280 characters; the 0 passed otherwise sets no
  // limit.
  _comment = _field(QStringLiteral("Комментарий"), QStringLiteral("Например: before reinstall / work laptop March"),
                    false, GlassIcon::edit, accounts ? 280 : 0);
  _password = _field(QStringLiteral("Пароль backup"), QStringLiteral("Минимум 8 символов"), true, GlassIcon::lock);
  _confirm = _field(QStringLiteral("Повторите пароль backup"), QString(), true, GlassIcon::lock);
  children.insert(children.end(), {_comment.data(), _password.data(), _confirm.data()});
  // The two extra fields exist only while the cloud password still has to be set, and the submit
  // action uses their presence to decide whether to send it.
  if (_controller->needsCloudSetup()) {
    const QString note =
        QStringLiteral("Cloud password ещё не настроен. Задайте его один раз для доступа к cloud backup по slot_id.");
    if (accounts) {
      children.push_back(new GlassWarningBox(GlassIcon::warning, FixedHues::orange(), note));
    } else {
      children.push_back(text(note, "backup_setup_note", 13));
    }
    _cloudPassword =
        _field(QStringLiteral("Cloud password"), QStringLiteral("Минимум 8 символов"), true, GlassIcon::cloudDone);
    _cloudConfirm = _field(QStringLiteral("Повторите cloud password"), QString(), true, GlassIcon::cloudDone);
    children.insert(children.end(), {_cloudPassword.data(), _cloudConfirm.data()});
  } else {
    // An earlier dialog may have set these, and the submit action reads each one that isn't null,
    // so they are cleared to keep old input out.
    _cloudPassword = nullptr;
    _cloudConfirm = nullptr;
  }
  return column(std::move(children), 10);
}

QWidget* BackupDialogs::_signInContent() {
  _slot = _field(QStringLiteral("slot_id"), QString(), false, GlassIcon::person);
  // Starts with the slot the controller suggests, which the user can still change.
  _slot->setText(_controller->signInSlot());
  _password = _field(QStringLiteral("Cloud password"), QString(), true, GlassIcon::lock);
  return column({_slot, _password});
}

// One row per cloud backup, and none for an empty list, which leaves just the close button.
QWidget* BackupDialogs::_pickerContent() {
  std::vector<QWidget*> rows;
  QPointer<BackupFlowController> c(_controller);
  const QList<CloudBackupEntry>& backups = _controller->authResult().backups;
  for (int i = 0; i < backups.size(); ++i) {
    SettingsTile::Look look{BackupFlowController::cloudTitle(backups[i]),
                            BackupFlowController::cloudSubtitle(backups[i]),
                            GlassIcon::cloudDone,
                            FixedHues::cyan400(),
                            FixedHues::cyan700(),
                            SettingsTile::Trailing::chevron};
    // Backups without a comment are titled by their file names, which differ only at their ends
    // (the time they were made): one line cut in its middle keeps that end in sight.
    look.titleMaxLines = 1;
    look.titleElide = Qt::ElideMiddle;
    auto* tile = new SettingsTile(look);
    tile->setObjectName(QStringLiteral("cloud_row"));
    // The click reports the row's index, so the rows must be in the order of the controller's list
    // and that order must hold while the dialog is up.
    connect(tile, &QAbstractButton::clicked, tile, [c, i] {
      if (c) c->pickCloudBackup(i);
    });
    rows.push_back(tile);
  }
  return column(std::move(rows), 4);
}

// Asks for the password of a backup that has already been downloaded, titled in the same way as
// its row in the picker. The three wordings differ in how they present the name, and only
// onboarding adds an eye button.
QWidget* BackupDialogs::_cloudPasswordContent() {
  const QString title = BackupFlowController::cloudTitle(_controller->downloaded().entry);
  _password = _field(QStringLiteral("Пароль backup"), QString(), true, GlassIcon::lock);
  if (_controller->wording() == BackupFlowController::Wording::settings) {
    auto* name = new GlassText(title, 15, 600, onSurface());
    name->setObjectName(QStringLiteral("backup_file"));
    return column({name,
                   text(QStringLiteral("Backup уже скачан. Теперь введите пароль самого backup для расшифровки.")),
                   _password});
  }
  if (_controller->wording() == BackupFlowController::Wording::onboarding) {
    auto* info =
        new GlassInfoBox(GlassIcon::cloudDone, title, QStringLiteral("Backup уже скачан, осталось только расшифровать"),
                         FixedHues::purple());
    info->setObjectName(QStringLiteral("backup_file"));
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(_password, 1);
    line->addWidget(_eyeButton({_password}));
    return column({info, row});
  }
  auto* info =
      new GlassInfoBox(GlassIcon::cloudDone, title, QStringLiteral("Backup скачан — введите пароль для расшифровки"));
  info->setObjectName(QStringLiteral("backup_file"));
  return column({info, _password});
}

}  // namespace tamrix
