#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

namespace tamrix {

// The registry at the root of a window from which screens read the long-lived services. An entry
// is either a value (an object the root owns) or created by the registry itself on its first read;
// created entries belong to the registry and go, newest first, when it goes. Entries are kept in the
// order in which they were published.
class ServiceRegistry {
public:
  ServiceRegistry() = default;
  ~ServiceRegistry();
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;

  template <typename T>
  void provideValue(const QString& name, T* value) {
    _add(Entry{std::type_index(typeid(T)), name, value, {}, nullptr});
  }

  template <typename T>
  void provideCreated(const QString& name, std::function<std::unique_ptr<T>()> create) {
    _add(Entry{std::type_index(typeid(T)), name, nullptr,
               [create = std::move(create)]() -> std::shared_ptr<void> { return std::shared_ptr<T>(create()); },
               nullptr});
  }

  // The service of that type (created now when it is a created entry read for the first time);
  // nullptr when the registry has no such entry.
  template <typename T>
  T* read() {
    Entry* entry = _find(std::type_index(typeid(T)));
    if (!entry) return nullptr;
    return static_cast<T*>(_resolve(*entry));
  }

  template <typename T>
  bool has() const {
    return _findConst(std::type_index(typeid(T))) != nullptr;
  }

  // Whether a created entry has been made yet (values count as made).
  template <typename T>
  bool isCreated() const {
    const Entry* entry = _findConst(std::type_index(typeid(T)));
    return entry && (entry->value || entry->owned);
  }

  // The entry names in publishing order.
  QStringList names() const;

private:
  struct Entry {
    std::type_index type;
    QString name;
    void* value;
    std::function<std::shared_ptr<void>()> create;
    std::shared_ptr<void> owned;
  };

  void _add(Entry entry);
  Entry* _find(std::type_index type);
  const Entry* _findConst(std::type_index type) const;
  void* _resolve(Entry& entry);

  std::vector<Entry> _entries;
  std::vector<std::shared_ptr<void>> _creationOrder;
};

}  // namespace tamrix
