/*
 * Builds the label of a calendar day and paints it as a rounded chip in the middle of a row. The
 * formatting and painting functions are static and take all they need as arguments; the widget
 * only feeds them its date, the current time and its style.
 */
#include "features/conversation/widgets/date_separator.h"

#include "design/glass_theme_host.h"

#include <QPainter>
#include <QPainterPath>

namespace tamrix {

namespace {

// In the genitive, as Russian needs after a day number.
const char* const kMonths[12] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                 "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

}  // namespace

DateSeparator::DateSeparator(QDateTime date, QWidget* parent) : QWidget(parent), _date(std::move(date)) {
  setAttribute(Qt::WA_TranslucentBackground);
}

// The relative names are tested before the year, so on 1 January the day before is still "Вчера",
// while 30 December gets its year.
QString DateSeparator::formatDate(const QDateTime& date, const QDateTime& now) {
  const QDate today = now.date();
  const QDate day = date.date();
  if (day == today) return QStringLiteral("Сегодня");
  // The calendar day before, whatever the length of that day.
  if (day == today.addDays(-1)) return QStringLiteral("Вчера");
  if (day.year() == today.year()) return formatDayMonth(day);
  return formatFullDate(day);
}

// Needs a valid date, whose month runs from 1 to 12 and so fits the table.
QString DateSeparator::formatDayMonth(const QDate& date) {
  return QString::number(date.day()) + QLatin1Char(' ') + QString::fromUtf8(kMonths[date.month() - 1]);
}

QString DateSeparator::formatFullDate(const QDate& date) {
  return formatDayMonth(date) + QLatin1Char(' ') + QString::number(date.year());
}

void DateSeparator::paint(QPainter& painter, const QRectF& row, const QString& label, const GlassStyle& style) {
  // Starts from the painter's font, which stays in use if the style names no family.
  QFont font = painter.font();
  if (!style.fontFamily.isEmpty()) font.setFamily(style.fontFamily);
  font.setPixelSize(13);
  font.setWeight(QFont::Medium);
  const QFontMetricsF metrics(font);
  // 12 px on each side of the text, as much as the corner radius.
  const double width = metrics.horizontalAdvance(label) + 24;
  const double height = metrics.height() + 10;
  const QRectF chip(row.center().x() - width / 2, row.center().y() - height / 2, width, height);
  const QColor base = style.dark ? QColor(Qt::white) : QColor(Qt::black);
  QColor fill = base;
  fill.setAlphaF(style.dark ? 0.10f : 0.06f);
  QColor border = base;
  border.setAlphaF(style.dark ? 0.14f : 0.08f);
  QColor text = base;
  text.setAlphaF(style.dark ? 0.70f : 0.60f);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(border, 1));
  painter.setBrush(fill);
  painter.drawRoundedRect(chip, 12, 12);
  painter.setFont(font);
  painter.setPen(text);
  painter.drawText(chip, Qt::AlignCenter, label);
  painter.restore();
}

QSize DateSeparator::sizeHint() const { return QSize(200, int(kRowHeight)); }

void DateSeparator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Converted to local time so that the day changes at local midnight. The label is built anew at
  // each paint, so "Сегодня" turns into "Вчера" with the first repaint after midnight.
  paint(painter, rect(), formatDate(_date.toLocalTime(), QDateTime::currentDateTime()), glassStyleOf(this));
}

}  // namespace tamrix
