/*
 * Rewrites the Opus format parameters in an SDP text so that they match the settings held by the
 * tuner. applyVoiceResilienceProfile picks those settings, _wanted turns them into name and value
 * pairs, and tuneSdp merges the pairs into the fmtp line of an Opus payload or adds such a line.
 * tuneLocalDescription wraps tuneSdp and tells the caller whether the text changed. The settings
 * are read at tuning time, so a profile has to be applied before the description it should shape.
 */
#include "calls/webrtc/opus_fmtp_tuner.h"

#include "logging/leveled_logger.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace tamrix {
namespace {

const LeveledLogger& logger() {
  static const LeveledLogger log(QStringLiteral("WebRTCService"));
  return log;
}

QString flag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

void OpusFmtpTuner::applyVoiceResilienceProfile(std::optional<int> maxBitrateKbps, const QString& profile) {
  const QString name = profile.trimmed().toLower();
  int bitrate = 48000;
  bool dtx = false;
  if (name == QLatin1String("critical")) {
    bitrate = 24000;
    dtx = true;
  } else if (name == QLatin1String("good")) {
    bitrate = 64000;
  }
  // The given limit replaces the profile's bitrate in either direction; 0 or a negative number
  // counts as not given. With "good", 32 gives 32000, while 6 gives 6000, which the clamp lifts to
  // 12000.
  if (maxBitrateKbps && *maxBitrateKbps >= 1) bitrate = *maxBitrateKbps * 1000;
  bitrate = std::clamp(bitrate, 12000, 128000);
  _settings = Settings{true, dtx, bitrate};
  logger().info(QStringLiteral(
                    "🎙️ Voice resilience profile: profile=%1, opus_fec=true, opus_dtx=%2, maxaveragebitrate=%3bps")
                    .arg(profile, flag(dtx))
                    .arg(bitrate));
}

OpusFmtpTuner::Params OpusFmtpTuner::_wanted() const {
  return {{QStringLiteral("minptime"), QStringLiteral("10")},
          {QStringLiteral("useinbandfec"), QStringLiteral("1")},
          {QStringLiteral("usedtx"), _settings.dtx ? QStringLiteral("1") : QStringLiteral("0")},
          {QStringLiteral("maxaveragebitrate"), QString::number(_settings.maxAverageBitrate)},
          {QStringLiteral("stereo"), QStringLiteral("0")},
          {QStringLiteral("sprop-stereo"), QStringLiteral("0")}};
}

OpusFmtpTuner::Params OpusFmtpTuner::parseFmtpParams(const QString& text) {
  Params params;
  const QStringList pieces = text.split(QLatin1Char(';'));
  for (const QString& raw : pieces) {
    const QString parameter = raw.trimmed();
    if (parameter.isEmpty()) continue;
    QString name;
    QString value;
    const qsizetype eq = parameter.indexOf(QLatin1Char('='));
    // Covers a missing '=' (-1) as well as a leading one (0): "stereo" reads as stereo=1, and "=5"
    // as a whole becomes a name with the value "1".
    if (eq <= 0) {
      name = parameter.toLower();
      value = QStringLiteral("1");
    } else {
      name = parameter.left(eq).trimmed().toLower();
      value = parameter.mid(eq + 1).trimmed();
    }
    if (name.isEmpty()) continue;
    auto it = std::find_if(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
    if (it != params.end()) {
      it->second = value;
    } else {
      params.emplace_back(name, value);
    }
  }
  return params;
}

QString OpusFmtpTuner::tuneSdp(const QString& sdp) const {
  const QString eol = sdp.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
  // In multiline mode `$` matches before \n, so the optional \r is needed for lines that end in
  // CRLF.
  static const QRegularExpression rtpmap(QStringLiteral(R"(^a=rtpmap:(\d+)\s+opus\/48000(?:\/2)?\r?$)"),
                                         QRegularExpression::MultilineOption);
  QStringList payloads;
  auto matches = rtpmap.globalMatch(sdp);
  while (matches.hasNext()) payloads.append(matches.next().captured(1));
  if (payloads.isEmpty()) return sdp;

  const Params wanted = _wanted();
  QString text = sdp;
  for (const QString& pt : payloads) {
    // The \s after the number keeps payload 11 from matching the line of 111. The capture ends
    // before \r or \n, so the replacement below leaves the line ending as it was.
    const QRegularExpression fmtp(QStringLiteral("^a=fmtp:%1\\s([^\\r\\n]*)").arg(pt),
                                  QRegularExpression::MultilineOption);
    // Searches `text`, not `sdp`: an earlier payload may have changed the length, and offsets into
    // the original would then be off.
    const QRegularExpressionMatch found = fmtp.match(text);
    if (found.hasMatch()) {
      Params params = parseFmtpParams(found.captured(1));
      // Parameters the profile does not name keep their value and place.
      // "maxplaybackrate=16000;stereo=1" keeps maxplaybackrate first, turns stereo to 0 and gets
      // the other five appended in the order of _wanted.
      for (const auto& [name, value] : wanted) {
        auto it = std::find_if(params.begin(), params.end(), [&key = name](const auto& p) { return p.first == key; });
        if (it != params.end()) {
          it->second = value;
        } else {
          params.emplace_back(name, value);
        }
      }
      QStringList written;
      for (const auto& [name, value] : params) written.append(name + QLatin1Char('=') + value);
      text.replace(found.capturedStart(0), found.capturedLength(0),
                   QStringLiteral("a=fmtp:%1 %2").arg(pt, written.join(QLatin1Char(';'))));
    } else {
      const QRegularExpression line(QStringLiteral(R"(^a=rtpmap:%1\s+opus\/48000(?:\/2)?\r?$)").arg(pt),
                                    QRegularExpression::MultilineOption);
      const QRegularExpressionMatch map = line.match(text);
      if (!map.hasMatch()) continue;
      qsizetype end = map.capturedEnd(0);
      // The rtpmap line's own terminator: the new line goes right after it.
      if (end < text.size() && text.at(end) == QLatin1Char('\n')) ++end;
      QStringList written;
      for (const auto& [name, value] : wanted) written.append(name + QLatin1Char('=') + value);
      QString inserted = QStringLiteral("a=fmtp:%1 %2").arg(pt, written.join(QLatin1Char(';'))) + eol;
      // An rtpmap line that ends the text without a line break needs one first, or the two lines
      // would run together.
      if (end == text.size() && !text.endsWith(QLatin1Char('\n'))) inserted.prepend(eol);
      text.insert(end, inserted);
    }
  }
  return text;
}

std::optional<QString> OpusFmtpTuner::tuneLocalDescription(const QString& sdp, const QString& label) const {
  if (sdp.trimmed().isEmpty()) return std::nullopt;
  QString tuned = tuneSdp(sdp);
  // The comparison is by text, so spacing counts: "minptime=10; useinbandfec=1" loses its space
  // and is returned as tuned even if the values were right.
  if (tuned == sdp) return std::nullopt;
  logger().info(QStringLiteral("🎙️[%1] Applied Opus resilience fmtp (fec=1, dtx=%2, maxaveragebitrate=%3)")
                    .arg(label, flag(_settings.dtx))
                    .arg(_settings.maxAverageBitrate));
  return tuned;
}

}  // namespace tamrix
