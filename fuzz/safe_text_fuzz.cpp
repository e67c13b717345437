// `SafeText` and the log redactor on arbitrary text, also read as UTF-16 so that broken
// surrogates reach them. Neither throws; `SafeText` keeps the length and leaves no unpaired
// surrogate, and the redactor grows a text only by the masks its rules put in.

#include "core/json.h"
#include "fuzz_support.h"
#include "logging/log_redactor.h"
#include "utils/safe_text.h"

namespace {

using tamrix::LogRedactor;

bool hasUnpairedSurrogate(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate()) {
      if (i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        ++i;
        continue;
      }
      return true;
    }
    if (c.isLowSurrogate()) return true;
  }
  return false;
}

// Every secret the rules mask takes at least a name and one character of value in the input, and
// its mask is at most "<redacted>" and two quotes more; three times the input and a mask's length
// bound what that can reach.
bool withinGrowth(const QString& before, const QString& after) {
  return after.size() <= 3 * before.size() + LogRedactor::kMask.size();
}

void check(const QString& text) {
  const QString safe = tamrix::SafeText::sanitize(text);
  TAMRIX_FUZZ_CHECK(safe.size() == text.size());
  TAMRIX_FUZZ_CHECK(!hasUnpairedSurrogate(safe));
  if (!hasUnpairedSurrogate(text)) TAMRIX_FUZZ_CHECK(safe == text);

  const QString redacted = LogRedactor::redactText(text);
  TAMRIX_FUZZ_CHECK(withinGrowth(text, redacted));
  // Masking is done once: a redacted text has nothing left to mask.
  TAMRIX_FUZZ_CHECK(LogRedactor::redactText(redacted) == redacted);
  (void)LogRedactor::isSensitiveKey(text);
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = tamrix::fuzz::bytesOf(data, size);
  check(QString::fromUtf8(bytes));
  check(QString(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2));

  if (const std::optional<tamrix::Json> parsed = tamrix::parseJson(bytes)) {
    const tamrix::Json redacted = LogRedactor::redactJson(*parsed);
    TAMRIX_FUZZ_CHECK(redacted.type() == parsed->type());
    TAMRIX_FUZZ_CHECK(redacted.size() == parsed->size());
  }
  return 0;
}
