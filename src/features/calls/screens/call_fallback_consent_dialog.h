#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

class QWidget;

namespace tamrix {

class GlassOverlay;

// "Отключить E2EE?": asked when a participant's call keys could not be set up or applied. Only its
// two buttons close it: "Продолжить без шифрования" agrees to hear (or send to) that participant
// unencrypted, "Завершить звонок" ends the call. A tap beside it or Escape does nothing.
class CallFallbackConsentDialog {
public:
  CallFallbackConsentDialog() = delete;

  static QString bodyText(std::optional<int64_t> participantId, const QString& reason);
  static GlassOverlay* open(QWidget* window, std::optional<int64_t> participantId, const QString& reason);
  // True to go on unencrypted; false to end the call (also when the window went away).
  static QCoro::Task<bool> ask(QWidget* window, std::optional<int64_t> participantId, QString reason);
  // Whether an overlay `open` made closed with the answer to go on unencrypted.
  static bool goesOnUnencrypted(const QVariant& result);
};

}  // namespace tamrix
