/*
 * Turns a call history entry into a compact binary record and back. A record is the entry tag, a
 * count byte and then pairs of field index and tagged value; the put helpers build it and `Reader`
 * walks it front to back with one cursor. Decoding gathers the values by index before it checks
 * their types, so the pairs may come in any order. The lighter scan walks the same bytes but keeps
 * only the start time and the synced flag. Its accept rules mirror the decoder's, so the two have
 * to change together.
 */
#include "calls/history/call_history_codec.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <variant>

namespace tamrix::calls {

namespace {

constexpr char kTagNone = 0;
constexpr char kTagInt = 1;
constexpr char kTagBool = 3;
constexpr char kTagText = 4;
constexpr char kTagOldTime = 16;
constexpr char kTagTime = 18;
// With the type ids from the header these tags are 42 for a direction, 43 for a result, 44 for the
// entry and 45 for a duration.
constexpr char kTagDirection = 32 + CallHistoryCodec::kDirectionTypeId;
constexpr char kTagResult = 32 + CallHistoryCodec::kResultTypeId;
constexpr char kTagEntry = 32 + CallHistoryCodec::kEntryTypeId;
constexpr char kTagDuration = 32 + CallHistoryCodec::kDurationTypeId;
// Field indexes run from 0 to 15. The encoder writes this number as the count byte, so it must
// equal the number of fields written there.
constexpr int kFieldCount = 16;

// The bits go through an integer stored little-endian, so the bytes do not depend on the host's
// byte order.
void putDouble(QByteArray& out, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  char raw[8];
  qToLittleEndian(bits, raw);
  out.append(raw, 8);
}

// Going through a double keeps whole numbers exact up to 2^53; beyond that the low digits are
// rounded.
void putInt(QByteArray& out, int64_t value) {
  out.append(kTagInt);
  putDouble(out, static_cast<double>(value));
}

void putBool(QByteArray& out, bool value) {
  out.append(kTagBool);
  out.append(value ? char(1) : char(0));
}

// The length in front counts UTF-8 bytes, not characters: "é" is stored with a count of 2.
void putText(QByteArray& out, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  out.append(kTagText);
  char count[4];
  qToLittleEndian(static_cast<uint32_t>(utf8.size()), count);
  out.append(count, 4);
  out.append(utf8);
}

void putOptionalText(QByteArray& out, const std::optional<QString>& text) {
  if (text) {
    putText(out, *text);
  } else {
    // An empty field still needs its tag, because its index byte is already written and the
    // record's count includes it.
    out.append(kTagNone);
  }
}

void putOptionalInt(QByteArray& out, const std::optional<int64_t>& value) {
  if (value) {
    putInt(out, *value);
  } else {
    out.append(kTagNone);
  }
}

// One read value of the record body.
struct None {};
using Value =
    std::variant<None, int64_t, bool, QString, QDateTime, CallDirection, CallResult, std::chrono::microseconds>;

// A forward cursor over one record. A method that returns false may already have moved the cursor,
// so callers give up at the first false. Only a reference to the bytes is kept: the array must
// outlive the reader.
class Reader {
public:
  explicit Reader(const QByteArray& bytes) : _bytes(bytes) {}

  bool byte(char& out) {
    if (_at >= _bytes.size()) return false;
    out = _bytes[_at++];
    return true;
  }

  bool raw(int count, QByteArray& out) {
    // Comparing the count with what is left, instead of adding it to the position, keeps a huge
    // count from overflowing the sum.
    if (count < 0 || _bytes.size() - _at < count) return false;
    out = _bytes.mid(_at, count);
    _at += count;
    return true;
  }

  bool dbl(double& out) {
    QByteArray raw8;
    if (!raw(8, raw8)) return false;
    const uint64_t bits = qFromLittleEndian<uint64_t>(raw8.constData());
    std::memcpy(&out, &bits, sizeof out);
    return true;
  }

