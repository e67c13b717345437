/*
 * Builds ready-made placeholders for empty lists: each factory picks an icon and translated texts,
 * and the constructor hands them to the base together with the look from `emptyLook()`. The look
 * holds functions of the style instead of colours, so a colour is worked out from the style passed
 * in. The factories return widgets without a parent, so the caller has to place or delete them.
 */
#include "widgets/glass/states/empty_state.h"

#include "strings/tr.h"

namespace tamrix {

namespace {
StatePlaceholder::Look emptyLook(GlassIcon icon) {
  StatePlaceholder::Look look;
  look.icon = icon;
  look.iconColor = [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.65); };
  look.badgeBorder = [](const GlassStyle& s) { return s.tokens.glassBorder; };
  return look;
}
}  // namespace

EmptyState::EmptyState(GlassIcon icon, const QString& title, const QString& description, const QString& actionLabel,
                       std::function<void()> onCreate, QWidget* parent)
    : StatePlaceholder(emptyLook(icon), title, description, actionLabel, std::move(onCreate), parent) {}

EmptyState* EmptyState::chats() {
  return new EmptyState(GlassIcon::chatBubble, tamrix::tr("empty_chats_title"), tamrix::tr("empty_chats_description"));
}

EmptyState* EmptyState::contacts(std::function<void()> onCreate) {
  return new EmptyState(GlassIcon::personAdd, tamrix::tr("empty_contacts_title"),
                        tamrix::tr("empty_contacts_description"), tamrix::tr("empty_contacts_action"),
                        std::move(onCreate));
}

EmptyState* EmptyState::calls() {
  return new EmptyState(GlassIcon::phone, tamrix::tr("empty_calls_title"), tamrix::tr("empty_calls_description"));
}

EmptyState* EmptyState::notes() {
  return new EmptyState(GlassIcon::stickyNote, tamrix::tr("empty_notes_title"), tamrix::tr("empty_notes_description"));
}

EmptyState* EmptyState::tasks(std::function<void()> onCreate) {
  // The label depends on `onCreate`, so it must be chosen before the handler is moved away below.
  // Without a handler the label stays empty, while `contacts()` passes its label either way.
  const QString label = onCreate ? tamrix::tr("empty_tasks_action") : QString();
  return new EmptyState(GlassIcon::checklist, tamrix::tr("empty_tasks_title"), tamrix::tr("empty_tasks_description"),
                        label, std::move(onCreate));
}

EmptyState* EmptyState::miniApps() {
  return new EmptyState(GlassIcon::appGrid, tamrix::tr("empty_miniapps_title"),
                        tamrix::tr("empty_miniapps_description"));
}

// The query goes in after the translation lookup, so it never becomes part of a key. Inserted text
// is not searched again: a query that itself reads "{query}" is shown literally.
EmptyState* EmptyState::searchEmpty(const QString& query) {
  // The query is shown as typed; the placeholder is replaced as plain text.
  const QString description =
      query.isEmpty() ? tamrix::tr("empty_search_description_default")
                      : tamrix::tr("empty_search_description_query").replace(QStringLiteral("{query}"), query);
  return new EmptyState(GlassIcon::searchOff, tamrix::tr("empty_search_title"), description);
}

}  // namespace tamrix
