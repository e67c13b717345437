#pragma once

#include <cstddef>
#include <cstdint>

// How an encrypted media frame looks on the wire of our WebRTC path, and how its keys are made.
// Both ends must agree byte for byte, so every constant lives here and golden tests pin them.
//
// Frame: [clear codec header][ciphertext][16-byte GCM tag][12-byte IV][IV length = 12][key index]
// The clear header is what the RTP payloaders and depayloaders read of the codec's bytes: the
// Opus TOC byte; the VP8 frame tag (3 bytes) and, on key frames, the start code and the picture
// size (10 bytes in all). It is authenticated as the AES-GCM additional data.
//
// VP8 needs one step more: the payloader also reads the start of the first partition (it counts
// the DCT partitions with the boolean decoder), which ciphertext would make unreadable. So a VP8
// frame carries, in the clear, its header with the first partition's size set to kVp8ShimLength,
// then that many zero bytes (they decode as "no segmentation, one DCT partition"); the real frame
// tag travels as the first 3 bytes of the plaintext:
//   [tag′ (3)][rest of the header (0 or 7)][8 zero bytes] ‖ seal(tag (3) ‖ frame after the header)
//
// Keys: a participant's key material (the call audio key) is turned into the AES-256 key by
// PBKDF2-HMAC-SHA256 over the ratchet salt followed by kKeyLabel; ratcheting replaces the material
// by PBKDF2-HMAC-SHA256 over the salt followed by kRatchetLabel. Derivation happens once per key
// (and per ratchet step), never per frame.
namespace tamrix::frame_crypto {

inline constexpr int kIvLength = 12;
inline constexpr int kTagLength = 16;
// IV, its length byte and the key index byte.
inline constexpr int kTrailerLength = kIvLength + 2;
inline constexpr int kOpusClearBytes = 1;
inline constexpr int kVp8KeyFrameClearBytes = 10;
inline constexpr int kVp8DeltaFrameClearBytes = 3;
inline constexpr int kVp8TagLength = 3;
inline constexpr int kVp8ShimLength = 8;

inline constexpr int kPbkdf2Iterations = 1000;
inline constexpr int kDerivedKeyLength = 32;
inline constexpr char kKeyLabel[] = "tamrix-frame-key";
inline constexpr char kRatchetLabel[] = "tamrix-frame-ratchet";
// The salt when the call gives none.
inline constexpr char kDefaultRatchetSalt[] = "lumen_brisk";

enum class Codec { opus, vp8 };

// How many leading bytes of a frame stay clear (never more than the frame holds).
inline size_t clearBytes(Codec codec, const uint8_t* frame, size_t size) {
  if (size == 0) return 0;
  size_t wanted = kOpusClearBytes;
  if (codec == Codec::vp8) {
    // Bit 0 of the frame tag is 0 on key frames.
    wanted = (frame[0] & 0x01) == 0 ? kVp8KeyFrameClearBytes : kVp8DeltaFrameClearBytes;
  }
  return wanted < size ? wanted : size;
}

}  // namespace tamrix::frame_crypto
