/*
 * Declares a placeholder for lists without entries, with a constructor for free texts and static
 * factories for the known lists; what a factory returns has no parent and belongs to the caller.
 */
#pragma once

#include "widgets/glass/states/state_placeholder.h"

namespace tamrix {

// Shown instead of a list that has nothing in it.
class EmptyState : public StatePlaceholder {
  Q_OBJECT
public:
  EmptyState(GlassIcon icon, const QString& title, const QString& description, const QString& actionLabel = {},
             std::function<void()> onCreate = {}, QWidget* parent = nullptr);

  static EmptyState* chats();
  static EmptyState* contacts(std::function<void()> onCreate);
  static EmptyState* calls();
  static EmptyState* notes();
  static EmptyState* tasks(std::function<void()> onCreate = {});
  static EmptyState* miniApps();
  static EmptyState* searchEmpty(const QString& query = {});
};

}  // namespace tamrix
