#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;

// What the contacts screen reads and asks of the contact book and the key store.
struct ContactsScreenPorts {
  // The UI rows of the local copy, without a background refresh.
  std::function<QCoro::Task<std::vector<Json>>()> loadRows;
  std::function<QCoro::Task<void>(bool force)> sync;
  // What the last sync said: kept the local snapshot, the server listed nothing, its outcome.
  struct SyncFlags {
    bool keptLocalSnapshot = false;
    bool serverListEmpty = false;
    std::optional<QString> outcome;
  };
  std::function<SyncFlags()> syncFlags;
  // Whether the stored key of a user is verified; none without a stored key.
  std::function<QCoro::Task<std::optional<bool>>(int64_t userId)> verified;
  Clock* clock = nullptr;
};

// The process-wide values of the stand-alone form: the last search text and scroll offset.
struct ContactsScreenMemory {
  QString lastSearch;
  int lastScrollOffset = 0;
};

// The contacts screen without widgets: loading the rows from the local copy and then the sync,
// the failed-sync banner and empty states, the verification badges of the rows on screen, the
// stand-alone search with its debounce, and where the navigation bar's taps go.
class ContactsScreenController : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kSearchDebounce{220};

  enum class Body { loading, error, syncFailedEmpty, empty, searchEmpty, rows };

  ContactsScreenController(ContactsScreenPorts ports, bool embedded, ContactsScreenMemory* memory,
                           QObject* parent = nullptr);

  // `_loadContacts`: the local copy at once, then the sync, then the rows again.
  QCoro::Task<void> load(bool forceServerSync = false, bool showLoadingSpinner = true);

  const std::vector<Json>& rows() const { return _rows; }
  bool loading() const { return _loading; }
  const std::optional<QString>& errorText() const { return _error; }
  bool syncFailedBanner() const { return _syncFailedBanner; }
  bool syncFailedEmpty() const { return _syncFailedEmpty; }
  // user id -> verified; computed for the rows on screen only.
  const std::map<int64_t, bool>& verification() const { return _verification; }

  // The embedded form's host gives the search text; the stand-alone form types it.
  void setEmbeddedQuery(const QString& query);
  void searchTextEdited(const QString& text);
  void searchCleared();
  QString searchText() const;
  bool searchActive() const;
  std::vector<Json> filteredRows() const;
  Body body() const;

  // Where a tap on the navigation bar's `index` goes from `selected`; empty for none (the call
  // route is asked for apart: `navigatesToCall`).
  static QString navigationTarget(int selected, int index, bool splitLayout);
  static bool navigatesToCall(int selected, int index, bool splitLayout) {
    return index != selected && index == 1 && !splitLayout;
  }
  // The add surface's check of a typed slot id: the trimmed, upper-cased value, or none with the
  // error toast's text.
  static std::optional<QString> acceptedSlotId(const QString& typed, QString* error);
  // The field keeps letters and digits only, upper-cased, at most six.
  static QString slotFieldText(const QString& typed);
  // The toast for a failed add.
  static QString addErrorText(const QString& failure);

Q_SIGNALS:
  void changed();

private:
  static QCoro::Task<void> _load(QPointer<ContactsScreenController> self, bool force, bool spinner);
  static QCoro::Task<void> _loadVerification(QPointer<ContactsScreenController> self, std::vector<Json> rows);
  void _apply(std::vector<Json> rows);
  void _applySearch();

  ContactsScreenPorts _ports;
  bool _embedded = false;
  ContactsScreenMemory* _memory = nullptr;
  std::vector<Json> _rows;
  std::map<int64_t, bool> _verification;
  bool _loading = true;
  std::optional<QString> _error;
  bool _syncFailedBanner = false;
  bool _syncFailedEmpty = false;
  QString _embeddedQuery;
  QString _typed;
  QString _search;
  bool _searchActive = false;
  ClockTimer* _debounce = nullptr;
};

}  // namespace tamrix
