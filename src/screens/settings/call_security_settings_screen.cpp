/*
 * Lets the user choose how calls are encrypted and carried, and shows what is in effect now. The
 * controller holds the state; this screen draws it as a column of cards and passes clicks back,
 * keeping no copy of the settings. On a change signal the whole list is dropped and built again,
 * so a widget pointer taken from one build must not be kept for the next. The protection switches
 * and the mode card read the call service's effective values, while transport, codec and
 * diagnostics come from the controller's state. While that state is loading there is no list, just
 * the indicator.
 */
#include "screens/settings/call_security_settings_screen.h"

#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/settings/call_security_settings_controller.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "widgets/app_bar/glass_app_bar.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// Amber colours the notice about a call under way, orange the QUIC notice, green the title of the
// mode card when media frame encryption is in effect.
const QColor kAmber = FixedHues::amber();
const QColor kOrange = FixedHues::orange();
const QColor kGreen = FixedHues::green();

// Filled by position at the call sites, so the order of the fields matters: four strings in a row
// would swap without a compile error. `name` becomes the object name of the switch and the stem of
// its subtitle's name.
struct SwitchRow {
  QString name;
  QString glyph;
  QString title;
  QString subtitle;
  bool checked = false;
  bool enabled = true;
};

// A switch with its glyph and title, the explanation below.
QCheckBox* addSwitch(QVBoxLayout* column, QWidget* parent, const SwitchRow& row, const GlassStyle& style) {
  auto* box = new QWidget(parent);
  auto* line = new QVBoxLayout(box);
  line->setContentsMargins(0, 4, 0, 4);
  line->setSpacing(2);
  auto* check = new QCheckBox(row.glyph + QStringLiteral("  ") + row.title, box);
  check->setObjectName(row.name);
  // Setting the state in code does not emit clicked(), the signal the callers connect to, so
  // building a row writes no setting back.
  check->setChecked(row.checked);
  check->setEnabled(row.enabled);
  // The disabled colour is the text colour at 45 % opacity. It has to be written with HexArgb,
  // because a plain name() gives #rrggbb and drops the alpha.
  check->setStyleSheet(QStringLiteral("QCheckBox { color: %1; font-weight: bold; } QCheckBox:disabled { color: %2; }")
                           .arg(style.scheme.onSurface.name(), withAlpha(style.scheme.onSurface, 0.45).name(QColor::HexArgb)));
  SettingsPageFrame::keyboard(check);
  line->addWidget(check);
  auto* subtitle = SettingsPageFrame::text(row.subtitle, 12, box, false, true);
  // The switch "opus", for example, gets a subtitle named "opus_subtitle", so both parts of a row
  // can be found by name.
  subtitle->setObjectName(row.name + QStringLiteral("_subtitle"));
  // Indented from the left so that the explanation sits under the switch's label and not under its
  // box.
  subtitle->setContentsMargins(26, 0, 0, 0);
  line->addWidget(subtitle);
  column->addWidget(box);
  // The switch is returned unconnected; what a click does is the caller's business.
  return check;
}

// The caption above a card. It is returned so that a caller can still name it, as the Advanced
// section does.
QLabel* sectionTitle(const QString& text, QWidget* parent) {
  auto* label = SettingsPageFrame::text(text, 14, parent, true, true);
  label->setContentsMargins(4, 8, 0, 0);
  return label;
}

}  // namespace

