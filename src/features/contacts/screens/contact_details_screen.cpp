/*
 * Draws the contact details page from the controller's state and turns taps into the caller's
 * actions. The header is built once; everything below it lives in `_body`, which `_rebuild`
 * empties and refills on each `changed` signal and whenever the width crosses the two-column
 * limit. Card builders read the state at that moment and copy what their buttons need into the
 * callbacks, so a later state change does not alter a button already on screen. Actions that lead
 * elsewhere close the page first and then run.
 */
#include "features/contacts/screens/contact_details_screen.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "utils/map_readers.h"
#include "widgets/avatars/cached_avatar.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/states/error_state.h"
#include "widgets/glass/transparent_scroll.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tamrix {
namespace {

// Both positive tones share one colour here. The switch has no default, so a compiler with switch
// warnings on can point out a newly added tone; the two quiet tones leave it for the faded text
// colour below.
QColor toneColour(ProfileTone tone, const GlassStyle& s) {
  switch (tone) {
    case ProfileTone::positive:
    case ProfileTone::positiveLight:
      return s.tamrixColors.success;
    case ProfileTone::serverKey:
      return s.accent;
    case ProfileTone::warning:
      return s.tamrixColors.warning;
    case ProfileTone::danger:
      return s.destructive;
    case ProfileTone::primary:
      return s.scheme.primary;
    case ProfileTone::muted:
    case ProfileTone::secondaryText:
      break;
  }
  return withAlpha(s.scheme.onSurface, 0.6);
}

// The label is made without a parent. The layout it is added to gives it one, so a caller must add
// it or delete it.
GlassText* text(const QString& value, double size, int weight, GlassText::ColorFn colour) {
  auto* label = new GlassText(value, size, weight, std::move(colour));
  return label;
}

GlassText::ColorFn onSurface() {
  return [](const GlassStyle& s) { return s.scheme.onSurface; };
}

GlassText::ColorFn secondary() {
  return [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.6); };
}

// A small grey caption above its value.
QWidget* tile(const QString& caption, const QString& value, const QString& objectName) {
  auto* box = new QWidget;
  box->setObjectName(objectName);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addWidget(text(caption, 12, 500, secondary()));
  auto* shown = text(value, 15, 600, onSurface());
  // Long values, such as a fingerprint, are held to three lines so that one tile cannot stretch
  // the card.
  shown->setMaxLines(3);
  column->addWidget(shown);
  // Joins both labels into one phrase for screen readers, for example "Slot ID: 42" for the value
  // 42.
  box->setAccessibleName(caption + QStringLiteral(": ") + value);
  return box;
}

// The shared look of the card buttons: full width, with the label doubling as the accessible name.
// The object name is separate, so it stays the same when the label changes.
AppButton* button(const QString& objectName, const QString& label, GlassIcon icon, std::function<void()> onTap,
                  AppButtonType type = AppButtonType::secondary) {
  auto* b = new AppButton(label, std::move(onTap), type);
  b->setIcon(icon);
  b->setFullWidth(true);
  b->setObjectName(objectName);
  b->setAccessibleName(label);
  return b;
}

}  // namespace

