/*
 * Builds a contact's profile card from the view model and opens it as a bottom sheet in a modal
 * overlay. The profile JSON and the facts supply the avatar and the name, and each button appears
 * only when its callback is set and, for the QR and call buttons, the model holds the matching
 * value. Button handlers watch the overlay through a QPointer, since they can run after it is
 * gone. The sheet's geometry comes from the overlay's size and is computed again whenever the
 * sheet reports a change.
 */
#include "features/conversation/screens/conversation_profile_sheet.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/avatars/cached_avatar.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace tamrix {

namespace {

// A missing key, a value of another type and a blank string all give nullopt, so the caller can
// simply try its next key. The type is checked before the text is read.
std::optional<QString> textOf(const Json& map, const char* key) {
  if (!map.is_object() || !map.contains(key) || !map[key].is_string()) return std::nullopt;
  const QString text = toQString(map[key].get<std::string>()).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

// The first key with visible text wins: {"name": "  ", "display_name": "Ann"} gives "Ann". The QR
// name is the last resort and is returned untrimmed, even when empty.
QString ConversationProfileSheet::nameOf(const ProfileSheetVM& vm) {
  for (const char* key : {"name", "display_name", "displayName"})
    if (const auto name = textOf(vm.profile, key)) return *name;
  return vm.facts.qrName;
}

GlassOverlay* ConversationProfileSheet::open(QWidget* window, const ProfileSheetVM& vm, Actions actions) {
  const GlassStyle& style = glassStyleOf(window);
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, style.dark ? kBarrierDark : kBarrierLight));
  overlay->setObjectName(QStringLiteral("profile_sheet"));
  QPointer<GlassOverlay> guard(overlay);
  // A button closes the sheet first, then runs its action.
  const auto closingThen = [guard](std::function<void()> action) {
    // Both captures are copies, because the handler runs long after open() has returned. The
    // action still runs when the overlay is already gone; an empty action is skipped.
    return [guard, action] {
      if (guard) guard->close();
      if (action) action();
    };
  };

  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(20, 8, 20, 16);
  layout->setSpacing(12);
  CachedAvatarParams avatar;
  avatar.avatarUrl = vm.facts.avatarUrl;
  // The slot id has priority. With an empty slot id and user id 42 the avatar gets "42"; with
  // neither it gets no id.
  avatar.userId = vm.facts.slotId.isEmpty()
                      ? (vm.facts.userId ? std::optional<QString>(QString::number(*vm.facts.userId)) : std::nullopt)
                      : std::optional<QString>(vm.facts.slotId);
  const QString name = nameOf(vm);
  avatar.name = name;
  avatar.size = 72;
  layout->addWidget(new CachedAvatar(avatar), 0, Qt::AlignHCenter);
  auto* title = new GlassText(name, 20, 700, [](const GlassStyle& s) { return s.scheme.onSurface; });
  title->setAlignment(Qt::AlignHCenter);
  title->setSingleLine(true);
  title->setObjectName(QStringLiteral("profile_name"));
  layout->addWidget(title);
  layout->addSpacing(4);

  // Without a way to write (a member without an account id) the sheet offers no "Написать".
  if (actions.writeMessage) {
    auto* write = AppButton::primary(GlassIcon::chatBubble, closingThen(actions.writeMessage),
                                     QStringLiteral("Написать сообщение"));
    write->setObjectName(QStringLiteral("profile_write"));
    write->setFullWidth(true);
    layout->addWidget(write);
  }
  if (vm.qrKey && actions.showQr) {
    auto* qr = AppButton::secondary(closingThen(actions.showQr), QStringLiteral("Показать QR-код"), GlassIcon::lock);
    qr->setObjectName(QStringLiteral("profile_qr"));
    qr->setFullWidth(true);
    layout->addWidget(qr);
  }
  if (!vm.callRequest.is_null() && actions.call) {
    auto* call = AppButton::secondary(closingThen(actions.call), QStringLiteral("Позвонить"), GlassIcon::phone);
    call->setFullWidth(true);
    layout->addWidget(call);
  }
  // Takes up spare height, so the buttons stay right under the name in a tall sheet.
  layout->addStretch();

  GlassBottomSheet::Options options;
  options.icon = GlassIcon::person;
  options.title = QStringLiteral("Профиль");
  options.maxSize = 0.9;
  options.minSize = 0.35;
  options.initialSize = 0.72;
  auto* sheet = new GlassBottomSheet(options, content);
  overlay->setCard(sheet, [sheet](const QSize& size, QWidget*) { return sheet->placement(size); });
  overlay->setCardShadows(22, GlassBottomSheet::frameShadows(style));
  // With the overlay as context object, the connection ends together with it.
  QObject::connect(sheet, &GlassBottomSheet::sizeChanged, overlay, [guard, sheet] {
    if (guard) sheet->setGeometry(sheet->placement(guard->size()));
  });
  overlay->open();
  return overlay;
}

}  // namespace tamrix
