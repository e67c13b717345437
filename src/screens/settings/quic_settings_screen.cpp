/*
 * Shows the provider's routing snapshot as cards and writes the person's choices back to the
 * provider. The changed signal leads to _rebuild(), which discards the whole list and builds it
 * again from the snapshot, so the widgets are not updated one by one. The switch, the route
 * buttons and the reset follow one path: call the provider, then pass its result to
 * _afterChange(), which reloads the call settings if the change was written. Until the provider
 * has loaded, the loading indicator stands in place of the list.
 */
#include "screens/settings/quic_settings_screen.h"

#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "providers/call_settings_reloader.h"
#include "providers/quic_settings_provider.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_outline_button.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tamrix {

namespace {

QString serviceDescription(QuicServiceKind service) {
  switch (service) {
    case QuicServiceKind::api:
      return QStringLiteral("Запросы REST / HTTP edge.");
    case QuicServiceKind::realtimeChat:
      return QStringLiteral("WebSocket/SSE и событийный контур чатов.");
    case QuicServiceKind::callsSignaling:
      return QStringLiteral("Call signaling transport для invite/offer/answer/ICE.");
    case QuicServiceKind::callsMedia:
      return QStringLiteral("Media-plane звонков и future migration path.");
    case QuicServiceKind::filesUpload:
      return QStringLiteral("Поток загрузки файлов на backend.");
    case QuicServiceKind::filesDownload:
      return QStringLiteral("Скачивание файлов и media delivery.");
  }
  // Reached just for a value outside the enumerators; the card then has an empty description.
  return {};
}

QString transportName(QuicTransportKind kind) {
  return kind == QuicTransportKind::quic ? QStringLiteral("QUIC") : QStringLiteral("Legacy");
}

// A service without a runtime entry gets the initial status, so callers need not handle a missing
// one. The result is a copy and does not depend on the snapshot's lifetime.
QuicRuntimeStatus statusIn(const QuicRoutingSnapshot& snapshot, QuicServiceKind service) {
  const auto it = snapshot.runtime.find(service);
  return it == snapshot.runtime.end() ? QuicRuntimeStatus::initial(service) : it->second;
}

// A service without an entry of its own follows the global switch.
QuicServiceRouteMode modeIn(const QuicRoutingSnapshot& snapshot, QuicServiceKind service) {
  const auto it = snapshot.modes.find(service);
  return it == snapshot.modes.end() ? QuicServiceRouteMode::useGlobal : it->second;
}

// A pill of text in its colour.
QLabel* chip(const QString& text, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPixelSize(12);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  // The background and border are the text colour at lower opacity. HexArgb is needed for them,
  // since the plain name() leaves the alpha out and would paint both solid.
  label->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 10px; "
                                      "padding: 2px 8px;")
                           .arg(colour.name(QColor::HexArgb), withAlpha(colour, 0.14).name(QColor::HexArgb),
                                withAlpha(colour, 0.25).name(QColor::HexArgb)));
  return label;
}

}  // namespace

QString QuicSettingsScreen::serviceTitle(QuicServiceKind service) {
  switch (service) {
    case QuicServiceKind::api:
      return QStringLiteral("API");
    case QuicServiceKind::realtimeChat:
      return QStringLiteral("Realtime Chat");
    case QuicServiceKind::callsSignaling:
      return QStringLiteral("Calls Signaling");
    case QuicServiceKind::callsMedia:
      return QStringLiteral("Calls Media");
    case QuicServiceKind::filesUpload:
      return QStringLiteral("Files Upload");
    case QuicServiceKind::filesDownload:
      return QStringLiteral("Files Download");
  }
  return {};
}

// The order is relied on: _rebuild() colours the chips by index, with the configured mode at 0,
// the active transport at 1 and the fallback, if there is one, at 2. A new chip placed before
// these would shift the colours.
QStringList QuicSettingsScreen::chipTexts(const QuicRoutingSnapshot& snapshot, QuicServiceKind service) {
  // Indexed by the numeric value of QuicServiceRouteMode, so the texts must stay in the order of
  // its enumerators. The button names in _rebuild() follow the same order.
  static const QString configured[] = {QStringLiteral("Use global"), QStringLiteral("Force Legacy"),
                                       QStringLiteral("Force QUIC")};
  const QuicRuntimeStatus status = statusIn(snapshot, service);
  QStringList chips;
  chips << QStringLiteral("Configured: ") + configured[int(modeIn(snapshot, service))];
  chips << QStringLiteral("Active: ") + transportName(status.transport);
  if (status.fallbackTransport) chips << QStringLiteral("Fallback: ") + transportName(*status.fallbackTransport);
  // The label comes last, at index 2 without a fallback and at index 3 with one.
  if (!status.label.isEmpty()) chips << status.label;
  return chips;
}