// Builds the fixed header and an empty body, then subscribes to the controller and fills the body.
ContactDetailsScreen::ContactDetailsScreen(ContactDetailsController* controller, Actions actions,
                                           AvatarCacheService& avatars, QWidget* parent)
    : QWidget(parent), _controller(controller), _actions(std::move(actions)), _avatars(avatars) {
  setObjectName(QStringLiteral("contact_details_screen"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(10);
  auto* top = new QHBoxLayout;
  auto* back = AppButton::secondary(
      [this] {
        // Looked up at the tap, so the button does nothing when the caller gave no close action.
        if (_actions.close) _actions.close();
      },
      QStringLiteral("Назад"), GlassIcon::back);
  back->setObjectName(QStringLiteral("contact_details_back"));
  back->setToolTip(QStringLiteral("Назад"));
  back->setAccessibleName(QStringLiteral("Назад"));
  top->addWidget(back);
  auto* title = text(QStringLiteral("Профиль контакта"), 20, 700, onSurface());
  title->setSingleLine(true);
  top->addWidget(title, 1);
  layout->addLayout(top);
  _body = new QWidget;
  layout->addWidget(_body, 1);
  // Constructing the layout with `_body` installs it there. `_rebuild` casts it back to
  // `QVBoxLayout` without a check, so it must stay that type.
  new QVBoxLayout(_body);
  _body->layout()->setContentsMargins(0, 0, 0, 0);
  // Passing `this` as the context ends the connection when the screen is destroyed.
  if (_controller) connect(_controller, &ContactDetailsController::changed, this, [this] { _rebuild(); });
  // Shows the state the controller already has, without waiting for its first signal.
  _rebuild();
}

void ContactDetailsScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A width exactly at the limit counts as two columns, the same test `_rebuild` makes. Rebuilding
  // only when the answer changes keeps an ordinary resize from recreating every card.
  const bool two = event->size().width() >= kTwoColumnWidth;
  if (two != _twoColumn) _rebuild();
}

// Wraps an action so that the page closes before it runs. The callback holds copies of both
// functions and not `this`, because closing may take the screen down and its members could then no
// longer be read. Either function may be empty.
std::function<void()> ContactDetailsScreen::_leavingThen(std::function<void()> action) const {
  auto close = _actions.close;
  return [close, action] {
    if (close) close();
    if (action) action();
  };
}

// Returns the card and, through `body`, the column its caller fills below the title. The column
// belongs to the card's inner widget, so the pointer is good only as long as the card is.
QWidget* ContactDetailsScreen::_card(const QString& title, const QString& objectName, QVBoxLayout** body) {
  auto* card = new GlassCard;
  card->setObjectName(objectName);
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(10);
  column->addWidget(text(title, 17, 700, onSurface()));
  card->setChild(inner);
  *body = column;
  return card;
}

// Replaces the whole body with what the state calls for: a waiting line, an error with a retry, or
// the four main cards. Nothing is kept between runs, so a widget pointer taken from the body must
// not be stored elsewhere.
void ContactDetailsScreen::_rebuild() {
  if (!_controller) return;
  // Recorded before any card is built, so that `resizeEvent` compares against the shape actually
  // on screen.
  _twoColumn = width() >= kTwoColumnWidth;
  auto* layout = static_cast<QVBoxLayout*>(_body->layout());
  while (QLayoutItem* item = layout->takeAt(0)) {
    // Out of the tree at once (a rebuild may come from one of its own buttons), deleted later.
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // `takeAt` hands the item over to the caller. Deleting it frees only the layout's entry, not
    // the widget it pointed to, which is why the widget is dealt with above.
    delete item;
  }
  const ContactDetailsState& state = _controller->state();
  switch (state.body()) {
    case ContactDetailsState::Body::loading: {
      auto* waiting = text(QStringLiteral("Загрузка…"), 15, 500, secondary());
      waiting->setAlignment(Qt::AlignCenter);
      layout->addWidget(waiting, 1);
      return;
    }
    case ContactDetailsState::Body::error: {
      // The retry button may be pressed after the controller is gone; the guarded pointer is null
      // by then and the tap does nothing.
      QPointer<ContactDetailsController> controller = _controller;
      layout->addWidget(ErrorState::generic(state.error.value_or(QString()),
                                            [controller] {
                                              if (controller) controller->refresh();
                                            }),
                        1);
      return;
    }
    case ContactDetailsState::Body::cards:
      break;
  }
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  // Wide pages put who the person is and the keys on the left, chats and actions on the right. The
  // stretch at the end of each column keeps the shorter one at the top instead of spreading its
  // cards.
  if (_twoColumn) {
    auto* columns = new QHBoxLayout(content);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(14);
    auto* left = new QVBoxLayout;
    left->setSpacing(14);
    left->addWidget(_overview());
    left->addWidget(_security());
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->setSpacing(14);
    right->addWidget(_general());
    right->addWidget(_actionsCard());
    right->addStretch();
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
  } else {
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    if (state.error) column->addWidget(_updateCard());
    column->addWidget(_overview());
    column->addWidget(_security());
    column->addWidget(_general());
    column->addWidget(_actionsCard());
    column->addStretch();
  }
  setTransparentScrollContent(scroll, content);
  layout->addWidget(scroll, 1);
}

// The identity card: picture, name, presence and source chips, profile text, gallery strip and the
// dated tiles. Optional parts are left out entirely when they have nothing to show.
QWidget* ContactDetailsScreen::_overview() {
  const ContactDetailsState& state = _controller->state();
  QVBoxLayout* body = nullptr;
  QWidget* card = _card(QStringLiteral("Обзор"), QStringLiteral("contact_overview"), &body);
  const QString name = state.displayName();
  CachedAvatarParams avatar;
  // The first avatar is the one shown large; without any, the url stays unset and the avatar
  // widget has only the name and slot to go by.
  if (!state.avatars.empty()) avatar.avatarUrl = state.avatars.front().url;
  avatar.userId = state.slotId();
  avatar.name = name;
  avatar.size = 104;
  avatar.isOnline = PersonProfileRules::detailsOnline(state.person);
  avatar.showOnlineIndicator = true;
  auto* picture = new CachedAvatar(avatar, _avatars);
  body->addWidget(picture, 0, Qt::AlignHCenter);
  QPointer<ContactDetailsController> controller = _controller;
  // Reads the gallery again at the tap, since it may have changed after the buttons were made, and
  // so fits the index to the current size: index 4 in a gallery of 3 opens item 2. The empty case
  // must return first, because the upper bound would be -1, below the lower one.
  auto openGallery = [this, controller, name](int index) {
    if (!controller || !_actions.openGallery) return;
    const auto items = controller->galleryItems();
    if (items.empty()) return;
    _actions.openGallery(items, std::clamp(index, 0, int(items.size()) - 1), name);
  };
  if (!state.avatars.empty() && _actions.openGallery) {
    auto* view =
        AppButton::secondary([openGallery] { openGallery(0); }, QStringLiteral("Открыть фото"), GlassIcon::openInNew);
    view->setObjectName(QStringLiteral("contact_gallery"));
    view->setAccessibleName(QStringLiteral("Открыть фото"));
    body->addWidget(view, 0, Qt::AlignHCenter);
  }
  auto* title = text(name, 22, 700, onSurface());
  title->setAlignment(Qt::AlignHCenter);
  body->addWidget(title);
  auto* chips = new QHBoxLayout;
  chips->addStretch();
  chips->addWidget(text(PersonProfileRules::detailsPresence(state.person), 13, 600, secondary()));
  chips->addSpacing(10);
  chips->addWidget(text(PersonProfileRules::addedSource(state.person, state.storedKey, state.contact), 13, 600,
                        [](const GlassStyle& s) { return s.scheme.primary; }));
  chips->addStretch();
  body->addLayout(chips);
  if (state.about && !state.about->isEmpty()) {
    auto* about = text(*state.about, 14, 400, onSurface());
    about->setAlignment(Qt::AlignHCenter);
    body->addWidget(about);
  }
  // A failed gallery does not replace the page; the warning sits among the rest of the card. Its
  // button calls the controller's general `refresh()`, as the error page's does.
  if (state.avatarsError) {
    auto* warning = new QHBoxLayout;
    warning->addWidget(text(QStringLiteral("Не удалось загрузить галерею аватаров"), 13, 600,
                            [](const GlassStyle& s) { return s.tamrixColors.warning; }),
                       1);
    auto* retry = AppButton::secondary(
        [controller] {
          if (controller) controller->refresh();
        },
        QStringLiteral("Обновить"), GlassIcon::refresh);
    retry->setObjectName(QStringLiteral("contact_gallery_retry"));
    retry->setAccessibleName(QStringLiteral("Обновить галерею"));
    warning->addWidget(retry);
    body->addLayout(warning);
  }
  // A single avatar is already shown large above, so the strip starts at two.
  if (state.avatars.size() > 1) {
    auto* strip = new QHBoxLayout;
    strip->setSpacing(8);
    for (int i = 0; i < int(state.avatars.size()); ++i) {
      CachedAvatarParams small;
      small.avatarUrl = state.avatars[size_t(i)].url;
      small.name = name;
      small.size = 46;
      if (state.avatars[size_t(i)].isMain) small.borderWidth = 1.5;
      // The label counts from 1 while the callback passes the index from 0: the button "3" opens
      // item 2.
      auto* thumb = AppButton::secondary([openGallery, i] { openGallery(i); }, QString::number(i + 1));
      thumb->setAccessibleName(QStringLiteral("Фото %1").arg(i + 1));
      strip->addWidget(new CachedAvatar(small, _avatars));
      strip->addWidget(thumb);
    }
    strip->addStretch();
    body->addLayout(strip);
  }
  // The listed name keeps its tile and shows a dash when blank, whereas the system name's tile
  // below is dropped.
  const QString listed = mapread::textOr(mapread::present(state.person, "display_name")).trimmed();
  body->addWidget(tile(QStringLiteral("Имя в списке"), listed.isEmpty() ? QStringLiteral("—") : listed,
                       QStringLiteral("tile_listed_name")));
  body->addWidget(tile(QStringLiteral("Slot ID"), state.slotId(), QStringLiteral("tile_slot")));
  const QString system = mapread::textOr(mapread::present(state.person, "name")).trimmed();
  if (!system.isEmpty()) body->addWidget(tile(QStringLiteral("Имя в системе"), system, QStringLiteral("tile_name")));
  body->addWidget(tile(QStringLiteral("Последний визит"),
                       PersonProfileRules::formatDateTime(PersonProfileRules::lastSeen(state.person)),
                       QStringLiteral("tile_last_seen")));
  body->addWidget(
      tile(QStringLiteral("Добавлен"),
           PersonProfileRules::formatDateTime(PersonProfileRules::readDate(mapread::present(state.person, "added_at"))),
           QStringLiteral("tile_added")));
  return card;
}

// Draws on two sources: the mode and summary come from the outgoing encryption decision, while the
// fingerprint, key source and update time come from the resolved key. They can therefore differ,
// for example with a key present but no decision yet.
QWidget* ContactDetailsScreen::_security() {
  const ContactDetailsState& state = _controller->state();
  QVBoxLayout* body = nullptr;
  QWidget* card = _card(QStringLiteral("Безопасность"), QStringLiteral("contact_security"), &body);
  const ProfileLabel mode = PersonProfileRules::modeLabel(state.decision);
  // A separate copy for the colour callback, which may run after this method has returned.
  const ProfileTone tone = mode.tone;
  body->addWidget(text(mode.text, 16, 700, [tone](const GlassStyle& s) { return toneColour(tone, s); }));
  auto* summary = text(PersonProfileRules::securitySummary(state.decision), 13, 500, secondary());
  summary->setMaxLines(3);
  body->addWidget(summary);
  // Resolved once, so the tiles, the QR button and the copied fingerprint all speak of the same
  // key.
  const auto key = state.resolvedKey();
  const QString fingerprint = PersonProfileRules::fingerprint(key);
  body->addWidget(tile(QStringLiteral("Статус"), mode.text, QStringLiteral("tile_status")));
  body->addWidget(tile(QStringLiteral("Fingerprint"), fingerprint, QStringLiteral("tile_fingerprint")));
  body->addWidget(tile(QStringLiteral("Источник ключа"), PersonProfileRules::keySourceLabel(key),
                       QStringLiteral("tile_key_source")));
  body->addWidget(tile(QStringLiteral("Обновлён"),
                       PersonProfileRules::formatDateTime(key ? key->updatedAt : std::nullopt),
                       QStringLiteral("tile_key_updated")));
  // Needs permission, a key and a caller able to show the card. The callback carries its own copy
  // of the key, so the QR it opens matches the fingerprint displayed beside the button.
  if (state.qrAllowed() && key && _actions.showQr) {
    const QString name = state.displayName();
    const QString slot = state.slotId();
    const ContactPublicKey shown = *key;
    auto show = _actions.showQr;
    body->addWidget(button(QStringLiteral("contact_show_qr"), QStringLiteral("Показать QR"), GlassIcon::lock,
                           [show, name, shown, slot] { show(name, shown, slot); }));
  }
  auto copy = _actions.copyFingerprint;
  // The button stays in place without a key, but disabled and in the quieter style, as there is no
  // fingerprint to copy.
  const bool copyButtonLive = key.has_value();
  auto* copyButton = button(
      QStringLiteral("contact_copy_fingerprint"), QStringLiteral("Скопировать fingerprint"), GlassIcon::contentCopy,
      [copy, fingerprint] {
        if (copy) copy(fingerprint);
      },
      copyButtonLive ? AppButtonType::secondary : AppButtonType::tertiary);
  copyButton->setEnabled(copyButtonLive);
  body->addWidget(copyButton);
  if (_actions.rescanQr)
    body->addWidget(button(QStringLiteral("contact_rescan"), QStringLiteral("Пересканировать QR"), GlassIcon::refresh,
                           _leavingThen(_actions.rescanQr)));
  return card;
}

// Shows the direct chat, the number of shared chats, the last sync when known, and a short list of
// recent chats.
QWidget* ContactDetailsScreen::_general() {
  const ContactDetailsState& state = _controller->state();
  QVBoxLayout* body = nullptr;
  QWidget* card = _card(QStringLiteral("Общее"), QStringLiteral("contact_general"), &body);
  auto openChat = _actions.openChat;
  auto close = _actions.close;
  // Makes a tap callback for one chat. The entry is copied into it, because the reference points
  // into state or a local list that may be gone by the tap. The page closes first, then the chat
  // opens.
  auto opening = [openChat, close](const PersonChatEntry& entry) {
    return [openChat, close, entry] {
      if (close) close();
      if (openChat) openChat(entry);
    };
  };
  if (!state.directChat) {
    body->addWidget(text(QStringLiteral("Личный чат пока не найден."), 14, 500, secondary()));
  } else {
    body->addWidget(text(QStringLiteral("Личный чат"), 15, 700, onSurface()));
    auto* preview = text(state.directChat->preview, 14, 400, onSurface());
    preview->setMaxLines(2);
    body->addWidget(preview);
    body->addWidget(
        text(QStringLiteral("Активность: ") + PersonProfileRules::formatDateTime(state.directChat->lastActivityAt), 13,
             500, secondary()));
    body->addWidget(button(QStringLiteral("contact_open_direct"), QStringLiteral("Открыть личный чат"),
                           GlassIcon::chatBubble, opening(*state.directChat)));
  }
  body->addWidget(
      tile(QStringLiteral("Общих чатов"), QString::number(state.chats.size()), QStringLiteral("tile_shared")));
  if (state.lastSync)
    body->addWidget(tile(QStringLiteral("Последняя синхронизация"), PersonProfileRules::formatDateTime(state.lastSync),
                         QStringLiteral("tile_last_sync")));
  // The direct chat is passed in so that it is not listed a second time under the recent ones.
  const auto recent = PersonProfileRules::recentChats(state.chats, state.directChat);
  if (!recent.empty()) {
    body->addWidget(text(QStringLiteral("Недавние общие чаты"), 14, 700, onSurface()));
    for (const PersonChatEntry& entry : recent) {
      auto* row = button(QStringLiteral("contact_recent_chat"), entry.title, GlassIcon::chevronRight, opening(entry));
      row->setToolTip(QStringLiteral("Открыть чат"));
      body->addWidget(row);
    }
    const int more = int(state.chats.size()) - int(recent.size());
    if (more > 0) body->addWidget(text(QStringLiteral("И ещё %1 чат(ов)").arg(more), 13, 500, secondary()));
  }
  return card;
}

// Offers what the caller supports. Writing, calling, editing and deleting disappear when their
// action is missing; the two share buttons always stay and are only disabled, since they also
// depend on the person having a slot id.
QWidget* ContactDetailsScreen::_actionsCard() {
  const ContactDetailsState& state = _controller->state();
  QVBoxLayout* body = nullptr;
  QWidget* card = _card(QStringLiteral("Действия"), QStringLiteral("contact_actions"), &body);
  if (_actions.message)
    body->addWidget(button(QStringLiteral("contact_write"), QStringLiteral("Написать"), GlassIcon::chatBubble,
                           _leavingThen(_actions.message), AppButtonType::primary));
  if (_actions.call)
    body->addWidget(button(QStringLiteral("contact_call"), QStringLiteral("Позвонить"), GlassIcon::phone,
                           _leavingThen(_actions.call)));
  const QString name = state.displayName();
  const QString slot = state.slotId();
  auto inApp = _actions.shareInApp;
  // Sharing needs both a slot id, which the text is built around, and a handler to take it.
  const bool shareAppLive = PersonProfileRules::canShare(slot) && static_cast<bool>(inApp);
  auto* shareApp = button(
      QStringLiteral("contact_share_app"), QStringLiteral("Поделиться в Tamrix"), GlassIcon::forward,
      [inApp, name, slot] {
        // The in-app handler receives the finished text, while the external one below gets the
        // name and slot id and forms its own message.
        if (inApp && !slot.isEmpty()) inApp(PersonProfileRules::shareText(name, slot));
      },
      shareAppLive ? AppButtonType::secondary : AppButtonType::tertiary);
  shareApp->setEnabled(shareAppLive);
  body->addWidget(shareApp);
  auto external = _actions.shareExternal;
  const bool shareOutLive = PersonProfileRules::canShare(slot) && static_cast<bool>(external);
  auto* shareOut = button(
      QStringLiteral("contact_share_out"), QStringLiteral("Поделиться через приложения"), GlassIcon::openInNew,
      [external, name, slot] {
        if (external && !slot.isEmpty()) external(name, slot);
      },
      shareOutLive ? AppButtonType::secondary : AppButtonType::tertiary);
  shareOut->setEnabled(shareOutLive);
  body->addWidget(shareOut);
  if (_actions.edit)
    body->addWidget(button(QStringLiteral("contact_edit"), QStringLiteral("Редактировать контакт"), GlassIcon::edit,
                           _leavingThen(_actions.edit)));
  if (_actions.remove) {
    auto confirm = _actions.confirmDelete;
    auto leaving = _leavingThen(_actions.remove);
    // The answer to the confirmation can arrive after this screen has gone, so its callback holds
    // a guarded pointer.
    QPointer<ContactDetailsScreen> self(this);
    body->addWidget(button(
        QStringLiteral("contact_delete"), QStringLiteral("Удалить контакт"), GlassIcon::deleteBin,
        [confirm, leaving, self] {
          // Without a way to ask, the tap removes nothing.
          if (!confirm) return;
          confirm([leaving, self](bool yes) {
            // The page stays open while the question is shown. Only a yes, with the screen still
            // there, closes it and then runs the removal; a no leaves everything as it was.
            if (yes && self) leaving();
          });
        },
        AppButtonType::danger));
  }
  return card;
}

// Holds a fixed note, not the error's own text. It has no state to reset, because the body is
// built afresh each time and the card is simply not added once the error is gone.
QWidget* ContactDetailsScreen::_updateCard() {
  QVBoxLayout* body = nullptr;
  QWidget* card = _card(QStringLiteral("Обновление"), QStringLiteral("contact_update"), &body);
  auto* note = text(QStringLiteral("Часть данных профиля не обновилась. Показываем локальный снимок."), 14, 500,
                    [](const GlassStyle& s) { return s.tamrixColors.error; });
  note->setMaxLines(3);
  body->addWidget(note);
  return card;
}

}  // namespace tamrix
