/*
 * Builds the whole panel once in its constructor, from constants, AppConfig and the changelog
 * entries loaded there; nothing refreshes it afterwards. The upper card holds version, platform,
 * channel and release notes, and below it comes one card per history entry, up to a fixed limit.
 * All labels but the current-version mark come from one helper that picks the text colour, and a
 * button opens the full history in a sheet.
 */
#include "screens/settings/panes/about_panel.h"

#include "config/app_config.h"
#include "design/glass_style.h"
#include "features/main_screen/controllers/about_changelog.h"
#include "features/settings/widgets/changelog_sheet.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// Shown in this order, one bullet each. The literals hold Cyrillic text as plain char strings, so
// they have to be read with fromUtf8.
const char* const kReleaseNotes[] = {
    "feat(main): главный экран с четырьмя вкладками и общей шапкой",
    "feat(split): разделённый вид с панелями настроек",
    "feat(nav): панель вкладок с перетаскиванием",
    "feat(updates): локальные файлы обновлений",
    "fix(cache): очистка кэша удаляет медиа и временные файлы",
    "fix(links): ссылки объявлений открываются только по http и https",
};

// The colour is a function of the style rather than a fixed value; the lambda captures just the
// flag, by value, so it can outlive this call. The label has no parent until a layout takes it.
GlassText* aboutText(const QString& value, double size, int weight, bool muted) {
  auto* label = new GlassText(value, size, weight, [muted](const GlassStyle& s) {
    return muted ? s.scheme.onSurfaceVariant : s.scheme.onSurface;
  });
  return label;
}

}  // namespace

AboutPanel::AboutPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("AboutPanel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* card = new GlassCard;
  auto* cardBody = new QWidget;
  auto* inner = new QVBoxLayout(cardBody);
  inner->setContentsMargins(0, 0, 0, 0);
  card->setPadding(QMargins(18, 18, 18, 18));
  card->setChild(cardBody);
  inner->setSpacing(4);
  inner->addWidget(aboutText(QStringLiteral("Tamrix"), 20, 700, false));
  inner->addWidget(aboutText(QStringLiteral("v") + AppConfig::appVersion() + QStringLiteral(" (stable, Linux build ") +
                            AppConfig::buildNumber() + QLatin1Char(')'),
                        14, 400, true));
  inner->addSpacing(12);
  // std::pair deduces const char* for both members, so literals of different lengths still give
  // one pair type, which the braced list needs.
  for (const auto& [label, value] : {std::pair{"Платформа", "Linux"}, std::pair{"Канал", "stable"}}) {
    auto* row = new QHBoxLayout;
    // The fixed 100 px name column lines up the values of both rows.
    auto* name = aboutText(QString::fromUtf8(label), 13, 400, true);
    name->setFixedWidth(100);
    row->addWidget(name);
    row->addWidget(aboutText(QString::fromUtf8(value), 13, 500, false), 1);
    inner->addLayout(row);
  }
  inner->addSpacing(6);
  inner->addWidget(aboutText(QStringLiteral("Заметки к релизу:"), 13, 600, false));
  for (const char* note : kReleaseNotes)
    inner->addWidget(aboutText(QStringLiteral("  •  ") + QString::fromUtf8(note), 13, 400, true));
  column->addWidget(card);
  column->addSpacing(16);
  auto* historyRow = new QHBoxLayout;
  historyRow->addWidget(aboutText(QStringLiteral("История изменений"), 16, 700, false));
  historyRow->addStretch(1);
  // The whole history, with this build's own entry, in its sheet.
  auto* openSheet = new GlassOutlineButton(QStringLiteral("Открыть"), [this] { ChangelogSheet::open(window()); });
  openSheet->setObjectName(QStringLiteral("changelog_open"));
  historyRow->addWidget(openSheet);
  column->addLayout(historyRow);
  column->addSpacing(10);

  const auto entries = AboutChangelog::load();
  if (entries.empty()) column->addWidget(aboutText(QStringLiteral("Записи не найдены"), 13, 400, true));
  // The smaller of the two counts: with 3 entries and a limit of 30 it is 3, and with no entries
  // it is 0, so the loop is skipped and just the message above remains.
  const int shown = std::min<int>(int(entries.size()), AboutChangelog::kShownEntries);
  for (int i = 0; i < shown; ++i) {
    const ChangelogEntry& entry = entries[size_t(i)];
    auto* versionCard = new GlassCard;
    versionCard->setObjectName(QStringLiteral("changelog_entry"));
    // The first loaded entry is taken as the current version by its position, not by comparing it
    // with AppConfig, so the order that load() returns matters here.
    versionCard->setHighlighted(i == 0);
    auto* versionCardBody = new QWidget;
    auto* box = new QVBoxLayout(versionCardBody);
    box->setContentsMargins(0, 0, 0, 0);
    versionCard->setPadding(QMargins(16, 16, 16, 16));
    versionCard->setChild(versionCardBody);
    box->setSpacing(3);
    auto* header = new QHBoxLayout;
    header->addWidget(aboutText(QStringLiteral("v") + entry.version, 12, 700, false));
    if (i == 0) {
      header->addSpacing(6);
      header->addWidget(
          new GlassText(QStringLiteral("Текущая"), 10, 600, [](const GlassStyle& s) { return s.tokens.success; }));
    }
    header->addStretch(1);
    header->addWidget(aboutText(AboutChangelog::formatDate(entry.date.date()), 11, 400, true));
    box->addLayout(header);
    // The gap is added only when bullets follow, so an entry without changes ends at its header.
    if (!entry.changes.isEmpty()) box->addSpacing(5);
    for (const QString& change : entry.changes) box->addWidget(aboutText(QStringLiteral("•  ") + change, 13, 400, true));
    column->addWidget(versionCard);
    column->addSpacing(10);
  }
  column->addStretch(1);
}

}  // namespace tamrix