  // A stored integer is a double, truncated on reading; one beyond int64 cannot come from us.
  bool integer(int64_t& out) {
    double value = 0;
    // The bound lies just below 2^63, about 9.22e18, so the cast that follows is defined for each
    // value let through.
    if (!dbl(value) || !std::isfinite(value) || std::fabs(value) >= 9.2e18) return false;
    out = static_cast<int64_t>(value);
    return true;
  }

  // Steps over one tagged value under the rules of `value`, keeping its tag, the milliseconds of
  // a time and the byte of a bool.
  bool skip(char& tag, int64_t& ms, char& flag) {
    // Each case must move the cursor as far as the same case in `value` and fail on the same
    // input; otherwise `scan` and `decode` would disagree about a record.
    if (!byte(tag)) return false;
    switch (tag) {
      case kTagNone:
        return true;
      case kTagInt:
        return integer(ms);
      case kTagBool:
      case kTagDirection:
      case kTagResult:
        return byte(flag);
      case kTagText: {
        if (_bytes.size() - _at < 4) return false;
        // Clearing the top bit keeps the count within a signed 32-bit integer; `value` uses the
        // same mask because `raw` takes an int.
        const auto count = qFromLittleEndian<uint32_t>(_bytes.constData() + _at) & 0x7fffffff;
        _at += 4;
        if (_bytes.size() - _at < qsizetype(count)) return false;
        _at += count;
        return true;
      }
      case kTagTime:
      case kTagOldTime:
        if (!integer(ms)) return false;
        // The old time tag is followed by 8 bytes only, the newer one by 8 bytes and a UTC flag.
        return tag == kTagOldTime || byte(flag);
      case kTagDuration:
        // The double is not examined here, because `readDuration` turns an unusable one into zero
        // instead of failing.
        if (_bytes.size() - _at < 8) return false;
        _at += 8;
        return true;
      default:
        return false;
    }
  }

  bool value(Value& out) {
    char tag = 0;
    if (!byte(tag)) return false;
    switch (tag) {
      case kTagNone:
        out = None{};
        return true;
      case kTagInt: {
        int64_t v = 0;
        if (!integer(v)) return false;
        out = v;
        return true;
      }
      case kTagBool: {
        char b = 0;
        if (!byte(b)) return false;
        out = b != 0;
        return true;
      }
      case kTagText: {
        QByteArray count;
        if (!raw(4, count)) return false;
        QByteArray utf8;
        if (!raw(static_cast<int>(qFromLittleEndian<uint32_t>(count.constData()) & 0x7fffffff), utf8)) return false;
        out = QString::fromUtf8(utf8);
        return true;
      }
      case kTagTime:
      case kTagOldTime: {
        int64_t ms = 0;
        if (!integer(ms)) return false;
        char utc = 0;
        if (tag == kTagTime && !byte(utc)) return false;
        // For the old tag `utc` is still 0, so the time is given in local time. The flag changes
        // only the time spec, not the instant.
        out =
            utc != 0 ? QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC) : QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
        return true;
      }
      case kTagDirection: {
        char b = 0;
        if (!byte(b)) return false;
        out = CallHistoryCodec::readDirection(b);
        return true;
      }
      case kTagResult: {
        char b = 0;
        if (!byte(b)) return false;
        out = CallHistoryCodec::readResult(b);
        return true;
      }
      case kTagDuration: {
        QByteArray raw8;
        if (!raw(8, raw8)) return false;
        out = CallHistoryCodec::readDuration(raw8);
        return true;
      }
      default:
        return false;  // nested entries or types this record never holds
    }
  }

private:
  const QByteArray& _bytes;
  qsizetype _at = 0;
};

// The field must be present and hold exactly type T. An explicitly empty value fails too, since it
// is stored as `None`.
template <typename T>
bool required(const std::array<std::optional<Value>, kFieldCount>& fields, int index, T& out) {
  if (!fields[index]) return false;
  const T* value = std::get_if<T>(&*fields[index]);
  if (!value) return false;
  out = *value;
  return true;
}

// An optional field: missing or empty is none; a value of another type is a damaged record.
template <typename T>
bool optional(const std::array<std::optional<Value>, kFieldCount>& fields, int index, std::optional<T>& out) {
  if (!fields[index] || std::holds_alternative<None>(*fields[index])) return true;
  const T* value = std::get_if<T>(&*fields[index]);
  if (!value) return false;
  out = *value;
  return true;
}

}  // namespace

