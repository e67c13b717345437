/*
 * Maps a settings section id to its frame in the split view and to its title, from two tables that
 * share no id. An id in neither table is framed as a hint.
 */
#include "features/main_screen/controllers/settings_sections.h"

#include "strings/tr.h"

namespace tamrix {

namespace {

struct TitledSection {
  const char* id;
  const char* titleKey;
};

// Pairs the section id with its translation key; the two can differ, as device_link and
// link_device do.
const TitledSection kTitled[] = {
    {"language", "language"},       {"device_link", "link_device"},
    {"notifications_diag", "notification_diagnostics_title"}, {"permissions", "permissions_check_title"},
    {"updates", "check_updates"},   {"storage", "storage_section_title"},
    {"about", "about_app"},
};

const char* const kOwnHeader[] = {"account", "profile", "accounts", "e2e", "interface", "my_devices",
                                  "my_qr", "call_security", "network", "quic", "media_library"};

}  // namespace

SettingsSections::Frame SettingsSections::frameOf(const QString& section) {
  for (const char* id : kOwnHeader) {
    if (section == QLatin1String(id)) return Frame::ownHeader;
  }
  for (const TitledSection& titled : kTitled) {
    if (section == QLatin1String(titled.id)) return Frame::titled;
  }
  return Frame::hint;
}

// Searches the titled table alone, so "network", which has its own header, gets the general
// settings title.
QString SettingsSections::titleOf(const QString& section) {
  for (const TitledSection& titled : kTitled) {
    if (section == QLatin1String(titled.id)) return tr(QString::fromLatin1(titled.titleKey));
  }
  return tr(QStringLiteral("settings"));
}

}  // namespace tamrix
