/*
 * Lets the person choose how servers are picked, which hosts take part, and a custom URL. The
 * state lives in ServerSelectController: the widgets call it, and it answers with one of two
 * signals. changed rebuilds the whole body, while editorChanged goes to _refreshEditor(), which
 * adjusts the existing URL editor in place. _rebuild() ends with that same refresh, so the
 * editor's visibility, error and button state are set in one place. What is typed goes to the
 * controller at each edit, which is how it outlives the widgets.
 */
#include "screens/settings/server_select_screen.h"

#include "config/api_config.h"
#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/settings/server_select_controller.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// The flag keeps its own width at the top, and the two texts take the rest of the row and wrap
// there.
QWidget* geoRow(const QString& flag, const QString& title, const QString& description, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* icon = SettingsPageFrame::text(flag, 22, row);
  icon->setWordWrap(false);
  layout->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->addWidget(SettingsPageFrame::text(title, 13, row, true));
  texts->addWidget(SettingsPageFrame::text(description, 12, row, false, true));
  layout->addLayout(texts, 1);
  return row;
}

// The glyphs are UTF-8 bytes, so the caller has to decode them with fromUtf8(). A value outside
// the enumerators gives an empty string.
const char* roleGlyph(ManagedServerRole role) {
  switch (role) {
    case ManagedServerRole::primary:
      return "✔";
    case ManagedServerRole::secondary:
      return "⇄";
    case ManagedServerRole::ipFallback:
      return "▤";
  }
  return "";
}

QColor roleColour(ManagedServerRole role) {
  switch (role) {
    case ManagedServerRole::primary:
      return FixedHues::green();
    case ManagedServerRole::secondary:
      return FixedHues::blue();
    case ManagedServerRole::ipFallback:
      return FixedHues::orange();
  }
  // An invalid colour, for a value outside the enumerators.
  return {};
}

}  // namespace

