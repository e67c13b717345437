/*
 * Builds the shown text and its tappable ranges together, segment by segment. `build` lets the
 * link splitter cut the input first and searches only the pieces without a URL for ids. Each range
 * is measured from the length of the output so far, so targets and text must grow in step.
 */
#include "features/conversation/message_rules/linkified_message_text.h"

#include "services/media/link_previews/link_preview_service.h"

#include <QRegularExpression>

namespace tamrix {

namespace {

// "ID:" and six letters or digits, in either case; group 1 is the slot id.
const QRegularExpression& slotIdPattern() {
  static const QRegularExpression re(QStringLiteral(R"(\bID:\s*([A-Z0-9]{6})\b)"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

void appendPlainWithSlotIds(LinkifiedMessageText& out, const QString& plain) {
  if (plain.isEmpty()) return;
  const int base = static_cast<int>(out.text.size());
  // Upper-casing keeps the id's length, so match positions taken from the untouched `plain` stay
  // valid in `shown`. With 10 characters already output, "ID: ab12cd" gives a target at 14 of
  // length 6.
  QString shown = plain;
  auto it = slotIdPattern().globalMatch(plain);
  while (it.hasNext()) {
    const auto m = it.next();
    const QString id = m.captured(1).toUpper();
    shown.replace(m.capturedStart(1), m.capturedLength(1), id);
    out.targets.append({LinkifiedTarget::Kind::slotId, base + static_cast<int>(m.capturedStart(1)),
                        static_cast<int>(m.capturedLength(1)), id});
  }
  out.text += shown;
}

}  // namespace

std::optional<LinkifiedTarget> LinkifiedMessageText::targetAt(int position) const {
  for (const auto& t : targets) {
    // The end is exclusive: start 4 and length 6 cover positions 4 to 9.
    if (position >= t.start && position < t.start + t.length) return t;
  }
  return std::nullopt;
}

LinkifiedMessageText LinkifiedMessageText::build(const QString& text) {
  LinkifiedMessageText out;
  for (const auto& segment : LinkPreviewService::splitTextWithLinks(text)) {
    if (!segment.url) {
      appendPlainWithSlotIds(out, segment.text);
      continue;
    }
    // Recorded before the text is appended, because the current size is where the link will start.
    out.targets.append({LinkifiedTarget::Kind::link, static_cast<int>(out.text.size()),
                        static_cast<int>(segment.text.size()), *segment.url});
    out.text += segment.text;
  }
  return out;
}

}  // namespace tamrix
