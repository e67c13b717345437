/*
 * Turns a list of plain card descriptions into a column of cards, and remembers the text label of
 * each card by index. Two factories supply the contents of ready-made panes, and cardText and
 * setNotificationServiceRunning later read or replace a text through the remembered labels.
 */
#include "screens/settings/panes/settings_notice_pane.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/settings/widgets/settings_detail_card.h"
#include "widgets/glass/glass_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// Draws one icon over its fixed square, reading the primary colour from the current style at each
// paint.
class IconMark : public QWidget {
public:
  IconMark(GlassIcon icon, int side) : _icon(icon) { setFixedSize(side, side); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintGlassIcon(p, _icon, QRectF(rect()), glassStyleOf(this).scheme.primary);
  }

private:
  GlassIcon _icon;
};

GlassText* noticePaneText(const QString& value, double size, int weight, bool muted) {
  auto* t = new GlassText(value, size, weight, [muted](const GlassStyle& s) {
    return muted ? s.scheme.onSurfaceVariant : s.scheme.onSurface;
  });
  return t;
}

}  // namespace

// The cards are needed only during construction: their strings go into labels, and afterwards the
// pane keeps pointers to the main texts alone. An empty heading or text adds no label.
SettingsNoticePane::SettingsNoticePane(std::vector<Card> cards, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SettingsNoticePane"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  for (const Card& card : cards) {
    auto* block = new SettingsDetailCard;
    if (!card.heading.isEmpty()) block->column()->addWidget(noticePaneText(card.heading, 15, 600, false));
    GlassText* text = nullptr;
    if (!card.text.isEmpty()) {
      // A text beside an icon is drawn larger and in the main colour, one without an icon smaller
      // and muted. The icon belongs to the text line, so a card with an empty text does not show
      // its icon.
      if (card.icon != GlassIcon::none) {
        auto* line = new QHBoxLayout;
        line->setSpacing(12);
        line->addWidget(new IconMark(card.icon, 22), 0, Qt::AlignTop);
        text = noticePaneText(card.text, 14, 400, false);
        line->addWidget(text, 1);
        block->column()->addLayout(line);
      } else {
        text = noticePaneText(card.text, 13, 400, true);
        block->column()->addWidget(text);
      }
    }
    // Pushed even when null, so that an index here equals the card's index. The permissions pane,
    // whose second card has rows but no text, ends up with a label at 0 and null at 1.
    _texts.push_back(text);
    for (const Row& row : card.rows) {
      auto* line = new QHBoxLayout;
      line->setSpacing(12);
      line->addWidget(new IconMark(row.icon, 20), 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      texts->addWidget(noticePaneText(row.name, 13, 500, false));
      texts->addWidget(noticePaneText(row.purpose, 12, 400, true));
      line->addLayout(texts, 1);
      block->column()->addLayout(line);
    }
    column->addWidget(block);
  }
  column->addStretch(1);
}

QString SettingsNoticePane::cardText(int index) const {
  // A negative index, one past the end, or a card without text gives an empty string; the range
  // checks come first because the later operands index the vector.
  return index >= 0 && index < int(_texts.size()) && _texts[size_t(index)] ? _texts[size_t(index)]->text() : QString();
}

QString SettingsNoticePane::notificationServiceText(std::optional<bool> running) {
  // Tests whether an answer is present at all; a known false passes this and reaches the last
  // text.
  if (!running)
    return QStringLiteral(
        "Уведомления показывает служба уведомлений рабочего стола. Убедитесь, что она "
        "запущена и что уведомления Tamrix не отключены в настройках рабочего стола "
        "(Настройки → Уведомления).");
  if (*running)
    return QStringLiteral(
        "Служба уведомлений рабочего стола работает. Если уведомления Tamrix не появляются, "
        "проверьте, не отключены ли они в настройках рабочего стола (Настройки → Уведомления).");
  return QStringLiteral(
      "Служба уведомлений рабочего стола не найдена (org.freedesktop.Notifications): пока окно "
      "Tamrix свёрнуто, о сообщениях и звонках ничего не сообщается. Установите или запустите "
      "службу уведомлений вашего рабочего стола.");
}

void SettingsNoticePane::setNotificationServiceRunning(bool running) {
  // Writes to the first card whichever pane this is, so it is meant for one made by
  // notificationHints, whose first card holds the service text. Nothing happens if that card has
  // no text label.
  if (!_texts.empty() && _texts.front()) _texts.front()->setText(notificationServiceText(running));
}

SettingsNoticePane* SettingsNoticePane::notificationHints(QWidget* parent) {
  std::vector<Card> cards;
  // The service card must stay first, because setNotificationServiceRunning finds it by position.
  // The empty optional picks the wording for a state not yet known.
  cards.push_back({GlassIcon::chatBubble, QString(), notificationServiceText(std::nullopt), {}});
  cards.push_back(
      {GlassIcon::none,
       QStringLiteral("Звуки уведомлений"),
       QStringLiteral("Звуки входящих сообщений и звонков воспроизводятся системой. Для настройки громкости "
                      "используйте системный микшер."),
       {}});
  auto* pane = new SettingsNoticePane(std::move(cards), parent);
  // Replaces the general object name set by the constructor, so the two hint panes can be told
  // apart.
  pane->setObjectName(QStringLiteral("NotificationHintsPane"));
  return pane;
}

SettingsNoticePane* SettingsNoticePane::permissionHints(QWidget* parent) {
  std::vector<Card> cards;
  cards.push_back({GlassIcon::lock,
                   QString(),
                   QStringLiteral("Микрофон и камеру выбирают в настройках звука и конфиденциальности рабочего стола "
                                  "(Настройки → Звук, Настройки → Конфиденциальность)."),
                   {}});
  // The empty text leaves a heading followed directly by the four rows.
  cards.push_back(
      {GlassIcon::none,
       QStringLiteral("Необходимые разрешения"),
       QString(),
       {{GlassIcon::phone, QStringLiteral("Микрофон"), QStringLiteral("Для голосовых и видеозвонков")},
        {GlassIcon::person, QStringLiteral("Камера"), QStringLiteral("Для видеозвонков")},
        {GlassIcon::chatBubble, QStringLiteral("Уведомления"), QStringLiteral("Для входящих сообщений и звонков")},
        {GlassIcon::wifiTethering, QStringLiteral("Локальная сеть"), QStringLiteral("Для обнаружения устройств")}}});
  auto* pane = new SettingsNoticePane(std::move(cards), parent);
  pane->setObjectName(QStringLiteral("PermissionHintsPane"));
  return pane;
}

}  // namespace tamrix