// The frame and the loading indicator must exist before the first _rebuild(), which uses both. The
// provider is held by reference and has to outlive the screen.
QuicSettingsScreen::QuicSettingsScreen(QuicSettingsProvider& provider, Options options, QWidget* parent)
    : QWidget(parent), _provider(provider), _options(std::move(options)) {
  setObjectName(QStringLiteral("QuicSettingsScreen"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _frame = new SettingsPageFrame(
      {_options.embedded, QStringLiteral("QUIC"), QStringLiteral("Network transport routing"), _options.onBack}, this);
  layout->addWidget(_frame);
  // Made once and kept outside the list, so rebuilds show or hide it without creating it again.
  _loading = _frame->addLoadingIndicator(QStringLiteral("quicLoading"));
  connect(&_provider, &QuicSettingsProvider::changed, this, &QuicSettingsScreen::_rebuild);
  _rebuild();
}

// A change that was not written leaves the call settings alone, and so does a screen without a
// reloader.
void QuicSettingsScreen::_afterChange(bool written) {
  if (written && _options.callSettings) _options.callSettings->reloadCallSecurityPrefs();
}

void QuicSettingsScreen::_rebuild() {
  const bool loaded = _provider.isLoaded();
  _loading->setVisible(!loaded);
  // The old list is hidden at once because deleteLater() keeps it until the event loop runs, and
  // it would otherwise show beside the new one. Deleting it directly would be wrong when the
  // rebuild starts from a signal of a widget inside it.
  if (_list) {
    _list->hide();
    _list->deleteLater();
    _list = nullptr;
  }
  // Leaves _list null, which the next call handles like the first one.
  if (!loaded) return;
  // The reference is used while building and no handler captures it; the handlers ask the provider
  // again or carry the service by value.
  const QuicRoutingSnapshot& snapshot = _provider.snapshot();
  const GlassStyle& style = glassStyleOf(this);
  _list = new QWidget(_frame->content());
  _list->setObjectName(QStringLiteral("quicList"));
  auto* list = new QVBoxLayout(_list);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(12);

  // Redirected by each card() call to that card's layout, so a card's rows have to be added before
  // the next card is made.
  QVBoxLayout* column = nullptr;
  auto* info = SettingsPageFrame::card(_list, &column);
  column->addWidget(SettingsPageFrame::text(
      QStringLiteral("⚡ QUIC теперь управляется из единого routing-слоя: общий master-switch, override по сервисам, "
                     "отображение активного транспорта и причин fallback."),
      13, info));
  list->addWidget(info);

  auto* globalCard = SettingsPageFrame::card(_list, &column);
  auto* global = new QCheckBox(QStringLiteral("QUIC On / Off"), globalCard);
  global->setObjectName(QStringLiteral("quicGlobal"));
  // Set before toggled is connected, otherwise drawing the stored state would write it back to the
  // provider.
  global->setChecked(snapshot.globalEnabled);
  global->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(style.scheme.onSurface.name()));
  SettingsPageFrame::keyboard(global);
  column->addWidget(global);
  column->addWidget(SettingsPageFrame::text(
      (snapshot.globalEnabled ? QStringLiteral("⚡ ") : QStringLiteral("⊘ ")) +
          (snapshot.globalEnabled
               ? QStringLiteral(
                     "Global QUIC включён: сервисы в режиме `Use global` будут пытаться работать через QUIC.")
               : QStringLiteral("Global QUIC выключен: сервисы в режиме `Use global` остаются на Legacy.")),
      12, globalCard, false, true));
  // The provider call in the handlers can set off other slots, and the screen may be gone when it
  // returns. Each handler therefore tests this pointer before it touches a member again.
  QPointer<QuicSettingsScreen> self(this);
  connect(global, &QCheckBox::toggled, this, [this, self](bool on) {
    const bool written = _provider.setGlobalEnabled(on);
    if (self) _afterChange(written);
  });
  list->addWidget(globalCard);

  // The service is copied into the click handler, and its name goes into the card's object name,
  // which keeps the cards apart.
  for (QuicServiceKind service : kQuicServiceKinds) {
    auto* card = SettingsPageFrame::card(_list, &column);
    card->setObjectName(QStringLiteral("quicService_") + quicServiceKindName(service));
    column->addWidget(SettingsPageFrame::text(serviceTitle(service), 14, card, true));
    column->addWidget(SettingsPageFrame::text(serviceDescription(service), 12, card, false, true));
    auto* segments = new QWidget(card);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    auto* group = new QButtonGroup(segments);
    const QString names[] = {QStringLiteral("Use global"), QStringLiteral("Legacy"), QStringLiteral("QUIC")};
    const QuicServiceRouteMode current = modeIn(snapshot, service);
    for (int i = 0; i < 3; ++i) {
      auto* segment = new QPushButton(names[i], segments);
      segment->setCheckable(true);
      // The position of a button is the numeric value of its mode. A service with no stored mode
      // comes back from modeIn() as useGlobal.
      segment->setChecked(int(current) == i);
      SettingsPageFrame::keyboard(segment);
      // The index becomes the button's id, and the handler below casts the id back to a mode. A
      // click on the third button gives id 2, the value that chipTexts() shows as "Force QUIC".
      group->addButton(segment, i);
      segmentRow->addWidget(segment);
    }
    group->setExclusive(true);
    // idClicked comes from clicks and not from setChecked(), so marking the current mode sends
    // nothing to the provider.
    connect(group, &QButtonGroup::idClicked, this, [this, self, service](int id) {
      const bool written = _provider.setServiceMode(service, QuicServiceRouteMode(id));
      if (self) _afterChange(written);
    });
    column->addWidget(segments);

    auto* chips = new QWidget(card);
    chips->setObjectName(QStringLiteral("chips"));
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(8);
    // Read from the same snapshot as the chip texts, so the colours below match what the chips
    // say.
    const QuicRuntimeStatus status = statusIn(snapshot, service);
    const QStringList texts = chipTexts(snapshot, service);
    for (int i = 0; i < texts.size(); ++i) {
      QColor colour = style.scheme.primary;
      if (i == 1) colour = status.transport == QuicTransportKind::quic ? style.accent : style.scheme.secondary;
      if (i >= 2) {
        // Index 2 is the fallback just when the status has one. With a fallback and a label the
        // chips at 2 and 3 are orange and blue; with a label alone, index 2 is the label and is
        // blue.
        const bool fallback = status.fallbackTransport && i == 2;
        colour = fallback ? FixedHues::orange() : FixedHues::blue();
      }
      chipRow->addWidget(chip(texts[i], colour, chips));
    }
    chipRow->addStretch();
    column->addWidget(chips);
    // The box appears if either text is present, and a missing one leaves no blank line because
    // the lines are joined after they are collected.
    if (status.reason || status.lastError) {
      QStringList lines;
      if (status.reason) lines << QStringLiteral("Причина: ") + *status.reason;
      if (status.lastError) lines << QStringLiteral("Последняя ошибка: ") + *status.lastError;
      auto* reason = SettingsPageFrame::text(lines.join('\n'), 12, card);
      reason->setObjectName(QStringLiteral("reason"));
      // These colours are fixed and do not follow the style, unlike those of the chips.
      reason->setStyleSheet(
          QStringLiteral("color: #FFCC80; background: rgba(255,152,0,0.08); "
                         "border: 1px solid rgba(255,152,0,0.3); border-radius: 8px; padding: 6px;"));
      column->addWidget(reason);
    }
    list->addWidget(card);
  }

  // Offered whether or not a service has an override; the handler follows the same write and
  // reload path as the others.
  auto* reset = new GlassOutlineButton(QStringLiteral("Reset routing to global"), [this, self] {
    const bool written = _provider.resetOverridesToGlobal();
    if (self) _afterChange(written);
  });
  SettingsPageFrame::keyboard(reset);
  list->addWidget(reset);
  // Added once it is complete; the next rebuild deletes the list together with its cards.
  _frame->column()->addWidget(_list);
}

}  // namespace tamrix
