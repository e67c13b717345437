/*
 * Shows the app catalog as a view of its controller, which holds the category, search text and
 * lists. User input goes to the controller; its `changed` signal brings control back to
 * `_rebuild`, which puts the busy bar, chips, search field and body in line. Chips are replaced
 * when the remembered category differs from the current one, the body when its remembered shape or
 * key does. The controller is held by reference and its address is captured by button handlers, so
 * it must stay alive as long as the sheet is in use.
 */
#include "features/mini_apps/screens/mini_apps_catalog_sheet.h"

#include "features/mini_apps/controllers/mini_apps_catalog_controller.h"
#include "features/mini_apps/screens/mini_app_avatar.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/states/empty_state.h"
#include "widgets/glass/states/error_state.h"
#include "widgets/glass/transparent_scroll.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tamrix {

namespace {

QWidget* tileOf(MiniAppsCatalogController& controller, const MiniApp& app, const QString& actionLabel,
                QWidget* parent) {
  QVBoxLayout* column = nullptr;
  GlassCard* card = SettingsPageFrame::card(parent, &column);
  card->setObjectName(QStringLiteral("miniAppTile"));
  auto* line = new QHBoxLayout;
  line->setSpacing(12);
  column->addLayout(line);
  line->addWidget(new MiniAppAvatar(app.name, 44, card), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  QLabel* name = SettingsPageFrame::text(app.name, 15, card, true);
  // Plain text keeps a name that contains markup from being rendered as rich text.
  name->setTextFormat(Qt::PlainText);
  texts->addWidget(name);
  const QString description = app.description.value_or(QString());
  QLabel* about = SettingsPageFrame::text(
      description.isEmpty() ? QStringLiteral("Mini app для быстрых действий в чате") : description, 12, card, false, true);
  about->setWordWrap(true);
  // Room for two lines and 2 pixels: a line spacing of 15 gives 32, and further lines are cut off.
  about->setMaximumHeight(about->fontMetrics().lineSpacing() * 2 + 2);
  texts->addWidget(about);
  line->addLayout(texts, 1);
  // The controller's address and a copy of `app` go into the click handler, so the button does not
  // depend on the section list it was built from.
  MiniAppsCatalogController* target = &controller;
  auto* action = new AppButton(actionLabel, [target, app] { target->openFromCatalog(app); }, AppButtonType::tertiary,
                               AppButtonSize::small, card);
  action->setObjectName(QStringLiteral("miniAppTileAction"));
  action->setAccessibleName(actionLabel + QStringLiteral(" ") + app.name);
  SettingsPageFrame::keyboard(action);
  line->addWidget(action, 0, Qt::AlignVCenter);
  return card;
}

}  // namespace

MiniAppsCatalogSheet::MiniAppsCatalogSheet(MiniAppsCatalogController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
  setObjectName(QStringLiteral("miniAppsCatalog"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 0, 16, 8);
  column->setSpacing(10);

  auto* head = new QHBoxLayout;
  _subtitle = SettingsPageFrame::text(controller.subtitle(), 13, this, false, true);
  head->addWidget(_subtitle, 1);
  _busy = new QProgressBar(this);
  _busy->setObjectName(QStringLiteral("miniAppsBusy"));
  // An empty range turns the bar into an endless busy indicator with no percentage.
  _busy->setRange(0, 0);
  _busy->setTextVisible(false);
  _busy->setFixedSize(48, 6);
  _busy->setAccessibleName(QStringLiteral("Загрузка"));
  head->addWidget(_busy, 0, Qt::AlignVCenter);
  column->addLayout(head);

  GlassTextField::Options search;
  search.hint = QStringLiteral("Поиск по каталогу");
  search.prefixIcon = GlassIcon::search;
  _search = new GlassTextField(search, this);
  _search->setObjectName(QStringLiteral("miniAppsSearch"));
  _search->setAccessibleName(QStringLiteral("Поиск по каталогу"));
  connect(_search, &GlassTextField::textChanged, this, [this](const QString& text) { _controller.setSearch(text); });
  column->addWidget(_search);

  // The nine chips in two rows, so each stays in sight on a narrow window.
  _chipsHolder = new QWidget(this);
  auto* chipRows = new QVBoxLayout(_chipsHolder);
  chipRows->setContentsMargins(0, 0, 0, 0);
  chipRows->setSpacing(6);
  // Taken by reference so that the new layouts land in `_chipRows`. The stretch stays behind the
  // chips because `_rebuildChips` inserts them by index ahead of it.
  for (QHBoxLayout*& row : _chipRows) {
    row = new QHBoxLayout;
    row->setSpacing(6);
    row->addStretch();
    chipRows->addLayout(row);
  }
  column->addWidget(_chipsHolder);

  _bodyColumn = new QVBoxLayout;
  column->addLayout(_bodyColumn, 1);
  connect(&controller, &MiniAppsCatalogController::changed, this, &MiniAppsCatalogSheet::_rebuild);
  _rebuild();
}

void MiniAppsCatalogSheet::_rebuildChips() {
  // The selected chip is the filled one; the row is made anew when the selection moves, and the
  // keyboard focus stays on the chip of the same key.
  QString focused;
  // Focus has to be read before `hide()`, which takes it away. Deletion is put off because the
  // rebuild may run inside the click handler of one of these chips: `selectCategory` can lead back
  // here through `changed`.
  for (AppButton* chip : _chips) {
    if (chip->hasFocus()) focused = chip->property("chipKey").toString();
    chip->hide();
    chip->deleteLater();
  }
  _chips.clear();
  int at = 0;
  for (const auto& chip : MiniAppsCatalogController::chips()) {
    // Chips 0 to 4 go in the first row and the rest in the second: chip 5 gets index 0 there, chip
    // 8 index 3.
    QHBoxLayout* row = _chipRows[at < 5 ? 0 : 1];
    const QString key = chip.key;
    const bool selected = key == _controller.category();
    auto* button = new AppButton(chip.label, [this, key] { _controller.selectCategory(key); },
                                 selected ? AppButtonType::primary : AppButtonType::secondary, AppButtonSize::small,
                                 _chipsHolder);
    button->setObjectName(QStringLiteral("miniAppsChip_") + key);
    button->setAccessibleName(chip.label);
    button->setProperty("chipKey", key);
    SettingsPageFrame::keyboard(button);
    // Outgoing chips may still sit in the row, hidden until they are deleted; inserting from index
    // 0 up puts the new ones in front of them in order.
    row->insertWidget(at < 5 ? at : at - 5, button);
    ++at;
    _chips.push_back(button);
    if (key == focused) button->setFocus();
  }
  _chipsFor = _controller.category();
}

void MiniAppsCatalogSheet::_rebuild() {
  _busy->setVisible(_controller.busy());
  if (_chips.empty() || _chipsFor != _controller.category()) _rebuildChips();
  // The comparison ignores the field's outer spaces and case, so while the controller holds "chat"
  // a field reading " Chat " is left as typed. The text is replaced only on a real difference,
  // such as a search changed from elsewhere.
  if (_search->text().trimmed().toLower() != _controller.search()) _search->setText(_controller.search());
  _rebuildBody();
}

void MiniAppsCatalogSheet::_rebuildBody() {
  // The body is rebuilt only when what it shows changed, so a busy flip keeps the focus.
  const auto shape = _controller.body();
  QString key;
  if (shape == MiniAppsCatalogController::Body::sections) {
    // The key lists headings and app ids in order: a heading "Chat" with apps 1 and 2 gives
    // "Chat|1|2", so adding, removing or moving an app changes it. Loading, empty and no match
    // leave it blank, and the shape alone decides.
    for (const auto& section : _controller.sections()) {
      key += section.heading;
      for (const MiniApp& app : section.apps) key += QLatin1Char('|') + app.id;
    }
  } else if (shape == MiniAppsCatalogController::Body::failed) {
    key = _controller.error();
  }
  if (_body && int(shape) == _bodyShape && key == _bodyKey) return;
  _bodyShape = int(shape);
  _bodyKey = key;
  // Deletion waits for the event loop, since the retry, reset or tile button that led here may
  // belong to this body; hiding it frees its space in the layout meanwhile.
  if (_body) {
    _body->hide();
    _body->deleteLater();
  }
  MiniAppsCatalogController* controller = &_controller;
  // Each case has to set `_body`: it may still point at the outgoing widget here, and the line
  // after the switch adds whatever it holds.
  switch (shape) {
    case MiniAppsCatalogController::Body::loading: {
      _body = new QWidget(this);
      auto* holder = new QVBoxLayout(_body);
      auto* progress = new QProgressBar(_body);
      progress->setObjectName(QStringLiteral("miniAppsLoading"));
      progress->setRange(0, 0);
      progress->setTextVisible(false);
      progress->setFixedWidth(120);
      holder->addStretch();
      holder->addWidget(progress, 0, Qt::AlignCenter);
      holder->addStretch();
      break;
    }
    case MiniAppsCatalogController::Body::failed:
      _body = ErrorState::network([controller] { controller->reload(); });
      break;
    case MiniAppsCatalogController::Body::empty:
      _body = new EmptyState(GlassIcon::appGrid, QStringLiteral("MiniApps пока нет"),
                             QStringLiteral("Добавьте первое приложение в backend-каталог."));
      break;
    case MiniAppsCatalogController::Body::noMatch:
      _body = new EmptyState(GlassIcon::searchOff, QStringLiteral("Ничего не найдено"),
                             QStringLiteral("Измените поиск или категорию."), QStringLiteral("Сбросить"),
                             [controller] { controller->resetFilters(); });
      break;
    case MiniAppsCatalogController::Body::sections: {
      auto* scroll = new QScrollArea(this);
      scroll->setObjectName(QStringLiteral("miniAppsSections"));
      scroll->setFrameShape(QFrame::NoFrame);
      scroll->setWidgetResizable(true);
      scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      auto* list = new QWidget(scroll);  // under the theme host, so its labels take the theme's colours
      auto* rows = new QVBoxLayout(list);
      rows->setContentsMargins(0, 0, 0, 0);
      rows->setSpacing(8);
      for (const auto& section : _controller.sections()) {
        QLabel* heading = SettingsPageFrame::text(section.heading, 15, list, true);
        heading->setObjectName(QStringLiteral("miniAppsSectionTitle"));
        rows->addWidget(heading);
        for (const MiniApp& app : section.apps) rows->addWidget(tileOf(_controller, app, section.actionLabel, list));
      }
      rows->addStretch();
      setTransparentScrollContent(scroll, list);
      _body = scroll;
      break;
    }
  }
  // Adding to the layout also makes the sheet the parent of bodies created without one.
  _bodyColumn->addWidget(_body, 1);
}

}  // namespace tamrix
