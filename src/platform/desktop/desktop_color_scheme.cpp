/*
 * Combines two sources into one brightness: the portal's preference in _portal, filled by an
 * asynchronous query and later change signals, and the application palette, used while _portal is
 * empty. _last starts with the palette's brightness and then holds the one last announced; both
 * paths compare with it, so brightnessChanged() is emitted only when the effective value differs.
 */
#include "platform/desktop/desktop_color_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace tamrix::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// `Read` wraps the value in one variant more than `SettingChanged` does; unwrap any depth.
std::optional<uint32_t> unwrapUint(QVariant value) {
  // At most four layers are taken off; a value still wrapped after that fails toUInt() and gives
  // none.
  for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
       ++depth) {
    value = value.value<QDBusVariant>().variant();
  }
  bool ok = false;
  const uint v = value.toUInt(&ok);
  if (!ok) return std::nullopt;
  return v;
}

}  // namespace

DesktopColorScheme::DesktopColorScheme(QObject* parent) : PlatformBrightness(parent) {
  _last = _paletteBrightness();
  if (qApp) qApp->installEventFilter(this);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    // Subscribed before the query, so a change made while the query is under way is not lost.
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(_onSettingChanged(QString, QString, QDBusVariant)));
    _queryPortal();
  }
}

DesktopColorScheme::~DesktopColorScheme() {
  if (qApp) qApp->removeEventFilter(this);
}

std::optional<Brightness> DesktopColorScheme::fromPortalValue(uint32_t value) {
  if (value == 1) return Brightness::dark;
  if (value == 2) return Brightness::light;
  return std::nullopt;
}

Brightness DesktopColorScheme::brightness() const { return _portal ? *_portal : _paletteBrightness(); }

Brightness DesktopColorScheme::_paletteBrightness() const {
  if (!qApp) return Brightness::light;
  const QColor window = QGuiApplication::palette().color(QPalette::Window);
  // lightness() runs from 0 to 255: a #202020 window gives 32, dark, and #f0f0f0 gives 240, light.
  return window.lightness() < 128 ? Brightness::dark : Brightness::light;
}

void DesktopColorScheme::_queryPortal() {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  call << kNamespace << kKey;
  // The call does not block; this object owns the watcher, and an error or no answer within 2
  // seconds leaves _portal as it was.
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusMessage reply = w->reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    const auto value = unwrapUint(reply.arguments().constFirst());
    if (value) _setPortalPreference(fromPortalValue(*value));
  });
}

void DesktopColorScheme::_onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
  if (nameSpace != kNamespace || key != kKey) return;
  const auto v = unwrapUint(value.variant());
  // An unreadable value here clears the preference and hands the choice back to the palette,
  // unlike in the query's reply, where it is ignored.
  _setPortalPreference(v ? fromPortalValue(*v) : std::nullopt);
}

void DesktopColorScheme::_setPortalPreference(std::optional<Brightness> preference) {
  _portal = preference;
  // _portal must be set first, as brightness() reads it. Going from no preference to dark over a
  // dark palette emits nothing.
  const Brightness now = brightness();
  if (now == _last) return;
  _last = now;
  Q_EMIT brightnessChanged();
}

bool DesktopColorScheme::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !_portal) {
    const Brightness now = brightness();
    if (now != _last) {
      _last = now;
      Q_EMIT brightnessChanged();
    }
  }
  return PlatformBrightness::eventFilter(watched, event);
}

}  // namespace tamrix::platform