CallSecuritySettingsScreen::CallSecuritySettingsScreen(CallSecurityControl& calls, platform::Preferences& preferences,
                                                       Options options, QWidget* parent)
    : QWidget(parent), _options(std::move(options)) {
  setObjectName(QStringLiteral("CallSecuritySettingsScreen"));
  // Created before the frame, which needs the mode label for its subtitle. As a child of the
  // screen it is deleted with it.
  _controller = new CallSecuritySettingsController(calls, preferences, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _frame = new SettingsPageFrame({_options.embedded, QStringLiteral("Шифрование звонков"),
                                  QStringLiteral("Режим: ") + _controller->modeLabel(), _options.onBack},
                                 this);
  layout->addWidget(_frame);
  _loading = _frame->addLoadingIndicator(QStringLiteral("callSecurityLoading"));
  connect(_controller, &CallSecuritySettingsController::changed, this, &CallSecuritySettingsScreen::_rebuild);
  // Draws the state as it stands before loading, so the indicator is right from the start. load()
  // comes last, after the connection, so that a change it signals at once is not missed.
  _rebuild();
  _controller->load();
}

// Builds the list from the controller's current state and replaces the one on screen. Nothing is
// patched in place apart from the app bar's subtitle and the indicator, so a new setting needs
// just its lines here and no update path of its own.
void CallSecuritySettingsScreen::_rebuild() {
  const auto& state = _controller->state();
  CallSecuritySettingsController* controller = _controller;
  CallSecurityControl& calls = controller->calls();
  _loading->setVisible(state.loading);
  // A change can be signalled from inside the click handler of a switch in this very list, so the
  // old list must outlive the call: deleteLater() waits for the event loop. Hiding it first takes
  // it out of view and out of the layout's space until then. The pointer is cleared because the
  // early return below may leave no list.
  if (_list) {
    _list->hide();
    _list->deleteLater();
    _list = nullptr;
  }
  // The frame may have no app bar, or one without this subtitle; then there is nothing to refresh.
  // It is done before the loading check, so the mode stays current even while the list is absent.
  if (GlassAppBar* bar = _frame->appBar())
    if (auto* subtitle = bar->findChild<GlassText*>(QStringLiteral("appBarSubtitle")))
      subtitle->setText(QStringLiteral("Режим: ") + controller->modeLabel());
  if (state.loading) return;
  const GlassStyle& style = glassStyleOf(this);
  _list = new QWidget(_frame->content());
  _list->setObjectName(QStringLiteral("callSecurityList"));
  auto* list = new QVBoxLayout(_list);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(10);
  // Points at the column of the card built last: each card() call overwrites it. A section
  // therefore has to add its rows before the next card is made, or they end up in the wrong card.
  QVBoxLayout* column = nullptr;

  // 1. A call under way.
  if (calls.hasActiveCall()) {
    auto* notice = SettingsPageFrame::card(_list, &column);
    notice->setObjectName(QStringLiteral("activeCallNotice"));
    auto* text = SettingsPageFrame::text(QStringLiteral("ℹ️  Во время активного звонка настройки недоступны.\n"
                                                        "Изменения применятся к следующему звонку."),
                                         13, notice);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(kAmber.name()));
    column->addWidget(text);
    list->addWidget(notice);
  }

  // 2. The explainer.
  auto* explainer = SettingsPageFrame::card(_list, &column);
  column->addWidget(SettingsPageFrame::text(
      QStringLiteral("🛡  По умолчанию используется ") + CallSecuritySettingsController::kBasicModeLabel +
          QStringLiteral(" режим: медиа шифруется DTLS‑SRTP (WebRTC), а signaling может быть E2E (strict)."),
      13, explainer));
  column->addWidget(SettingsPageFrame::text(
      QStringLiteral("Advanced добавляет двойное шифрование медиа (FrameCryptor + ключи звонка) и может быть менее "
                     "стабильным на некоторых устройствах."),
      13, explainer, false, true));
  list->addWidget(explainer);

  // Adds one protection switch and wires it. The enclosing names are captured by reference, which
  // is fine because this lambda is called only while _rebuild runs. The texts passed in end with
  // an open "Текущее управление: ", and the controller's subtitle() makes the shown line out of
  // them.
  auto protection = [&](QVBoxLayout* into, QWidget* parent, CallProtection which, const QString& name,
                        const QString& glyph, const QString& title, const QString& text) {
    QCheckBox* check = addSwitch(into, parent,
                                 {name, glyph, title, controller->subtitle(which, text), calls.effectiveValue(which),
                                  controller->protectionEnabled(which)},
                                 style);
    // Captured by value, as this handler runs long after _rebuild has returned. By the time
    // clicked() arrives the box has already flipped: switching on gives on = true, the line below
    // puts it back to false, and true is what goes to the controller. setChecked() emits no
    // clicked(), so this does not call itself again.
    connect(check, &QCheckBox::clicked, this, [controller, which, check](bool on) {
      // The switch shows the call service's value: it moves when the service has reloaded.
      check->setChecked(!on);
      controller->setProtection(which, on);
    });
  };

  // 3. Advanced.
  auto* advancedCard = SettingsPageFrame::card(_list, &column);
  protection(column, advancedCard, CallProtection::mediaFrameE2ee, QStringLiteral("mediaFrameE2ee"), QStringLiteral("🔒"),
             QStringLiteral("Advanced (медиа‑E2EE поверх WebRTC)"),
             QStringLiteral("FrameCryptor + call media keys (+ PFS). Текущее управление: "));
  list->addWidget(advancedCard);

  // 4. Signaling.
  list->addWidget(sectionTitle(QStringLiteral("Signaling (SDP/ICE)"), _list));
  auto* signaling = SettingsPageFrame::card(_list, &column);
  protection(column, signaling, CallProtection::e2eSignaling, QStringLiteral("e2eSignaling"), QStringLiteral("⇄"),
             QStringLiteral("E2E signaling"), QStringLiteral("Шифрует offer/answer/ICE поверх TLS. Текущее управление: "));
  protection(column, signaling, CallProtection::strictE2eSignaling, QStringLiteral("strictE2eSignaling"),
             QStringLiteral("⊘"), QStringLiteral("Строгий E2E signaling (без plaintext fallback)"),
             QStringLiteral("Если не удаётся зашифровать signaling — звонок не продолжается. Текущее управление: "));
  list->addWidget(signaling);

  // 5. Advanced only.
  if (controller->advancedSectionShown()) {
    auto* title = sectionTitle(QStringLiteral("Advanced (только для медиа‑E2EE)"), _list);
    title->setObjectName(QStringLiteral("advancedSection"));
    list->addWidget(title);
    auto* advanced = SettingsPageFrame::card(_list, &column);
    protection(column, advanced, CallProtection::pfs, QStringLiteral("pfs"), QStringLiteral("⟳"),
               QStringLiteral("PFS для медиа‑ключей"),
               QStringLiteral("Derived keys (X25519) для повышения forward secrecy. Текущее управление: "));
    protection(column, advanced, CallProtection::strictE2eeCalls, QStringLiteral("strictE2eeCalls"),
               QStringLiteral("⚠"), QStringLiteral("Строгий медиа‑E2EE (без fallback)"),
               QStringLiteral("Если ключи не получены — звонок завершается (без downgrade). Текущее управление: "));
    list->addWidget(advanced);
  }

  // 6. Transport.
  const bool quic = state.transportMode == QLatin1String("quic");
  list->addWidget(sectionTitle(QStringLiteral("Транспорт звонков"), _list));
  auto* transport = SettingsPageFrame::card(_list, &column);
  transport->setObjectName(QStringLiteral("transportCard"));
  transport->setHighlighted(quic);
  column->addWidget(SettingsPageFrame::text(QStringLiteral("☏  Протокол передачи аудио/видео"), 14, transport, true));
  auto* segments = new QWidget(transport);
  auto* segmentRow = new QHBoxLayout(segments);
  segmentRow->setContentsMargins(0, 0, 0, 0);
  segmentRow->setSpacing(0);
  auto* group = new QButtonGroup(segments);
  // Exclusive, so choosing one part clears the other and a click on the chosen part cannot clear
  // it.
  group->setExclusive(true);
  // The position in these two arrays is also the button's id in the group: 0 is "webrtc", 1 is
  // "quic". Both arrays and the click handler have to keep the same order.
  const QString values[] = {QStringLiteral("webrtc"), QStringLiteral("quic")};
  const QString labels[] = {QStringLiteral("WebRTC"), QStringLiteral("QUIC")};
  for (int i = 0; i < 2; ++i) {
    auto* segment = new QPushButton(labels[i], segments);
    segment->setObjectName(QStringLiteral("transport_") + values[i]);
    segment->setCheckable(true);
    // Compared with the stored text itself, so the spelling in `values` has to match what the
    // controller keeps in transportMode.
    segment->setChecked(state.transportMode == values[i]);
    segment->setEnabled(controller->transportSelectorEnabled());
    segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A two-part selector in the card's colours: the chosen part in the primary colour.
    segment->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; padding: 6px 12px; "
                       "border-radius: 0px; border-top-%5-radius: 10px; border-bottom-%5-radius: 10px; }"
                       "QPushButton:checked { color: %4; background: %6; border-color: %6; }"
                       "QPushButton:disabled { color: %7; }")
            .arg(style.scheme.onSurface.name(), withAlpha(style.scheme.onSurface, 0.06).name(QColor::HexArgb),
                 withAlpha(style.scheme.outline, 0.5).name(QColor::HexArgb), style.scheme.onPrimary.name(),
                 i == 0 ? QStringLiteral("left") : QStringLiteral("right"), style.scheme.primary.name(),
                 withAlpha(style.scheme.onSurface, 0.4).name(QColor::HexArgb)));
    SettingsPageFrame::keyboard(segment);
    group->addButton(segment, i);
    segmentRow->addWidget(segment);
  }
  // The two mode names are copied into the handler because the array is local to _rebuild. A click
  // on the part already chosen is reported too, so the controller can be asked for the mode it
  // already has.
  connect(group, &QButtonGroup::idClicked, this,
          [controller, v0 = values[0], v1 = values[1]](int id) { controller->selectTransport(id == 0 ? v0 : v1); });
  column->addWidget(segments);
  column->addWidget(SettingsPageFrame::text(
      quic ? QStringLiteral("QUIC: мгновенная миграция при смене сети (WiFi↔LTE, VPN), но pipeline экспериментальный — "
                            "переключайся на WebRTC если есть проблемы с видео или звуком.")
           : QStringLiteral("WebRTC: стандартный ICE/DTLS-SRTP, проверенная стабильность. ICE restart при смене сети "
                            "занимает 2-20 сек."),
      12, transport, false, true));
  // The callback is copied, so the button does not depend on the screen's options. It may be
  // empty, and then the button does nothing.
  auto openQuic = _options.openQuicSettings;
  auto* advancedQuic = new GlassOutlineButton(QStringLiteral("Расширенные настройки QUIC"), [openQuic] {
    if (openQuic) openQuic();
  });
  advancedQuic->setObjectName(QStringLiteral("quicSettingsButton"));
  SettingsPageFrame::keyboard(advancedQuic);
  column->addWidget(advancedQuic);
  // Needed just for the glyph, a closed or an open lock. The switch reads the same effective value
  // for its checked state, so the two agree within one build. The row is shown for both
  // transports, not just for QUIC.
  const bool frameE2ee = calls.effectiveValue(CallProtection::quicFrameE2ee);
  protection(column, transport, CallProtection::quicFrameE2ee, QStringLiteral("quicFrameE2ee"),
             frameE2ee ? QStringLiteral("🔐") : QStringLiteral("🔓"), QStringLiteral("QUIC media E2EE (AES-256-GCM)"),
             QStringLiteral("Локальный свитч. Текущее управление: "));
  if (quic) {
    auto* notice = SettingsPageFrame::text(
        QStringLiteral("⚗  Экспериментальный режим. Звонок использует QUIC-сигналинг + WebRTC-медиа (гибрид)."), 12,
        transport);
    notice->setObjectName(QStringLiteral("quicNotice"));
    // One hue in three strengths: full for the text, 10 % for the fill and 35 % for the border.
    notice->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 8px; "
                                         "padding: 6px;")
                              .arg(kOrange.name(), withAlpha(kOrange, 0.10).name(QColor::HexArgb),
                                   withAlpha(kOrange, 0.35).name(QColor::HexArgb)));
    column->addWidget(notice);
  }
  list->addWidget(transport);

  // 7. Codec.
  list->addWidget(sectionTitle(QStringLiteral("Аудио кодек (QUIC медиа)"), _list));
  auto* codec = SettingsPageFrame::card(_list, &column);
  // The glyph and the explanation depend on the state, so they change with the rebuild and not
  // with the click. The frame size in the text adds up: 3 frames are 60 ms below, so one is 20 ms,
  // which at 48 kHz is 960 samples, and 1920 bytes make 2 bytes for each.
  QCheckBox* opus = addSwitch(
      column, codec,
      {QStringLiteral("opus"), state.opusEnabled ? QStringLiteral("≋") : QStringLiteral("🔇"), QStringLiteral("Opus кодек"),
       state.opusEnabled ? QStringLiteral("Opus Fullband 48kHz: ~120-160 bytes/frame, FEC/PLC. При отключении — raw PCM "
                                          "(1920 bytes/frame).")
                         : QStringLiteral("Отключён. Аудио — raw PCM 48kHz (1920 bytes/frame)."),
       state.opusEnabled, controller->codecSwitchesEnabled()},
      style);
  // Unlike the protection switches, this one is not put back after a click: it keeps the new
  // position until the next rebuild draws the controller's state.
  connect(opus, &QCheckBox::clicked, this, [controller](bool on) { controller->setOpusEnabled(on); });
  QCheckBox* jitter = addSwitch(
      column, codec,
      {QStringLiteral("jitterBuffer"), state.jitterBufferEnabled ? QStringLiteral("⚙") : QStringLiteral("⚡"),
       QStringLiteral("Jitter Buffer"),
       state.jitterBufferEnabled
           ? QStringLiteral("Буферизация 3 фреймов (60 мс) перед воспроизведением. Сглаживает jitter и потери пакетов.")
           : QStringLiteral("Отключён. Аудио воспроизводится немедленно."),
       state.jitterBufferEnabled, controller->codecSwitchesEnabled()},
      style);
  connect(jitter, &QCheckBox::clicked, this, [controller](bool on) { controller->setJitterBufferEnabled(on); });
  list->addWidget(codec);

  // 8. Diagnostics.
  list->addWidget(sectionTitle(QStringLiteral("Диагностика"), _list));
  auto* diagnostics = SettingsPageFrame::card(_list, &column);
  // The soft and the strict mode are two separate values with a switch each; drawing one does not
  // look at the other.
  QCheckBox* soft = addSwitch(column, diagnostics,
                              {QStringLiteral("enforceSoft"), QStringLiteral("⚕"),
                               QStringLiteral("Enforce state machine (мягкий режим)"),
                               QStringLiteral("Не блокирует звонки. При невалидных переходах пишет "
                                              "`CALL_PHASE_ENFORCE_VIOLATION` в лог."),
                               state.enforceStateMachine, controller->enforceSwitchEnabled()},
                              style);
  connect(soft, &QCheckBox::clicked, this, [controller](bool on) { controller->setEnforceStateMachine(on); });
  // The explanation depends on whether the call service permits the strict mode on this device,
  // while the enabled state is the controller's own answer. A change to the rule has to keep both
  // in step.
  QCheckBox* strict = addSwitch(
      column, diagnostics,
      {QStringLiteral("enforceStrict"), QStringLiteral("⚠"), QStringLiteral("Enforce state machine (строгий режим)"),
       calls.canUseStrictCallStateMachine()
           ? QStringLiteral("Блокирует невалидные переходы фаз (может завершить/сломать сценарий, только для теста). "
                            "Пишет `CALL_PHASE_ENFORCE_BLOCKED` в лог.")
           : QStringLiteral("Доступно только для тестовых устройств (allowlist)."),
       state.enforceStateMachineStrict, controller->strictEnforceSwitchEnabled()},
      style);
  connect(strict, &QCheckBox::clicked, this, [controller](bool on) { controller->setEnforceStateMachineStrict(on); });
  list->addWidget(diagnostics);

  // 9. What applies now.
  auto* preview = SettingsPageFrame::card(_list, &column);
  preview->setObjectName(QStringLiteral("modePreview"));
  // The effective value again, so the card tells what a call would use now, which need not be what
  // the user last clicked.
  const bool advancedMode = calls.effectiveValue(CallProtection::mediaFrameE2ee);
  auto* previewTitle = SettingsPageFrame::text(
      (advancedMode ? QStringLiteral("🔒  ") : QStringLiteral("🛡  ")) + QStringLiteral("Сейчас: ") +
          controller->modeLabel(),
      15, preview, true);
  previewTitle->setObjectName(QStringLiteral("modeTitle"));
  // Without the advanced mode the title keeps the colour that text() gave it.
  if (advancedMode) previewTitle->setStyleSheet(QStringLiteral("color: %1;").arg(kGreen.name()));
  column->addWidget(previewTitle);
  auto* description = SettingsPageFrame::text(calls.encryptionStatusDescription(), 13, preview, false, true);
  description->setObjectName(QStringLiteral("modeDescription"));
  column->addWidget(description);
  list->addWidget(preview);
  // Takes up the spare height, so the cards stay at the top at their own size.
  list->addStretch();
  // Added once it is complete. An old list waiting for deletion may still be in this column, but a
  // hidden widget takes no space there.
  _frame->column()->addWidget(_list);
}

}  // namespace tamrix