std::optional<CallHistoryCodec::Key> CallHistoryCodec::scan(const QByteArray& bytes) {
  Reader reader(bytes);
  char tag = 0;
  char count = 0;
  // A wrong first byte ends the scan before anything else is read.
  if (!reader.byte(tag) || tag != kTagEntry || !reader.byte(count)) return std::nullopt;
  std::array<std::optional<char>, kFieldCount> tags;
  int64_t startedMs = 0;
  bool synced = false;
  // The count is taken as unsigned: a byte of 200 means 200 pairs, not a negative number that
  // would skip the loop.
  for (int i = 0; i < static_cast<unsigned char>(count); ++i) {
    char index = 0;
    char valueTag = 0;
    int64_t ms = 0;
    char flag = 0;
    if (!reader.byte(index) || !reader.skip(valueTag, ms, flag)) return std::nullopt;
    const auto slot = static_cast<unsigned char>(index);
    // A pair with an index of 16 or more is ignored, but its value had to be stepped over first,
    // so an unknown tag there still refuses the record.
    if (slot >= kFieldCount) continue;
    // When an index repeats, the last value wins, as in `decode`.
    tags[slot] = valueTag;
    // An integer value also fills `ms`; the tag check on slot 3 below refuses such a record, so
    // the number is not used.
    if (slot == 3) startedMs = ms;
    if (slot == 14) synced = flag != 0;
  }
  const auto is = [&tags](int index, std::initializer_list<char> allowed) {
    return tags[index] && std::find(allowed.begin(), allowed.end(), *tags[index]) != allowed.end();
  };
  // Passes when the field is absent, explicitly empty or of the one allowed type, the same three
  // cases that `optional` accepts.
  const auto optionalIs = [&tags, &is](int index, char allowed) {
    return !tags[index] || is(index, {kTagNone, allowed});
  };
  const bool ok = is(0, {kTagText}) && is(1, {kTagText}) && is(2, {kTagText}) && is(3, {kTagTime, kTagOldTime}) &&
                  is(4, {kTagDirection}) && is(5, {kTagResult}) && is(6, {kTagBool}) && is(7, {kTagDuration}) &&
                  is(8, {kTagBool}) && is(14, {kTagBool}) && optionalIs(9, kTagInt) && optionalIs(10, kTagText) &&
                  optionalIs(11, kTagText) && optionalIs(12, kTagInt) && optionalIs(13, kTagText) &&
                  optionalIs(15, kTagText);
  if (!ok) return std::nullopt;
  return Key{startedMs, synced};
}

char CallHistoryCodec::writeDirection(CallDirection direction) {
  return direction == CallDirection::outgoing ? char(1) : char(0);
}

CallDirection CallHistoryCodec::readDirection(char byte) {
  // Any byte but 1 reads as incoming, so an odd byte does not make the record unreadable.
  return byte == 1 ? CallDirection::outgoing : CallDirection::incoming;
}

// The enumerator's position is the stored byte, completed being 0 and declined 4. Reordering
// `CallResult` would change the meaning of saved records.
char CallHistoryCodec::writeResult(CallResult result) { return static_cast<char>(static_cast<int>(result)); }

CallResult CallHistoryCodec::readResult(char byte) {
  // The lower bound matters where char is signed: a byte of 0xFF is then -1 and becomes cancelled.
  return byte >= 0 && byte <= 4 ? static_cast<CallResult>(byte) : CallResult::cancelled;
}

// Stored as a count of microseconds: 90 seconds become the double 90000000.
QByteArray CallHistoryCodec::writeDuration(std::chrono::microseconds duration) {
  QByteArray out;
  putDouble(out, static_cast<double>(duration.count()));
  return out;
}

