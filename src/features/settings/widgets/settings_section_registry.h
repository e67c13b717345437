#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <map>

namespace tamrix {

// The builders of the split view's settings sections by id: the split-only panes are added by the
// main screen, the embedded screens of other areas plug in with one `add` each.
class SettingsSectionRegistry {
public:
  using Builder = std::function<QWidget*(QWidget* parent)>;

  void add(const QString& section, Builder builder) { _builders[section] = std::move(builder); }
  bool has(const QString& section) const { return _builders.contains(section); }
  // The section's content, or nullptr when no builder is known for it.
  QWidget* build(const QString& section, QWidget* parent) const {
    const auto it = _builders.find(section);
    return it == _builders.end() ? nullptr : it->second(parent);
  }

private:
  std::map<QString, Builder> _builders;
};

}  // namespace tamrix
