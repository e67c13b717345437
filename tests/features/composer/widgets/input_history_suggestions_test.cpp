// Suggestions under a field: filtering by the typed text, choosing a chip, following the
// history, over temporary preferences; and pictures in both themes.
#include "features/composer/widgets/input_history_suggestions.h"

#include "design/glass_theme_host.h"
#include "platform/preferences.h"
#include "services/search/recent_input_history_service.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace input_history_suggestions_test {

using namespace tamrix;
using namespace tamrix::testing;

// Checks the suggestions under a field, first the pure filter and then the live widget over a
// history kept in a temporary directory. The fixture stores six values, and show() builds a themed
// host with a line edit and the suggestions bound to it. From there typing, clicking a chip and
// remembering a new value all reach the same view, and the tests read back its entries and
// visibility. show() has to run before field or view is used.
TEST(InputHistorySuggestionsRules, CandidatesContainTheTypedTextButAreNotIt) {
  const QStringList entries{"Alpha", "alphabet", "Beta", "gamma", "delta", "epsilon", "zeta"};
  struct Case {
    QString typed;
    QStringList shown;
  };
  for (const Case& k : {
           // Blank text, with or without spaces, filters nothing and only the limit of 5 applies,
           // so "epsilon" and "zeta" drop out. Otherwise the text is trimmed and matched without
           // regard to case anywhere in an entry: "ALPHA " keeps "alphabet" but drops "Alpha",
           // which is already what was typed.
           Case{"", {"Alpha", "alphabet", "Beta", "gamma", "delta"}},
           Case{"  ", {"Alpha", "alphabet", "Beta", "gamma", "delta"}},
           Case{"ALPHA ", {"alphabet"}},
           Case{"ta", {"Beta", "delta", "zeta"}},
           Case{"omega", {}},
       }) {
    EXPECT_EQ(InputHistorySuggestions::candidates(entries, k.typed, 5), k.shown) << k.typed.toStdString();
  }
}

class Suggestions : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    history = std::make_unique<RecentInputHistoryService>(*prefs);
    // Six values against the view's limit of five, so the limit is exercised too: the oldest,
    // "@anna", does not fit.
    for (const char* value : {"@anna", "@boris", "@vera", "@gleb", "@dina", "@egor"})
      history->remember(QStringLiteral("contact_slot"), QString::fromUtf8(value));
  }
  void show(bool dark, const QString& scope = QStringLiteral("contact_slot")) {
    // Assigning a new host destroys the previous one together with its widgets, so the old pointer
    // is dropped first. Both field and view are set again below.
    view = nullptr;
    host = std::make_unique<GlassThemeHost>(GlassStyle::forDark(dark));
    // The theme's own surface behind the suggestions, as the add-contact sheet has it.
    host->setAutoFillBackground(true);
    QPalette palette = host->palette();
    palette.setColor(QPalette::Window, GlassStyle::forDark(dark).scheme.background);
    host->setPalette(palette);
    host->resize(360, 200);
    // The layout puts the widgets under the host, which then owns them; field and view are plain
    // pointers, valid until the next show().
    auto* column = new QVBoxLayout(host.get());
    field = new QLineEdit;
    column->addWidget(field);
    view = new InputHistorySuggestions(*history, scope, field, 5, QStringLiteral("Недавние Slot ID"));
    column->addWidget(view);
    column->addStretch(1);
    host->show();
  }

  TempDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  // Built on *prefs, and the view in turn on *history. Members are destroyed in reverse order, so
  // the widgets go first, then the history, then the preferences and last the directory.
  std::unique_ptr<RecentInputHistoryService> history;
  std::unique_ptr<GlassThemeHost> host;
  QLineEdit* field = nullptr;
  InputHistorySuggestions* view = nullptr;
};

TEST_F(Suggestions, TheFieldFiltersTheChipsAndAChipFillsTheField) {
  show(true);
  const QStringList newest = history->getEntries(QStringLiteral("contact_slot"), 5);
  EXPECT_EQ(view->visibleEntries(), newest);
  EXPECT_EQ(view->chips().size(), 5u);
  EXPECT_TRUE(view->isVisible());
  EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("input_history_suggestions_dark")).isEmpty());

  field->setText(QStringLiteral("nobody"));
  EXPECT_TRUE(view->visibleEntries().isEmpty());
  // The host is still shown, so a false here means the view hid itself for lack of matches.
  EXPECT_FALSE(view->isVisible());

  // Every stored value contains "@", so the chips come back and index 1 exists.
  field->setText(QStringLiteral("@"));
  QPushButton* chip = view->chips().at(1);
  // The text is copied before the click, because the click changes the field and with it the set
  // of chips.
  const QString value = chip->text();
  chip->click();
  EXPECT_EQ(field->text(), value);
  EXPECT_EQ(field->cursorPosition(), value.size());
  // The field now equals this entry, and an entry equal to the typed text is not offered.
  EXPECT_FALSE(view->visibleEntries().contains(value));

  // A value the history takes while the view shows is listed at once.
  field->clear();
  history->remember(QStringLiteral("contact_slot"), QStringLiteral("@zoya"));
  EXPECT_EQ(view->visibleEntries().front(), QStringLiteral("@zoya"));
}

// The caption and the chips read in the theme they are shown in: on the default palette they were
// black on the dark theme's surface.
TEST_F(Suggestions, TheCaptionAndTheChipsTakeTheThemesTextColour) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    show(dark);
    const QColor text = GlassStyle::forDark(dark).scheme.onSurface;
    auto* caption = view->findChild<QLabel*>();
    ASSERT_TRUE(caption);
    ASSERT_FALSE(view->chips().empty());
    QPushButton* chip = view->chips().front();
    // A widget's style and palette may be settled only when it is polished, so this is forced
    // before the colours are read.
    caption->ensurePolished();
    chip->ensurePolished();
    const QColor captionColour = caption->palette().color(caption->foregroundRole());
    EXPECT_EQ(captionColour.rgb(), text.rgb()) << captionColour.name().toStdString();
    EXPECT_EQ(chip->palette().color(QPalette::ButtonText).rgb(), text.rgb());
  }
}

TEST_F(Suggestions, ABlankScopeShowsNothing) {
  // A value is offered under the blank scope itself, so the empty result does not merely come from
  // an empty history.
  history->remember(QStringLiteral("   "), QStringLiteral("@hidden"));
  show(false, QStringLiteral("   "));
  EXPECT_TRUE(view->visibleEntries().isEmpty());
  EXPECT_FALSE(view->isVisible());
  show(false);
  EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("input_history_suggestions_light")).isEmpty());
}

}  // namespace input_history_suggestions_test