// Needs at least 8 bytes and does not check for them; `Reader::value` passes exactly 8.
std::chrono::microseconds CallHistoryCodec::readDuration(const QByteArray& eightBytes) {
  double value = 0;
  const uint64_t bits = qFromLittleEndian<uint64_t>(eightBytes.constData());
  std::memcpy(&value, &bits, sizeof value);
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return std::chrono::microseconds(0);
  return std::chrono::microseconds(static_cast<int64_t>(value));
}

QByteArray CallHistoryCodec::encode(const CallHistoryEntry& entry) {
  QByteArray out;
  out.reserve(128);
  out.append(kTagEntry);
  out.append(char(kFieldCount));
  // Writes the index byte. The comma expressions below run left to right, which puts index, tag
  // and body in that order.
  auto field = [&out](int index) { out.append(static_cast<char>(index)); };
  field(0), putText(out, entry.id);
  field(1), putText(out, entry.callId);
  field(2), putText(out, entry.title);
  field(3);
  out.append(kTagTime);
  putDouble(out, static_cast<double>(entry.startedAt.toMSecsSinceEpoch()));
  // A time of any spec but UTC gets flag 0 and comes back as local time, still at the same
  // instant.
  out.append(entry.startedAt.timeSpec() == Qt::UTC ? char(1) : char(0));
  field(4), out.append(kTagDirection), out.append(writeDirection(entry.direction));
  field(5), out.append(kTagResult), out.append(writeResult(entry.result));
  field(6), putBool(out, entry.withVideo);
  field(7), out.append(kTagDuration), out.append(writeDuration(entry.duration));
  field(8), putBool(out, entry.encrypted);
  field(9), putOptionalInt(out, entry.peerUserId);
  field(10), putOptionalText(out, entry.peerName);
  field(11), putOptionalText(out, entry.peerAvatarUrl);
  field(12), putOptionalInt(out, entry.chatId);
  field(13), putOptionalText(out, entry.chatTitle);
  field(14), putBool(out, entry.synced);
  field(15), putOptionalText(out, entry.resultDetail);
  return out;
}

std::optional<CallHistoryEntry> CallHistoryCodec::decode(const QByteArray& bytes, QString* error) {
  auto fail = [error](const char* why) -> std::optional<CallHistoryEntry> {
    if (error) *error = QString::fromLatin1(why);
    return std::nullopt;
  };
  Reader reader(bytes);
  char tag = 0;
  char count = 0;
  if (!reader.byte(tag) || tag != kTagEntry) return fail("not a call history record");
  if (!reader.byte(count)) return fail("record cut short");
  std::array<std::optional<Value>, kFieldCount> fields;
  for (int i = 0; i < static_cast<unsigned char>(count); ++i) {
    char index = 0;
    Value value;
    // `value` is new in each round and is read in full even when its index turns out to be too
    // high, because the cursor has to reach the next pair.
    if (!reader.byte(index) || !reader.value(value)) return fail("record cut short or holds an unknown value");
    const auto slot = static_cast<unsigned char>(index);
    if (slot < kFieldCount) fields[slot] = std::move(value);
  }
  CallHistoryEntry entry;
  // The chain stops at the first mismatch and leaves `entry` partly filled; it is returned only
  // when every check passed.
  const bool ok = required(fields, 0, entry.id) && required(fields, 1, entry.callId) &&
                  required(fields, 2, entry.title) && required(fields, 3, entry.startedAt) &&
                  required(fields, 4, entry.direction) && required(fields, 5, entry.result) &&
                  required(fields, 6, entry.withVideo) && required(fields, 7, entry.duration) &&
                  required(fields, 8, entry.encrypted) && required(fields, 14, entry.synced) &&
                  optional(fields, 9, entry.peerUserId) && optional(fields, 10, entry.peerName) &&
                  optional(fields, 11, entry.peerAvatarUrl) && optional(fields, 12, entry.chatId) &&
                  optional(fields, 13, entry.chatTitle) && optional(fields, 15, entry.resultDetail);
  if (!ok) return fail("a required field is missing or of another type");
  return entry;
}

}  // namespace tamrix::calls
