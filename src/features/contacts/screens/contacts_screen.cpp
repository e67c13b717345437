/*
 * Shows the state of a contacts controller as one of several bodies above a fixed add button. Each
 * `changed` signal leads to `_rebuild`, which empties the body column and fills it again for the
 * controller's current state; `_showRows` handles the state that has contacts. Two flags postpone
 * that work: `_placed` turns true one event loop turn after construction, and `_stale` remembers a
 * rebuild that was skipped while the screen was hidden. Row taps are turned back into the
 * contact's JSON and passed to `Actions`.
 */
#include "features/contacts/screens/contacts_screen.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/contacts/controllers/person_profile_rules.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/states/contact_tile_skeleton.h"
#include "widgets/glass/states/empty_state.h"
#include "widgets/glass/states/error_state.h"
#include "widgets/glass/transparent_scroll.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tamrix {
namespace {

constexpr int kSkeletonRows = 8;

// The first key whose value reads as an integer wins, so `linked_user_id` also serves when
// `user_id` is there but unreadable. A row with only `linked_user_id` 42 gives 42; a row with
// neither gives nothing.
std::optional<int64_t> rowUserId(const Json& row) {
  for (const char* key : {"user_id", "linked_user_id"})
    if (const Json* value = mapread::present(row, key))
      if (auto id = safeInt(*value)) return id;
  return std::nullopt;
}

}  // namespace

// Rounds up so that a fractional inset is fully cleared, and keeps at least the 12 px of the
// constructor: 0 gives 12, 70.2 gives 71. Margins that come out equal are not set again, which
// spares a layout pass.
void ContactsScreen::setBottomInset(double inset) {
  QMargins margins = layout()->contentsMargins();
  margins.setBottom(int(std::ceil(std::max(12.0, inset))));
  if (margins != layout()->contentsMargins()) layout()->setContentsMargins(margins);
}

ContactsScreen::ContactsScreen(ContactsScreenController* controller, Actions actions, double topInset, QWidget* parent)
    : QWidget(parent), _controller(controller), _actions(std::move(actions)) {
  setObjectName(QStringLiteral("contacts_screen"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, int(topInset), 12, 12);
  layout->setSpacing(8);
  auto* content = new QWidget;
  _body = new QVBoxLayout(content);
  _body->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content, 1);
  auto* add = AppButton::primary(
      GlassIcon::personAdd,
      [this] {
        if (_actions.add) _actions.add();
      },
      QStringLiteral("Добавить контакт"));
  add->setObjectName(QStringLiteral("contacts_add"));
  add->setAccessibleName(QStringLiteral("Добавить контакт"));
  add->setToolTip(QStringLiteral("Добавить контакт"));
  layout->addWidget(add, 0, Qt::AlignRight);
  // Every change rebuilds the whole body; there is no partial update.
  if (_controller) connect(_controller, &ContactsScreenController::changed, this, [this] { _rebuild(); });
  // The first body waits for the next turn of the loop: by then the owner has placed the screen,
  // and a tab or pane it keeps hidden is not built until it is shown.
  _stale = true;
  // With `this` as context the queued call is dropped if the screen is destroyed first. A show
  // event that comes earlier finds `_placed` false and leaves `_stale` set, so the first build
  // still happens here.
  QMetaObject::invokeMethod(
      this,
      [this] {
        _placed = true;
        if (_stale) _rebuild();
      },
      Qt::QueuedConnection);
}

void ContactsScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Catches up on changes that came while the screen was hidden; several of them cost one rebuild.
  if (_stale) _rebuild();
}

void ContactsScreen::_rebuild() {
  if (!_controller) return;
  // A tab the window does not show is rebuilt when it is shown: the window builds this tab at
  // start behind the chat list, and a book of thousands of contacts would otherwise be laid out
  // as cards several times over (local rows, the sync, the key statuses) before anyone looks.
  if (!_placed || !isVisibleTo(window())) {
    // Remembered for `showEvent` or the queued first build, whichever finds the screen visible.
    _stale = true;
    return;
  }
  _stale = false;
  while (QLayoutItem* item = _body->takeAt(0)) {
    // Out of the tree at once (a rebuild may come from one of its own buttons), deleted later.
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // `takeAt` gives the layout item to the caller, and deleting it does not delete the widget,
    // which is handled apart above.
    delete item;
  }
  // The retry buttons hold the controller weakly, since they may still be clicked after it has
  // gone.
  QPointer<ContactsScreenController> controller = _controller;
  switch (_controller->body()) {
    case ContactsScreenController::Body::loading:
      for (int i = 0; i < kSkeletonRows; ++i) _body->addWidget(new ContactTileSkeleton);
      _body->addStretch();
      return;
    case ContactsScreenController::Body::error:
      _body->addWidget(ErrorState::generic(_controller->errorText().value_or(QString()),
                                           [controller] {
                                             if (controller) controller->load();
                                           }),
                       1);
      return;
    case ContactsScreenController::Body::syncFailedEmpty: {
      auto* failed = new ErrorState(GlassIcon::cloudOff, QStringLiteral("Не удалось обновить контакты"),
                                    QStringLiteral("Потяните экран вниз для обновления или нажмите «Повторить»."),
                                    QStringLiteral("Повторить"), [controller] {
                                      if (controller) controller->load(true);
                                    });
      failed->setObjectName(QStringLiteral("contacts_sync_failed"));
      _body->addWidget(failed, 1);
      return;
    }
    case ContactsScreenController::Body::empty: {
      // Copied into the handler, so the button does not reach back into the screen for it.
      auto add = _actions.add;
      auto* empty = EmptyState::contacts([add] {
        if (add) add();
      });
      empty->setObjectName(QStringLiteral("contacts_empty"));
      _body->addWidget(empty, 1);
      return;
    }
    case ContactsScreenController::Body::searchEmpty:
      _body->addWidget(EmptyState::searchEmpty(_controller->searchText()), 1);
      return;
    // The one state that goes on below; the others have returned, so the sync banner appears above
    // rows and nowhere else.
    case ContactsScreenController::Body::rows:
      break;
  }
  if (_controller->syncFailedBanner()) {
    auto* banner = new QWidget;
    banner->setObjectName(QStringLiteral("contacts_sync_banner"));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(4, 0, 4, 0);
    auto* text = new GlassText(QStringLiteral("Синхронизация не удалась. Показаны сохранённые контакты."), 13, 600,
                               [](const GlassStyle& s) { return s.tamrixColors.warning; });
    text->setMaxLines(3);
    row->addWidget(text, 1);
    auto* retry = new AppButton(
        QStringLiteral("Повторить"),
        [controller] {
          if (controller) controller->load(true, false);
        },
        AppButtonType::tertiary);
    retry->setObjectName(QStringLiteral("contacts_sync_retry"));
    retry->setAccessibleName(QStringLiteral("Повторить синхронизацию"));
    row->addWidget(retry);
    _body->addWidget(banner);
  }
  _showRows();
}

