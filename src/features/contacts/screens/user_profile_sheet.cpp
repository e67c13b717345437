/*
 * Builds a person's profile sheet from a model and shows it in an overlay over a window. `_build`
 * lays out the whole sheet from `_model`, and `setModel` clears and builds it again when a loader
 * reports new data. Taps leave through `Actions`; `_closingThen` puts the closing of the sheet
 * before those that lead elsewhere, and `_actionRow` disables a row that has no action. `open`
 * shows a fixed model or one that a loader keeps fresh, and `openFromProfile` prepares either from
 * a profile view model.
 */
#include "features/contacts/screens/user_profile_sheet.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "utils/map_readers.h"
#include "widgets/avatars/cached_avatar.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace tamrix {
namespace {

// The in-app share and the QR fallback wait this long after the sheet closed before the next
// surface opens, so the two never animate at once.
constexpr int kAfterCloseMs = 180;

// Maps a trust tone to a colour of the current style. The two quiet tones share the 60% text
// colour after the switch, where a value outside the enum would end up as well.
QColor profileSheetToneColour(ProfileTone tone, const GlassStyle& s) {
  switch (tone) {
    case ProfileTone::positive:
      return s.tamrixColors.success;
    case ProfileTone::positiveLight:
      // A factor of 130 makes the success colour 30% brighter, which sets this tone apart from
      // `positive`.
      return s.tamrixColors.success.lighter(130);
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

GlassText* caption(const QString& text, double size, int weight, GlassText::ColorFn colour) {
  auto* label = new GlassText(text, size, weight, std::move(colour));
  label->setAlignment(Qt::AlignHCenter);
  return label;
}

}  // namespace

// Keeps a reference to `avatars`, so the service must outlive the sheet. The layout is made once
// here; `_build` only fills it and counts on finding it empty.
UserProfileSheet::UserProfileSheet(const UserProfileSheetModel& model, Actions actions, std::function<void()> close,
                                   AvatarCacheService& avatars, QWidget* parent)
    : QWidget(parent), _model(model), _actions(std::move(actions)), _close(std::move(close)), _avatars(avatars) {
  setObjectName(QStringLiteral("user_profile_sheet"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 8, 20, 16);
  layout->setSpacing(10);
  _build();
}

void UserProfileSheet::setModel(const UserProfileSheetModel& model) {
  // An equal model leaves the widgets alone, so a loader may report a change that alters nothing
  // without disturbing a press in progress.
  if (model == _model) return;
  _model = model;
  // Out of the tree at once (a change may come while one of its rows is pressed), deleted later.
  std::function<void(QLayout*)> clear = [&clear](QLayout* from) {
    while (QLayoutItem* item = from->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
      } else if (QLayout* inner = item->layout()) {
        // The presence and trust labels sit in a nested row layout. Without this step they would
        // stay on the sheet as leftovers next to the new ones.
        clear(inner);
      }
      // Spacers and stretches reach this line directly, having neither widget nor layout. For a
      // nested layout the item is the layout itself, emptied just before.
      delete item;
    }
  };
  clear(layout());
  _build();
}

// Adds everything from top to bottom in one pass. Rows for messages, sharing and calls stay in
// place but disabled when they can't be used, while the slot id, about, role, contact data, QR,
// edit and delete parts are left out when the model has nothing for them.
void UserProfileSheet::_build() {
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  layout->addWidget(_header());

  auto* name = caption(_model.name, 22, 700, [](const GlassStyle& s) { return s.scheme.onSurface; });
  name->setMaxLines(2);
  name->setObjectName(QStringLiteral("profile_name"));
  layout->addWidget(name);
  if (!_model.slotId.isEmpty()) {
    auto* slot = AppButton::secondary(
        [this] {
          // Reads the id from `_model` at the time of the tap; the button belongs to the sheet,
          // and a new model replaces it.
          if (_actions.copySlotId) _actions.copySlotId(_model.slotId);
        },
        _model.slotId, GlassIcon::contentCopy);
    slot->setObjectName(QStringLiteral("profile_slot"));
    slot->setAccessibleName(QStringLiteral("Скопировать ID ") + _model.slotId);
    layout->addWidget(slot, 0, Qt::AlignHCenter);
  }
  auto* chips = new QHBoxLayout;
  chips->setSpacing(8);
  chips->addStretch();
  auto* presence =
      new GlassText(_model.presence, 13, 600, [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.6); });
  presence->setObjectName(QStringLiteral("profile_presence"));
  chips->addWidget(presence);
  // Copied, because the label's colour function is handed a style later and must not refer to the
  // model.
  const ProfileTone tone = _model.trust.tone;
  auto* trust = new GlassText(_model.trust.text, 13, 700,
                              [tone](const GlassStyle& s) { return profileSheetToneColour(tone, s); });
  trust->setObjectName(QStringLiteral("profile_trust"));
  chips->addWidget(trust);
  chips->addStretch();
  layout->addLayout(chips);
  if (!_model.about.isEmpty()) {
    auto* about = caption(_model.about, 14, 400, [](const GlassStyle& s) { return s.scheme.onSurface; });
    about->setObjectName(QStringLiteral("profile_about"));
    layout->addWidget(about);
  }
  if (_model.role) {
    auto* role = caption(*_model.role, 13, 700, [](const GlassStyle& s) { return s.scheme.primary; });
    role->setObjectName(QStringLiteral("profile_role"));
    layout->addWidget(role);
  }
  // One heading serves both lines, so it appears when either the e-mail or the phone is known.
  if (_model.email || _model.phone) {
    layout->addWidget(
        new GlassText(QStringLiteral("Контакты"), 14, 700, [](const GlassStyle& s) { return s.scheme.primary; }));
    if (_model.email)
      layout->addWidget(new GlassText(QStringLiteral("Email: ") + *_model.email, 14, 400,
                                      [](const GlassStyle& s) { return s.scheme.onSurface; }));
    if (_model.phone)
      layout->addWidget(new GlassText(QStringLiteral("Телефон: ") + *_model.phone, 14, 400,
                                      [](const GlassStyle& s) { return s.scheme.onSurface; }));
  }
  layout->addSpacing(6);

  // Worked out once and captured by both share rows.
  const QString shareText = PersonProfileRules::shareText(_model.name, _model.slotId);
  layout->addWidget(_actionRow(QStringLiteral("profile_write"), QStringLiteral("Написать сообщение"),
                               int(GlassIcon::chatBubble), _model.canMessage, _closingThen(_actions.message)));
  layout->addWidget(_actionRow(QStringLiteral("profile_open"), QStringLiteral("Открыть профиль"),
                               int(GlassIcon::person), true, _closingThen(_actions.openProfile)));
  if (_model.showQrRow) {
    // A stored key with a handler for it wins and opens over the sheet, which stays. Otherwise the
    // fallback closes the sheet and opens after the delay. With neither handler `qr` stays empty,
    // and the row is shown disabled although `true` is passed for it.
    std::function<void()> qr;
    if (_model.qrKey && _actions.showAuthorizedQr) {
      const ContactPublicKey key = *_model.qrKey;
      auto show = _actions.showAuthorizedQr;
      qr = [show, key] { show(key); };
    } else if (_actions.showQrFallback) {
      auto fallback = _actions.showQrFallback;
      // The timer has its own copy of the function and no context object, so it still fires when
      // the sheet is gone by then.
      qr = _closingThen([fallback] { QTimer::singleShot(kAfterCloseMs, fallback); });
    }
    layout->addWidget(
        _actionRow(QStringLiteral("profile_qr"), QStringLiteral("Показать QR-код"), int(GlassIcon::lock), true, qr));
  }
  std::function<void()> inApp;
  if (_actions.shareInApp) {
    auto share = _actions.shareInApp;
    // Two steps: the tap closes the sheet and starts the timer, and the timer then passes the text
    // to the share action.
    inApp = _closingThen(
        [share, shareText] { QTimer::singleShot(kAfterCloseMs, [share, shareText] { share(shareText); }); });
  }
  layout->addWidget(_actionRow(QStringLiteral("profile_share_app"), QStringLiteral("Поделиться в Tamrix"),
                               int(GlassIcon::forward), _model.canShare, inApp));
  std::function<void()> external;
  if (_actions.shareExternal) {
    auto share = _actions.shareExternal;
    // Unlike the in-app share this leaves the sheet open and acts at once.
    external = [share, shareText] { share(shareText); };
  }
  layout->addWidget(_actionRow(QStringLiteral("profile_share_out"), QStringLiteral("Поделиться через приложения"),
                               int(GlassIcon::openInNew), _model.canShare, external));
  layout->addWidget(_actionRow(QStringLiteral("profile_call"), QStringLiteral("Позвонить"), int(GlassIcon::phone),
                               _model.canCall, _closingThen(_actions.call)));
  if (_model.canEdit)
    layout->addWidget(_actionRow(QStringLiteral("profile_edit"), QStringLiteral("Редактировать контакт"),
                                 int(GlassIcon::edit), true, _closingThen(_actions.edit)));
  if (_model.canDelete) {
    layout->addSpacing(4);
    // The last argument marks the row as dangerous, which gives it the warning look.
    layout->addWidget(_actionRow(QStringLiteral("profile_delete"), QStringLiteral("Удалить контакт"),
                                 int(GlassIcon::deleteBin), true, _closingThen(_actions.remove), true));
  }
  layout->addStretch();
}

std::function<void()> UserProfileSheet::_closingThen(std::function<void()> action) const {
  // An empty action stays empty instead of becoming a function that merely closes the sheet;
  // `_actionRow` relies on this to disable the row.
  if (!action) return {};
  auto close = _close;
  // Works on copies of both functions rather than on `this`. The sheet is told to close first, so
  // that whatever the action opens does not come up under it.
  return [close, action] {
    if (close) close();
    action();
  };
}

QWidget* UserProfileSheet::_header() {
  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("profile_header"));
  auto* column = new QVBoxLayout(header);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  CachedAvatarParams avatar;
  // `pageIndex` is not checked here: with a non-empty list the model must keep it between 0 and
  // the size minus one. Without pictures the URL stays unset and the avatar has the name and id to
  // go by.
  if (!_model.avatars.empty()) avatar.avatarUrl = _model.avatars[size_t(_model.pageIndex)].url;
  avatar.userId = _model.slotId;
  avatar.name = _model.name;
  avatar.size = 150;
  auto* picture = new CachedAvatar(avatar, _avatars);
  column->addWidget(picture, 0, Qt::AlignHCenter);
  auto* counter =
      caption(_model.counter, 13, 700, [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.7); });
  counter->setObjectName(QStringLiteral("profile_counter"));
  column->addWidget(counter);
  if (_model.showDots) {
    // One mark for each picture, the current one filled: three pictures on page 1, counted from 0,
    // give "·●·".
    QString dots;
    for (int i = 0; i < static_cast<int>(_model.avatars.size()); ++i)
      dots += i == _model.pageIndex ? QStringLiteral("●") : QStringLiteral("·");
    column->addWidget(caption(dots, 14, 700, [](const GlassStyle& s) { return s.scheme.primary; }));
  }
  // With a picture to open the caption is the viewer's button; otherwise it is only text.
  if (!_model.avatars.empty() && _actions.viewAvatars) {
    // The page is fixed when the button is built; a model with another page builds a new button.
    const int page = _model.pageIndex;
    auto view = _actions.viewAvatars;
    auto* hint = AppButton::secondary([view, page] { view(page); }, _model.caption, GlassIcon::openInNew);
    hint->setObjectName(QStringLiteral("profile_caption"));
    hint->setAccessibleName(_model.caption);
    column->addWidget(hint, 0, Qt::AlignHCenter);
  } else {
    auto* hint =
        caption(_model.caption, 13, 500, [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.6); });
    hint->setObjectName(QStringLiteral("profile_caption"));
    column->addWidget(hint);
  }
  return header;
}

