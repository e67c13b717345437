#pragma once

#include "core/clock.h"
#include "design/layer_cache.h"
#include "models/date_range.h"
#include "services/search/recent_search_history.h"

#include <QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLineEdit;
class QHBoxLayout;
class QVariantAnimation;

namespace tamrix {

class GlassSearchController;
class HeaderIconAction;
class TransitionEffect;

// The header of the main tabs and list screens: a glass bar with a title and actions whose
// search button turns it into a search field, with recent queries per scope, an optional
// date-range filter and a compact form for narrow panes. It searches nothing itself: it reports
// the query to its owner on every change.
class SearchableGlassAppBar : public QWidget {
  Q_OBJECT
public:
  struct Config {
    QWidget* leading = nullptr;
    QString title;
    std::vector<QWidget*> actions;
    double height = 68;
    double verticalPadding = 6;
    std::function<void(const QString&)> onSearchChanged;
    std::function<void()> onSearchClosed;
    QString searchHint;
    GlassSearchController* searchController = nullptr;
    std::optional<QString> searchQuery;
    QVariant searchScopeKey;
    QWidget* titleAccessory = nullptr;
    std::optional<double> titleWidth;
    bool compactInline = false;
    bool hideCompactCursor = false;
    bool showDateRangeButton = false;
    std::function<void(const std::optional<DateRange>&)> onDateRangeChanged;
    std::optional<DateRange> dateRange;
    std::function<void()> onClearAllFilters;
    bool filtersActive = false;
    QString historyKey;
    bool plain = false;
  };

  SearchableGlassAppBar(Config config, RecentSearchHistory* history = nullptr, Clock& clock = Clock::system(),
                        QWidget* parent = nullptr);
  ~SearchableGlassAppBar() override;

  // The owner supplies a new configuration whenever something changes.
  void setConfig(Config config);

  bool isSearching() const { return _searching; }
  QString text() const;
  QLineEdit* field() const { return _field; }
  std::optional<DateRange> effectiveDateRange() const;
  bool historyEnabled() const { return !_config.historyKey.trimmed().isEmpty(); }
  // Which of the three forms shows: 0 normal, 1 search, 2 compact.
  int form() const;

  void openSearch();
  void closeSearch();
  void clearField();
  void clearAllFilters();
  void submit();
  // Types `text` as if by the user (a change in the field).
  void typeText(const QString& text);
  // Opens the date-range popover from the calendar button and commits what it returns.
  QCoro::Task<void> pickDateRange();
  // Shows the recent queries of the scope; choosing one puts it into the field.
  void showSearchHistory();

  QSize sizeHint() const override;
  // How many times the bar's frame was painted afresh; for tests.
  int frameRebuildCount() const { return _frameLayer.rebuildCount(); }

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  friend class GlassSearchController;
  void _rebuild();
  void _applyFieldStyle();
  void _rememberCurrentSearch();
  void _onTextChanged(const QString& text);
  void _commitDateRange(const std::optional<DateRange>& range);
  void _runFade(bool forward, std::function<void()> done);
  void _scheduleFocus();
  void _quietClose();
  void _syncExternal(const Config& previous);
  HeaderIconAction* _calendarButton(bool locating);
  HeaderIconAction* _clearButton = nullptr;
  std::function<void()> _fadeDone;
  // The bar's shadow, fill and hairline: painted once per look and copied, since the bar repaints
  // on every step of the pointer parallax that moves it.
  LayerCache _frameLayer;

  Config _config;
  RecentSearchHistory* _history;
  Clock& _clock;
  QLineEdit* _field;
  QWidget* _body = nullptr;
  QPointer<HeaderIconAction> _locatingCalendar;
  QVariantAnimation* _anim;
  double _fade = 0;
  bool _searching = false;
  bool _localEdit = false;
  bool _settingText = false;
  std::optional<int64_t> _openedAtMs;
  std::optional<DateRange> _ownRange;
  QPointer<GlassSearchController> _controller;
};

}  // namespace tamrix
