#pragma once

#include <QByteArray>

#include <cstdint>

// The byte layout every QUIC media datagram shares: type, seq, timestamp, sender, fragment index
// and count, frame id, then the payload; multi-byte fields big-endian. The sender, the assembler
// and the frame encryption all read and write through these helpers so the offsets live once.
namespace tamrix::quic_media {

inline constexpr int kHeaderSize = 21;
inline constexpr int kLegacyHeaderSize = 13;
inline constexpr int kMaxFragments = 255;

inline constexpr int kSeqOffset = 1;
inline constexpr int kTimestampOffset = 5;
inline constexpr int kSenderOffset = 13;
inline constexpr int kFragmentIndexOffset = 15;
inline constexpr int kFragmentCountOffset = 16;
inline constexpr int kFrameIdOffset = 17;

// Frame types of the first byte.
inline constexpr uint8_t kTypePcm = 1;
inline constexpr uint8_t kTypeOpus = 2;
inline constexpr uint8_t kTypeVideo = 3;
inline constexpr uint8_t kTypeVideoAlt = 4;
inline constexpr uint8_t kTypePing = 255;
// An encrypted datagram carries its plain type plus this offset (225 to 228).
inline constexpr uint8_t kEncryptedTypeOffset = 224;

// The sender field of a user's datagrams: the low 16 bits of the user id, the only width the
// header has; 0 for no user (an unknown id, or none). Users whose ids share those bits write the
// same field.
inline uint16_t senderIdOfUser(int64_t userId) { return userId > 0 ? uint16_t(userId & 0xFFFF) : 0; }

inline void writeU16(char* out, uint16_t v) {
  out[0] = char(v >> 8);
  out[1] = char(v);
}
inline void writeU32(char* out, uint32_t v) {
  out[0] = char(v >> 24);
  out[1] = char(v >> 16);
  out[2] = char(v >> 8);
  out[3] = char(v);
}
inline void writeI64(char* out, int64_t value) {
  const auto v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) out[i] = char(v >> (56 - 8 * i));
}
inline uint16_t readU16(const char* in) {
  const auto* b = reinterpret_cast<const uint8_t*>(in);
  return uint16_t((b[0] << 8) | b[1]);
}
inline uint32_t readU32(const char* in) {
  const auto* b = reinterpret_cast<const uint8_t*>(in);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline int64_t readI64(const char* in) {
  const auto* b = reinterpret_cast<const uint8_t*>(in);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
  return static_cast<int64_t>(v);
}

}  // namespace tamrix::quic_media