QWidget* UserProfileSheet::_actionRow(const QString& objectName, const QString& label, int icon, bool enabled,
                                      std::function<void()> onTap, bool danger) {
  // Needs both the model's permission and a function to call. A person who can be called still
  // gets a disabled row when no call action was supplied, and so does one who can't be called when
  // there is one.
  const bool live = enabled && static_cast<bool>(onTap);
  // A row without a way to act reads as plain text, so it does not look like one that does.
  const AppButtonType type = !live    ? AppButtonType::tertiary
                             : danger ? AppButtonType::danger
                                      : AppButtonType::secondary;
  auto* row = new AppButton(label, live ? onTap : std::function<void()>(), type);
  row->setIcon(static_cast<GlassIcon>(icon));
  row->setFullWidth(true);
  row->setEnabled(live);
  row->setObjectName(objectName);
  row->setAccessibleName(label);
  return row;
}

GlassOverlay* UserProfileSheet::open(QWidget* window, AvatarCacheService& avatars, const UserProfileSheetModel& model,
                                     Actions actions) {
  const GlassStyle& style = glassStyleOf(window);
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, style.dark ? kBarrierDark : kBarrierLight));
  overlay->setObjectName(QStringLiteral("profile_sheet"));
  // The overlay is reached weakly from the close function and the resize handler, as either may
  // run when it has already gone.
  QPointer<GlassOverlay> guard(overlay);
  auto* content = new UserProfileSheet(
      model, std::move(actions),
      [guard] {
        if (guard) guard->close();
      },
      avatars);
  GlassBottomSheet::Options options;
  options.icon = GlassIcon::person;
  options.title = QStringLiteral("Профиль");
  options.maxSize = 0.9;
  options.minSize = 0.35;
  options.initialSize = 0.8;
  auto* sheet = new GlassBottomSheet(options, content);
  // The overlay asks for the card's place by its own size. The handler below covers the other
  // case, where the sheet changes its size while the overlay keeps its own.
  overlay->setCard(sheet, [sheet](const QSize& size, QWidget*) { return sheet->placement(size); });
  overlay->setCardShadows(22, GlassBottomSheet::frameShadows(style));
  QObject::connect(sheet, &GlassBottomSheet::sizeChanged, overlay, [guard, sheet] {
    if (guard) sheet->setGeometry(sheet->placement(guard->size()));
  });
  // Comes last, once the card, its shadows and the resize handler are in place.
  overlay->open();
  return overlay;
}

