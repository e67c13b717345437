/*
 * Lays out one card with a hint and two small buttons, each of which hands its route to the push
 * callback given at construction. The pane does no linking itself and keeps no state; each button
 * holds its own copy of the callback.
 */
#include "screens/settings/panes/device_link_pane.h"

#include "design/glass_style.h"
#include "features/settings/widgets/settings_detail_card.h"
#include "strings/tr.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_text.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tamrix {

DeviceLinkPane::DeviceLinkPane(std::function<void(const QString&)> push, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("DeviceLinkPane"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* card = new SettingsDetailCard;
  card->column()->addWidget(new GlassText(tamrix::tr(QStringLiteral("desktop_link_second_device_hint")), 14, 400,
                                          [](const GlassStyle& s) { return s.scheme.onSurface; }));
  card->column()->addSpacing(4);
  auto* chips = new QHBoxLayout;
  chips->setSpacing(10);
  // One button's data: key is looked up through tr for the label, route goes to the callback, and
  // name becomes the object name.
  struct Chip {
    GlassIcon icon;
    const char* key;
    const char* route;
    const char* name;
  };
  for (const Chip& chip : {Chip{GlassIcon::search, "scan_qr", "/device-link/scan", "device_link_scan"},
                           Chip{GlassIcon::appGrid, "desktop_generate_qr", "/device-link/new", "device_link_new"}}) {
    const QString route = QString::fromLatin1(chip.route);
    auto* button = new AppButton(
        tamrix::tr(QString::fromLatin1(chip.key)),
        [push, route] {
          if (push) push(route);
        },
        AppButtonType::secondary, AppButtonSize::small);
    button->setIcon(chip.icon);
    button->setObjectName(QString::fromLatin1(chip.name));
    chips->addWidget(button);
  }
  chips->addStretch(1);
  card->column()->addLayout(chips);
  column->addWidget(card);
}

}  // namespace tamrix
