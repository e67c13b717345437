/*
 * Turns the server's JSON for an app into a `MiniApp` and works out its catalog category. Reading
 * is lenient: a missing or unusable field leaves a default and throws nothing here.
 */
#include "features/mini_apps/data/mini_app.h"

#include "utils/json_text_form.h"
#include "utils/map_readers.h"

namespace tamrix {

QStringList MiniApp::stringList(const Json& value) {
  QStringList out;
  if (!value.is_array()) return out;
  for (const Json& element : value) {
    const QString text = jsonTextForm(element).value_or(QString()).trimmed();
    if (!text.isEmpty()) out.append(text);
  }
  return out;
}

MiniApp MiniApp::fromJson(const Json& json) {
  MiniApp app;
  // Not an object: the caller gets an app with an empty id, so callers that need a real one test
  // the type first.
  if (!json.is_object()) return app;
  app.id = mapread::textAt(json, "id").value_or(QString());
  app.slug = mapread::textAt(json, "slug").value_or(QString());
  app.name = mapread::textAt(json, "name").value_or(QStringLiteral("Mini App"));
  app.description = mapread::textAt(json, "description");
  if (const auto it = json.find("available_scopes"); it != json.end()) app.availableScopes = stringList(*it);
  if (const auto it = json.find("installed"); it != json.end()) app.installed = it->is_boolean() && it->get<bool>();
  // Any other type leaves the empty object, and `catalogCategory` then goes by the slug.
  if (const auto it = json.find("manifest"); it != json.end() && it->is_object()) app.manifest = *it;
  return app;
}

QString MiniApp::catalogCategory() const {
  if (const auto it = manifest.find("category"); it != manifest.end()) {
    const QString own = jsonTextForm(*it).value_or(QString()).trimmed();
    if (!own.isEmpty()) return own;
  }
  // Order matters: the first word found wins ("filebot" is a files app, not a bot).
  static const std::pair<const char*, const char*> kWords[] = {
      {"task", "tasks"}, {"file", "files"},        {"ai", "ai"},          {"poll", "polls"},
      {"crm", "crm"},    {"calendar", "calendar"}, {"event", "calendar"}, {"bot", "bots"},
  };
  // The table's order decides, not the position in the slug: "event-poll" gives "polls", because
  // "poll" is listed before "event".
  const QString lower = slug.toLower();
  for (const auto& [word, category] : kWords) {
    if (lower.contains(QLatin1String(word))) return QString::fromLatin1(category);
  }
  return QStringLiteral("other");
}

}  // namespace tamrix