// Shows the loader's present model at once and replaces it as data arrives. The overlay becomes
// the loader's parent, so the caller hands over ownership and the loading ends with the sheet.
GlassOverlay* UserProfileSheet::open(QWidget* window, AvatarCacheService& avatars, UserProfileSheetLoader* loader,
                                     Actions actions) {
  GlassOverlay* overlay = open(window, avatars, loader->model(), std::move(actions));
  loader->setParent(overlay);
  // The overload above returns the overlay, so the sheet inside it is looked up by type.
  if (auto* content = overlay->findChild<UserProfileSheet*>()) {
    QPointer<UserProfileSheet> sheet(content);
    QObject::connect(loader, &UserProfileSheetLoader::changed, content, [sheet, loader] {
      if (sheet) sheet->setModel(loader->model());
    });
  }
  // Started after the connection, so that a change reported straight away still reaches the sheet.
  loader->load();
  return overlay;
}

// Fills gaps in the profile from the facts and overwrites nothing; a profile that is not an object
// starts as an empty one. A key counts as present even when its value is null. With a
// `display_name` in the profile, the name from the QR code is not used.
Json UserProfileSheet::personOf(const ProfileSheetVM& vm) {
  Json person = vm.profile.is_object() ? vm.profile : Json::object();
  if (!person.contains("slot_id") && !vm.facts.slotId.isEmpty()) person["slot_id"] = toStd(vm.facts.slotId);
  if (!person.contains("user_id") && vm.facts.userId) person["user_id"] = *vm.facts.userId;
  if (!person.contains("avatar_url") && vm.facts.avatarUrl) person["avatar_url"] = toStd(*vm.facts.avatarUrl);
  if (!person.contains("display_name") && !person.contains("name") && !vm.facts.qrName.isEmpty())
    person["name"] = toStd(vm.facts.qrName);
  return person;
}