void ContactsScreen::setAvatarPictures(AvatarPictures* pictures) {
  _avatars = pictures;
  // Reaches the rows on screen now; the stored pointer serves the views that later rebuilds
  // create.
  if (_rowsView) _rowsView->setAvatarPictures(pictures);
}

void ContactsScreen::_showRows() {
  // What each row shows is worked out here once; painting reads it only.
  auto rows = std::make_shared<std::vector<ContactRow>>();
  const auto& statuses = _controller->verification();
  const QDateTime now = QDateTime::currentDateTime();
  // Takes the controller's filtered list in its own order, so a row's index in the view matches
  // its place in that list.
  for (const Json& source : _controller->filteredRows()) {
    ContactRow row;
    row.source = source;
    row.slot = mapread::textOr(mapread::present(source, "slot_id"));
    row.name = PersonProfileRules::displayName(source);
    // Only a JSON `true` counts, not a 1 or the text "true". The presence check comes first
    // because indexing a const object by a missing key is not allowed.
    row.online = mapread::present(source, "is_online") && source["is_online"] == Json(true);
    row.presence = PersonProfileRules::contactPresence(source, now);
    const auto userId = rowUserId(source);
    // A contact without a user id, or one whose status is not known yet, is shown as not verified.
    row.verified = userId && statuses.count(*userId) && statuses.at(*userId);
    row.avatar.avatarUrl = mapread::textAt(source, {"avatar_url"});
    row.avatar.userId = row.slot;
    row.avatar.name = row.name;
    row.avatar.size = ContactRowsView::kAvatar;
    row.avatar.isOnline = row.online;
    row.avatar.showOnlineIndicator = true;
    row.avatar.isBot = mapread::present(source, "is_bot") && source["is_bot"] == Json(true);
    row.avatar.botKind = mapread::textAt(source, {"bot_kind"});
    rows->push_back(std::move(row));
  }
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* view = new ContactRowsView;
  // The two row buttons depend on whether their actions were supplied, so no button is offered
  // that would do nothing.
  view->setButtons(static_cast<bool>(_actions.quickSheet), static_cast<bool>(_actions.call));
  view->setAvatarPictures(_avatars);
  view->setRows(rows);
  // The intents carry the row as shown: a rebuild between press and release does not retarget them.
  const auto sourceOf = [view](int index) -> std::optional<Json> {
    const ContactRows& shown = view->rows();
    // An index outside the shown rows gives no row, and `route` then drops the tap.
    if (index < 0 || index >= int(shown->size())) return std::nullopt;
    return (*shown)[size_t(index)].source;
  };
  // Adapts a row action to the view's index signals. The action gets a copy of the row's JSON, so
  // it may set off a rebuild that replaces the rows while it is still using its argument. An empty
  // action makes the signal a no-op.
  const auto route = [sourceOf](std::function<void(const Json&)> action) {
    return [sourceOf, action](int index) {
      if (!action) return;
      if (auto row = sourceOf(index)) action(*row);
    };
  };
  connect(view, &ContactRowsView::rowTapped, this, route(_actions.openChat));
  connect(view, &ContactRowsView::avatarLongPressed, this, route(_actions.gallery));
  connect(view, &ContactRowsView::profileTapped, this, route(_actions.quickSheet));
  connect(view, &ContactRowsView::callTapped, this, route(_actions.call));
  setTransparentScrollContent(scroll, view);
  // Held weakly: it clears itself once a later rebuild has had the view deleted.
  _rowsView = view;
  _body->addWidget(scroll, 1);
}

}  // namespace tamrix
