#include "features/contacts/screens/contacts_screen.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/contacts/controllers/person_profile_rules.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"
#include "widgets/avatars/cached_avatar.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/states/contact_tile_skeleton.h"
#include "widgets/glass/states/empty_state.h"
#include "widgets/glass/states/error_state.h"
#include "widgets/glass/transparent_scroll.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <utility>

namespace tamrix {
namespace {

// A press held on a widget for half a second runs `action` (the avatar's gallery); a move or a
// release before then runs nothing. The timer runs only while the press lasts.
class LongPress : public QObject {
public:
  LongPress(QWidget* target, std::function<void()> action) : QObject(target), _action(std::move(action)) {
    _timer.setSingleShot(true);
    _timer.setInterval(500);
    QObject::connect(&_timer, &QTimer::timeout, this, [this] {
      _fired = true;
      if (_action) _action();
    });
    target->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        _fired = false;
        _timer.start();
        break;
      case QEvent::MouseButtonRelease:
        _timer.stop();
        // The release of a held press is no tap on the card.
        return std::exchange(_fired, false);
      case QEvent::Leave:
        _timer.stop();
        break;
      default:
        break;
    }
    return false;
  }

private:
  std::function<void()> _action;
  QTimer _timer;
  bool _fired = false;
};

constexpr int kSkeletonRows = 8;

GlassText* label(const QString& text, double size, int weight, GlassText::ColorFn colour) {
  auto* shown = new GlassText(text, size, weight, std::move(colour));
  shown->setSingleLine(true);
  return shown;
}

std::optional<int64_t> rowUserId(const Json& row) {
  for (const char* key : {"user_id", "linked_user_id"})
    if (const Json* value = mapread::present(row, key))
      if (auto id = safeInt(*value)) return id;
  return std::nullopt;
}

}  // namespace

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
  if (_controller) connect(_controller, &ContactsScreenController::changed, this, [this] { _rebuild(); });
  // The first body waits for the next turn of the loop: by then the owner has placed the screen,
  // and a tab or pane it keeps hidden is not built until it is shown.
  _stale = true;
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
  if (_stale) _rebuild();
}

void ContactsScreen::_rebuild() {
  if (!_controller) return;
  // A tab the window does not show is rebuilt when it is shown: the window builds this tab at
  // start behind the chat list, and a book of thousands of contacts would otherwise be laid out
  // as cards several times over (local rows, the sync, the key statuses) before anyone looks.
  if (!_placed || !isVisibleTo(window())) {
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
    delete item;
  }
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
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget;
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  for (const Json& row : _controller->filteredRows()) column->addWidget(_card(row));
  column->addStretch();
  setTransparentScrollContent(scroll, list);
  _body->addWidget(scroll, 1);
}

QWidget* ContactsScreen::_card(const Json& row) {
  auto* card = new GlassCard;
  card->setObjectName(QStringLiteral("contact_card"));
  const QString slot = mapread::textOr(mapread::present(row, "slot_id"));
  const QString name = PersonProfileRules::displayName(row);
  const bool online = mapread::present(row, "is_online") && row["is_online"] == Json(true);
  const auto userId = rowUserId(row);
  const auto& statuses = _controller->verification();
  const bool verified = userId && statuses.count(*userId) && statuses.at(*userId);

  auto* inner = new QWidget;
  auto* line = new QHBoxLayout(inner);
  // The list pane of the split view is narrow: the name keeps the room the actions leave.
  line->setContentsMargins(4, 8, 4, 8);
  line->setSpacing(8);
  CachedAvatarParams avatar;
  avatar.avatarUrl = mapread::textAt(row, {"avatar_url"});
  avatar.userId = slot;
  avatar.name = name;
  avatar.size = 50;
  avatar.isOnline = online;
  avatar.showOnlineIndicator = true;
  avatar.isBot = mapread::present(row, "is_bot") && row["is_bot"] == Json(true);
  avatar.botKind = mapread::textAt(row, {"bot_kind"});
  auto* picture = new CachedAvatar(avatar);
  if (auto gallery = _actions.gallery) new LongPress(picture, [gallery, row] { gallery(row); });
  line->addWidget(picture);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  const QString presence = PersonProfileRules::contactPresence(row, QDateTime::currentDateTime());
  texts->addWidget(label(presence, 12, 600, [online](const GlassStyle& s) {
    return online ? s.tamrixColors.success : withAlpha(s.scheme.onSurface, 0.6);
  }));
  auto* title = label(name, 16, 700, [](const GlassStyle& s) { return s.scheme.onSurface; });
  title->setObjectName(QStringLiteral("contact_name"));
  texts->addWidget(title);
  texts->addWidget(label(slot, 13, 500, [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.7); }));
  line->addLayout(texts, 1);
  auto* badge = label(verified ? QStringLiteral("✓") : QStringLiteral("○"), 16, 700, [verified](const GlassStyle& s) {
    return verified ? s.tamrixColors.success : withAlpha(s.scheme.onSurface, 0.5);
  });
  badge->setObjectName(verified ? QStringLiteral("contact_verified") : QStringLiteral("contact_unverified"));
  badge->setAccessibleName(verified ? QStringLiteral("Ключ подтверждён") : QStringLiteral("Ключ не подтверждён"));
  line->addWidget(badge);
  auto sheet = _actions.quickSheet;
  if (sheet) {
    auto* profile =
        new AppButton(QString(), [sheet, row] { sheet(row); }, AppButtonType::secondary, AppButtonSize::small);
    profile->setIcon(GlassIcon::person);
    profile->setObjectName(QStringLiteral("contact_quick_sheet"));
    profile->setAccessibleName(QStringLiteral("Профиль ") + name);
    line->addWidget(profile);
  }
  if (auto call = _actions.call) {
    auto* button = new AppButton(QString(), [call, row] { call(row); }, AppButtonType::secondary, AppButtonSize::small);
    button->setIcon(GlassIcon::phone);
    button->setObjectName(QStringLiteral("contact_call"));
    button->setToolTip(QStringLiteral("Позвонить"));
    button->setAccessibleName(QStringLiteral("Позвонить ") + name);
    line->addWidget(button);
  }
  card->setChild(inner);
  card->setAccessibleName(name + QStringLiteral(", ") + presence);
  if (!slot.isEmpty() && _actions.openChat) {
    auto open = _actions.openChat;
    card->setOnTap([open, row] { open(row); });
  }
  return card;
}

}  // namespace tamrix