// Translates the opener's functions into the sheet's own actions and facts. With `loading.ports`
// the sheet refreshes itself through a loader; without it the sheet shows the model built here and
// does not change.
GlassOverlay* UserProfileSheet::openFromProfile(QWidget* window, AvatarCacheService& avatars, const ProfileSheetVM& vm,
                                                OpenerActions opener, const Loading& loading) {
  const Json person = personOf(vm);
  // The key store of a loading sheet goes with its loader.
  auto* owner = loading.ports ? new QObject : nullptr;
  const ContactDetailsPorts ports = owner ? loading.ports(owner) : ContactDetailsPorts{};
  UserProfileSheetModel::Facts facts;
  facts.storedKey = vm.qrKey;
  // Several sources may know the picture, so they are offered in order: the facts first, then both
  // spellings of the key in the person's JSON.
  facts.avatars = PersonProfileRules::fallbackAvatars(
      {vm.facts.avatarUrl, mapread::textAt(person, {"avatar_url"}), mapread::textAt(person, {"avatarUrl"})},
      ports.baseUrl);
  // Permissions follow from what the opener supplied, so a row is not enabled without a function
  // behind it.
  facts.canMessage = static_cast<bool>(opener.writeMessage);
  facts.canCall = static_cast<bool>(opener.call);
  facts.hasShowQrFallback = static_cast<bool>(opener.showQr);
  QString name = PersonProfileRules::displayName(person);
  // A person without any usable name still needs a heading, and the same name goes into the share
  // text.
  if (name.isEmpty()) name = QStringLiteral("Пользователь");
  const UserProfileSheetModel model = UserProfileSheetModel::build(person, name, facts, QDateTime::currentDateTime());

  Actions actions;
  actions.message = opener.writeMessage;
  actions.call = opener.call;
  if (opener.showQr) {
    auto show = opener.showQr;
    // The opener shows its own QR code, so the key is not passed on. Both ways end in the same
    // function; they differ in `_build`, where the fallback closes the sheet and waits first.
    actions.showAuthorizedQr = [show](const ContactPublicKey&) { show(); };
    actions.showQrFallback = show;
  }
  // The actions below may run after the window has gone, and then they do nothing.
  QPointer<QWidget> guard(window);
  if (loading.openProfile) {
    actions.openProfile = [guard, person, open = loading.openProfile] {
      if (guard) open(person);
    };
  }
  // Ignores the ready text it is given: the mail link is made from the name and the slot id
  // instead.
  actions.shareExternal = [name, slot = model.slotId](const QString&) {
    QDesktopServices::openUrl(QUrl(PersonProfileRules::shareMailto(name, slot)));
  };
  actions.copySlotId = [](const QString& slot) {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(slot);
  };
  if (loading.shareInApp) {
    auto share = loading.shareInApp;
    actions.shareInApp = [guard, share](const QString& text) {
      if (guard) share(guard, text);
    };
  }
  if (!owner) return open(window, avatars, model, std::move(actions));
  auto* loader = new UserProfileSheetLoader(person, name, facts, ports);
  // Completes a chain of ownership: the overlay owns the loader and the loader owns the key store,
  // so closing the sheet releases all of them.
  owner->setParent(loader);
  return open(window, avatars, loader, std::move(actions));
}

}  // namespace tamrix
