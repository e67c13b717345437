#pragma once

#include <QString>

namespace tamrix {

// Locations that several screens share.
class AppRoutes {
public:
  static QString tab(int index);
  static QString settingsSection(const QString& sectionId);
  static QString accountAccessWithReason(const QString& reason);
  static QString oemSetupFrom(const QString& source);
};

}  // namespace tamrix
