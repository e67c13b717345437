/*
 * Loads two boolean switches from the preferences store and serves them from memory; changing the
 * fluid switch updates memory, queues the write and then announces it.
 */
#include "providers/interface_settings_provider.h"

#include "platform/preferences.h"

namespace tamrix {

using platform::Preferences;

namespace {

// The one key the flag lives under, for loading and writing alike.
const QString kFluidKey = QStringLiteral("use_expressive_ui");
const QString kParallaxKey = QStringLiteral("parallax_enabled");

}  // namespace

InterfaceSettingsProvider::InterfaceSettingsProvider(platform::Preferences& prefs, QObject* parent)
    : QObject(parent), _prefs(prefs) {
  // Queued, so the creator can connect to `changed` before the load announces anything.
  QMetaObject::invokeMethod(this, &InterfaceSettingsProvider::loadSettings, Qt::QueuedConnection);
}

void InterfaceSettingsProvider::loadSettings() {
  if (_loaded) return;
  // Set before reading, so a load that ends early is not repeated.
  _loaded = true;
  for (const QString& key : {kFluidKey, kParallaxKey}) {
    const auto type = _prefs.typeOf(key);
    if (type != Preferences::Type::absent && type != Preferences::Type::boolean) return;
    const bool value = _prefs.getBool(key).value_or(true);
    (key == kFluidKey ? _useFluidUI : _parallaxEnabled) = value;
  }
  Q_EMIT changed();
}

void InterfaceSettingsProvider::setUseFluidUI(bool value) {
  if (value == _useFluidUI) return;
  _useFluidUI = value;
  // The lambda keeps its own copy of the value: switching to false and then to true queues two
  // writes in that order, so the later one is stored last.
  QMetaObject::invokeMethod(
      this, [this, value] { _saveBool(value); }, Qt::QueuedConnection);
  Q_EMIT changed();
}

void InterfaceSettingsProvider::_saveBool(bool value) { _prefs.setBool(kFluidKey, value); }

}  // namespace tamrix
