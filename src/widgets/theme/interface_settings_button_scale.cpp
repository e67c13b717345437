#include "widgets/theme/interface_settings_button_scale.h"

#include "providers/theme_provider.h"

#include <QWidget>

namespace tamrix {

double InterfaceSettingsButtonScale::buttonScale(const ThemeProvider* provider) {
  return provider ? provider->config().iconScale : 1.0;
}

double InterfaceSettingsButtonScale::buttonScale(QWidget* view, ThemeProvider* provider) {
  if (view && provider) {
    // One subscription per view: a view that reads the scale on every paint must not pile them up.
    const char* flag = "_tamrixButtonScaleSubscribed";
    if (!view->property(flag).toBool()) {
      view->setProperty(flag, true);
      QObject::connect(provider, &ThemeProvider::changed, view, [view] {
        view->updateGeometry();
        view->update();
      });
    }
  }
  return buttonScale(provider);
}

}  // namespace tamrix