ServerSelectScreen::ServerSelectScreen(ServerProvider& servers, Options options, QWidget* parent)
    : QWidget(parent), _options(std::move(options)) {
  setObjectName(QStringLiteral("ServerSelectScreen"));
  // The controller is a child of the screen, so the handlers that use it through `this` do not
  // outlive it.
  _controller = new ServerSelectController(servers, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _frame = new SettingsPageFrame({_options.embedded, QStringLiteral("Выбор сервера"), {}, _options.onBack}, this);
  layout->addWidget(_frame);
  // Added once, before the first _rebuild(). Bodies are inserted at index 0, above this stretch,
  // which keeps them at the top.
  _frame->column()->addStretch();
  // The two signals are kept apart because a full rebuild replaces the URL field and with it the
  // cursor and focus; changes to the editor alone must not do that.
  connect(_controller, &ServerSelectController::changed, this, &ServerSelectScreen::_rebuild);
  connect(_controller, &ServerSelectController::editorChanged, this, &ServerSelectScreen::_refreshEditor);
  _rebuild();
}

void ServerSelectScreen::_rebuild() {
  // The editor survives a rebuild: its text is the person's typing.
  QString typed = _controller->urlText();
  // Hidden at once, since deleteLater() leaves the old body in place until the event loop runs.
  // Deletion has to wait because a rebuild can begin in a signal from one of its own buttons. The
  // editor pointers still lead into the old body until they are assigned again further down.
  if (_body) {
    _body->hide();
    _body->deleteLater();
  }
  const ServerHostSettings& hosts = ApiConfig::hosts();
  _body = new QWidget(_frame->content());
  auto* body = new QVBoxLayout(_body);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(16);

  // Each card() call points this at the new card's layout, so a card must be filled before the
  // next one is made.
  QVBoxLayout* column = nullptr;
  auto* intro = SettingsPageFrame::card(_body, &column);
  column->addWidget(SettingsPageFrame::text(
      QStringLiteral("☁ Управление сетью: автоматический выбор по метрикам, приоритетный сервер или жёсткая фиксация "
                     "одного сервера."),
      13, intro));
  body->addWidget(intro);

  auto* geo = SettingsPageFrame::card(_body, &column);
  column->addWidget(SettingsPageFrame::text(QStringLiteral("🌐 Где живут ваши данные"), 14, geo, true));
  column->addWidget(geoRow(QStringLiteral("🇷🇺"), QStringLiteral("Россия · ") + hosts.primaryHost,
                           QStringLiteral("Основная площадка. Быстрее для пользователей внутри России и СНГ."), geo));
  column->addWidget(
      geoRow(QStringLiteral("🇩🇪"), QStringLiteral("Германия · ") + hosts.secondaryHost,
             QStringLiteral("Зеркало в ЕС. Используется как fallback и для пользователей за пределами России."), geo));
  column->addWidget(SettingsPageFrame::text(
      QStringLiteral("Серверы синхронизированы — сообщения и контакты доступны через любую площадку. В Auto-режиме "
                     "приложение само выбирает быстрейшую. Поменять можно в Настройках в любой момент."),
      12, geo, false, true));
  body->addWidget(geo);

  auto* modes = SettingsPageFrame::card(_body, &column);
  column->addWidget(SettingsPageFrame::text(QStringLiteral("Режим маршрутизации"), 14, modes, true));
  auto* chips = new QWidget(modes);
  auto* chipRow = new QHBoxLayout(chips);
  chipRow->setContentsMargins(0, 0, 0, 0);
  const NetworkRoutingMode modeList[] = {NetworkRoutingMode::fullAuto, NetworkRoutingMode::prioritized,
                                         NetworkRoutingMode::locked};
  for (NetworkRoutingMode mode : modeList) {
    auto* chip = new QPushButton(routingModeLabel(mode), chips);
    chip->setCheckable(true);
    chip->setChecked(_controller->mode() == mode);
    SettingsPageFrame::keyboard(chip);
    // The mode is captured by value, as the loop variable is gone by the time of a click.
    connect(chip, &QPushButton::clicked, this, [this, mode] { _controller->chooseMode(mode); });
    chipRow->addWidget(chip);
  }
  chipRow->addStretch();
  column->addWidget(chips);
  column->addWidget(SettingsPageFrame::text(_controller->modeDescription(), 12, modes, false, true));
  body->addWidget(modes);

  auto* serversCard = SettingsPageFrame::card(_body, &column);
  column->addWidget(SettingsPageFrame::text(QStringLiteral("Серверы"), 14, serversCard, true));
  column->addWidget(SettingsPageFrame::text(_controller->serversHint(), 12, serversCard, false, true));
  column->setSpacing(8);
  // The radios sit in different parent widgets, one per row, and Qt makes radio buttons exclusive
  // by themselves just among siblings. The group makes them exclusive across the rows.
  auto* radios = new QButtonGroup(serversCard);
  // Handlers made in this loop copy the host and not the row, which is not theirs to keep after
  // the build.
  for (const ManagedServerRow& row : _controller->rows()) {
    auto* rowCard = new GlassCard(serversCard);
    rowCard->setObjectName(QStringLiteral("serverRow_") + row.host);
    rowCard->setPadding(QMargins(12, 8, 12, 8));
    auto* content = new QWidget(rowCard);
    auto* line = new QHBoxLayout(content);
    line->setContentsMargins(0, 0, 0, 0);
    // Decoded as UTF-8 because roleGlyph() returns raw bytes.
    auto* icon = SettingsPageFrame::text(QString::fromUtf8(roleGlyph(row.role)), 18, content);
    icon->setStyleSheet(
        QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 4px;")
            .arg(roleColour(row.role).name(), withAlpha(roleColour(row.role), 0.15).name(QColor::HexArgb)));
    icon->setWordWrap(false);
    line->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Both labels stay on one line, so a long host name does not make its row taller than the
    // others.
    for (QLabel* label : {SettingsPageFrame::text(row.host, 13, content, true),
                          SettingsPageFrame::text(row.subtitle, 12, content, false, true)}) {
      label->setWordWrap(false);
      texts->addWidget(label);
    }
    line->addLayout(texts, 1);
    // A row has either a radio that can be picked or a plain sign of whether the host is enabled;
    // the switch after it is present in both cases.
    if (row.showsRadio) {
      auto* radio = new QRadioButton(content);
      radio->setObjectName(QStringLiteral("radio"));
      radio->setAccessibleName(row.host);
      radio->setChecked(row.radioChecked);
      radio->setEnabled(row.enabled);
      radios->addButton(radio);
      SettingsPageFrame::keyboard(radio);
      const QString host = row.host;
      // clicked and not toggled: picking one radio unchecks another, and toggled would then report
      // the host that lost the choice as well.
      connect(radio, &QRadioButton::clicked, this, [this, host] { _controller->selectRow(host); });
      line->addWidget(radio);
    } else {
      auto* indicator = SettingsPageFrame::text(row.enabled ? QStringLiteral("✦") : QStringLiteral("⊘"), 16, content);
      indicator->setWordWrap(false);
      line->addWidget(indicator);
    }
    auto* enabled = new QCheckBox(content);
    enabled->setObjectName(QStringLiteral("switch"));
    enabled->setAccessibleName(row.host);
    // Set before toggled is connected, so showing the stored state does not call setHostEnabled().
    enabled->setChecked(row.enabled);
    SettingsPageFrame::keyboard(enabled);
    const QString host = row.host;
    connect(enabled, &QCheckBox::toggled, this, [this, host](bool on) { _controller->setHostEnabled(host, on); });
    line->addWidget(enabled);
    rowCard->setChild(content);
    // A tap on the card does the same as its radio, so it is set up under the same conditions: the
    // host is enabled and the row has a radio.
    if (row.enabled && row.showsRadio) {
      rowCard->setOnTap([this, host] { _controller->selectRow(host); });
    }
    // A disabled host's row is dimmed; only its switch still acts.
    if (!row.enabled) {
      rowCard->setFillOpacity(0.5);
      content->setStyleSheet(QStringLiteral("QLabel { color: rgba(128,128,128,0.6); }"));
    }
    column->addWidget(rowCard);
  }
  body->addWidget(serversCard);

  // This button and the editor card are both built on each pass, and _refreshEditor() shows one
  // and hides the other.
  _showEditor = new QPushButton(QStringLiteral("+ Custom Server URL (dev)"), _body);
  _showEditor->setObjectName(QStringLiteral("showEditor"));
  _showEditor->setFlat(true);
  SettingsPageFrame::keyboard(_showEditor);
  connect(_showEditor, &QPushButton::clicked, this, [this] { _controller->showEditor(); });
  body->addWidget(_showEditor, 0, Qt::AlignHCenter);

  _editorCard = SettingsPageFrame::card(_body, &column);
  _editorCard->setObjectName(QStringLiteral("editorCard"));
  column->addWidget(SettingsPageFrame::text(QStringLiteral("Custom URL (hard lock)"), 12, _editorCard, false, true));
  auto* fieldRow = new QHBoxLayout;
  _urlField = new QLineEdit(_editorCard);
  _urlField->setObjectName(QStringLiteral("urlField"));
  _urlField->setPlaceholderText(QStringLiteral("https://example.com:8443"));
  _urlField->setAccessibleName(QStringLiteral("Custom URL (hard lock)"));
  _urlField->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText);
  // Filled before textChanged is connected, so restoring the text is not reported to the
  // controller as an edit.
  _urlField->setText(typed);
  // The controller gets the text first, because the refresh compares the field with it and asks it
  // whether the URL can be set. As the two are then equal, the field is left alone while the
  // person types.
  connect(_urlField, &QLineEdit::textChanged, this, [this](const QString& text) {
    _controller->setUrlText(text);
    _refreshEditor();
  });
  connect(_urlField, &QLineEdit::returnPressed, this, [this] { _controller->submitUrl(); });
  fieldRow->addWidget(_urlField, 1);
  auto* close = new QPushButton(QStringLiteral("✕"), _editorCard);
  close->setObjectName(QStringLiteral("closeEditor"));
  close->setAccessibleName(QStringLiteral("Закрыть"));
  SettingsPageFrame::keyboard(close);
  connect(close, &QPushButton::clicked, this, [this] { _controller->closeEditor(); });
  fieldRow->addWidget(close);
  column->addLayout(fieldRow);
  // Starts empty; _refreshEditor() fills it and decides whether it is visible.
  _urlError = SettingsPageFrame::text(QString(), 12, _editorCard);
  _urlError->setObjectName(QStringLiteral("urlError"));
  _urlError->setStyleSheet(
      QStringLiteral("color: %1; background: transparent;").arg(glassStyleOf(this).scheme.error.name()));
  column->addWidget(_urlError);
  _setUrl = new AppButton(QStringLiteral("Установить"), [this] { _controller->submitUrl(); });
  _setUrl->setObjectName(QStringLiteral("setUrl"));
  // The member has a more general type than AppButton, which has setFullWidth(). The cast holds
  // because the object was created just above.
  static_cast<AppButton*>(_setUrl)->setFullWidth(true);
  SettingsPageFrame::keyboard(_setUrl);
  column->addWidget(_setUrl);
  body->addWidget(_editorCard);

  // Embedded in another view, the screen has no step to continue to and leaves this button out.
  if (!_options.embedded) {
    auto* next = new AppButton(QStringLiteral("Продолжить"), [this] {
      if (_options.onContinue) _options.onContinue();
    });
    next->setObjectName(QStringLiteral("continue"));
    next->setFullWidth(true);
    SettingsPageFrame::keyboard(next);
    // Evaluated during a rebuild and not in _refreshEditor(), so a change in canContinue() shows
    // after the changed signal and not after editorChanged.
    next->setEnabled(_controller->canContinue());
    body->addWidget(next);
  }
  // The card is left out altogether when the controller has no status to tell.
  if (const std::optional<QString> status = _controller->statusText()) {
    auto* statusCard = SettingsPageFrame::card(_body, &column);
    statusCard->setObjectName(QStringLiteral("statusCard"));
    column->addWidget(SettingsPageFrame::text(QStringLiteral("⛓ ") + *status, 12, statusCard));
    body->addWidget(statusCard);
  }
  _frame->column()->insertWidget(0, _body);
  // Has to come last: it reads and sets the field, the error label and both buttons, which must by
  // now belong to the new body.
  _refreshEditor();
}

// Brings the editor in line with the controller without replacing a widget. It runs after a
// rebuild, on editorChanged and at each edit of the field, so it must be cheap and harmless to
// repeat.
void ServerSelectScreen::_refreshEditor() {
  if (!_editorCard) return;
  const bool shown = _controller->editorShown();
  _editorCard->setVisible(shown);
  _showEditor->setVisible(!shown);
  // Skipping equal text matters because setText() moves the cursor to the end, which would disturb
  // someone typing in the middle.
  if (_urlField->text() != _controller->urlText()) {
    // Without the blocker setText() would emit textChanged, whose handler writes to the controller
    // and calls this method again.
    const QSignalBlocker block(_urlField);
    _urlField->setText(_controller->urlText());
  }
  const std::optional<QString>& error = _controller->urlError();
  // No error gives an empty text and a hidden label, so an earlier message does not linger.
  _urlError->setText(error.value_or(QString()));
  _urlError->setVisible(error.has_value());
  _setUrl->setEnabled(_controller->canSetUrl());
}

}  // namespace tamrix
