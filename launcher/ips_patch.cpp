// IPS grows its result by doubling while records reach past it; BPS allocates the target size it
// declares up front and checks every action against the source, the patch and the bytes already
// written before copying. Both refuse a result past ROM_PATCH_MAX_TARGET_BYTES before growing to
// it, and IPS refuses a patch whose records stop without the end marker.
#include "launcher/ips_patch.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/crc32.h"

namespace {
constexpr uint64_t kIpsEmptyCapacity = 4096;
constexpr uint64_t kBpsHeaderAndFooterMin = 19;
constexpr uint64_t kBpsFooter = 12;
constexpr int kBpsNumberMaxBytes = 10;

bool starts_with(const uint8_t* p, uint64_t len, const char* magic) {
  uint64_t n = strlen(magic);
  return p && len >= n && memcmp(p, magic, n) == 0;
}

uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool valid_args(const uint8_t* source, uint64_t source_len, uint8_t** out, uint64_t* out_len) {
  return out && out_len && (source || source_len == 0);
}

bool target_too_large(const char* kind, uint64_t bytes) {
  if (bytes <= ROM_PATCH_MAX_TARGET_BYTES) return false;
  fprintf(stderr,
          "launcher: the %s patch makes a result of %llu bytes, more than the %llu bytes a patched "
          "file may have; refused\n",
          kind, (unsigned long long)bytes, (unsigned long long)ROM_PATCH_MAX_TARGET_BYTES);
  return true;
}
}  // namespace

extern "C" int ips_detect_format(const uint8_t* patch, uint64_t patch_len) {
  if (!patch || patch_len < 4) return ROM_PATCH_UNKNOWN;
  if (patch_len > 4 && starts_with(patch, patch_len, "PATCH")) return ROM_PATCH_IPS;
  if (patch_len > 4 && starts_with(patch, patch_len, "IPS32")) return ROM_PATCH_IPS32;
  if (starts_with(patch, patch_len, "BPS1")) return ROM_PATCH_BPS;
  return ROM_PATCH_UNKNOWN;
}

extern "C" bool ips_apply(const uint8_t* source, uint64_t source_len, const uint8_t* patch,
                          uint64_t patch_len, uint8_t** out, uint64_t* out_len) {
  if (!valid_args(source, source_len, out, out_len) || !patch || patch_len <= 4) return false;
  int width;
  const char* marker;
  if (starts_with(patch, patch_len, "PATCH") && patch_len >= 8) {
    width = 3;
    marker = "EOF";
  } else if (starts_with(patch, patch_len, "IPS32") && patch_len >= 9) {
    width = 4;
    marker = "EEOF";
  } else {
    return false;
  }
  const char* kind = width == 3 ? "IPS" : "IPS32";
  const uint64_t marker_len = strlen(marker);
  if (target_too_large(kind, source_len)) return false;
  uint64_t capacity = source_len ? source_len : kIpsEmptyCapacity;
  uint8_t* buf = static_cast<uint8_t*>(malloc(capacity));
  if (!buf) return false;
  if (source_len) memcpy(buf, source, source_len);
  uint64_t length = source_len;
  uint64_t pos = 5;
  for (;;) {
    // The loop is entered only with at least the marker's width left, which is also the offset's.
    if (memcmp(patch + pos, marker, marker_len) == 0) break;
    uint64_t offset = 0;
    for (int i = 0; i < width; ++i) offset = (offset << 8) | patch[pos + i];
    uint64_t after = pos + width;
    if (patch_len - after < 2) goto refuse;
    uint64_t size = (uint64_t(patch[after]) << 8) | patch[after + 1];
    uint64_t end, next;
    const uint8_t* data = nullptr;
    uint64_t count = 0;
    uint8_t fill = 0;
    if (size) {
      if (patch_len - (after + 2) < size) goto refuse;
      data = patch + after + 2;
      end = offset + size;
      next = after + 2 + size;
    } else {
      if (patch_len - after < 5) goto refuse;
      count = (uint64_t(patch[after + 2]) << 8) | patch[after + 3];
      fill = patch[after + 4];
      end = offset + count;
      next = after + 5;
    }
    if (target_too_large(kind, end)) goto refuse;
    if (end > capacity) {
      uint64_t grown = capacity;
      while (grown < end) {
        if (grown > static_cast<uint64_t>(INT64_MAX) / 2) {
          grown = end;
          break;
        }
        grown *= 2;
      }
      if (grown > ROM_PATCH_MAX_TARGET_BYTES) grown = end;
      uint8_t* bigger = static_cast<uint8_t*>(realloc(buf, grown));
      if (!bigger) goto refuse;
      buf = bigger;
      capacity = grown;
    }
    if (end > length) {
      memset(buf + length, 0, end - length);
      length = end;
    }
    if (data)
      memcpy(buf + offset, data, size);
    else if (count)
      memset(buf + offset, fill, count);
    pos = next;
    // A patch cut short after a whole record would otherwise pass for a complete one.
    if (patch_len - pos < marker_len) {
      fprintf(stderr, "launcher: the %s patch ends without its \"%s\" marker (it is cut short); refused\n",
              kind, marker);
      goto refuse;
    }
  }
  *out = buf;
  *out_len = length;
  return true;
refuse:
  free(buf);
  return false;
}

// One BPS number: seven bits a byte, low group first, the top bit ending it; each continuation
// adds the next power of 128 so that every value has exactly one encoding. A tenth byte may only
// end the number, and only while the sum still fits in 64 bits.
static bool bps_read_number(const uint8_t* patch, uint64_t limit, uint64_t* pos, uint64_t* value) {
  // 128-bit sums: nine continued bytes can pass 2^64 before the tenth is judged.
  unsigned __int128 result = 0;
  unsigned __int128 shift = 1;
  for (int i = 0; i < kBpsNumberMaxBytes; ++i) {
    if (*pos >= limit) return false;
    uint8_t byte = patch[(*pos)++];
    if (i == kBpsNumberMaxBytes - 1 && byte != 0x80) return false;
    result += static_cast<unsigned __int128>(byte & 0x7F) * shift;
    if (byte & 0x80) {
      if (result > UINT64_MAX) return false;
      *value = static_cast<uint64_t>(result);
      return true;
    }
    shift <<= 7;
    result += shift;
  }
  return false;
}

static bool apply_move(uint64_t m, int64_t* position) {
  uint64_t magnitude = m >> 1;
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
  int64_t delta = static_cast<int64_t>(magnitude);
  if (m & 1) delta = -delta;
  if ((delta > 0 && *position > INT64_MAX - delta) || (delta < 0 && *position < INT64_MIN - delta))
    return false;
  *position += delta;
  return true;
}

extern "C" bool bps_apply(const uint8_t* source, uint64_t source_len, const uint8_t* patch,
                          uint64_t patch_len, uint8_t** out, uint64_t* out_len) {
  if (!valid_args(source, source_len, out, out_len) || !patch ||
      patch_len < kBpsHeaderAndFooterMin || !starts_with(patch, patch_len, "BPS1"))
    return false;
  const uint64_t footer = patch_len - kBpsFooter;
  const uint32_t source_crc = read_le32(patch + footer);
  const uint32_t target_crc = read_le32(patch + footer + 4);
  const uint32_t patch_crc = read_le32(patch + footer + 8);
  if (trelvikui_crc32_compute(patch, patch_len - 4) != patch_crc) return false;
  if (trelvikui_crc32_compute(source, source_len) != source_crc) return false;
  uint64_t pos = 4, source_size, target_size, metadata;
  if (!bps_read_number(patch, footer, &pos, &source_size) ||
      !bps_read_number(patch, footer, &pos, &target_size) ||
      !bps_read_number(patch, footer, &pos, &metadata))
    return false;
  if (source_size != source_len || metadata > footer - pos) return false;
  if (target_too_large("BPS", target_size)) return false;
  pos += metadata;
  uint8_t* target = static_cast<uint8_t*>(malloc(target_size ? target_size : 1));
  if (!target) return false;
  uint64_t written = 0;
  int64_t source_rel = 0, target_rel = 0;
  while (written < target_size) {
    uint64_t action;
    if (!bps_read_number(patch, footer, &pos, &action)) goto refuse;
    uint64_t length = (action >> 2) + 1;
    if (length > target_size - written) goto refuse;
    switch (action & 3) {
      case 0:  // source read: the source bytes at the output position
        if (written > source_len || length > source_len - written) goto refuse;
        memcpy(target + written, source + written, length);
        written += length;
        break;
      case 1:  // target read: bytes carried by the patch
        if (length > footer - pos) goto refuse;
        memcpy(target + written, patch + pos, length);
        pos += length;
        written += length;
        break;
      case 2: {  // source copy
        uint64_t m;
        if (!bps_read_number(patch, footer, &pos, &m) || !apply_move(m, &source_rel)) goto refuse;
        for (uint64_t i = 0; i < length; ++i) {
          if (source_rel < 0 || static_cast<uint64_t>(source_rel) >= source_len) goto refuse;
          target[written++] = source[source_rel++];
        }
        break;
      }
      default: {  // target copy: only bytes already written, so an overlap repeats them
        uint64_t m;
        if (!bps_read_number(patch, footer, &pos, &m) || !apply_move(m, &target_rel)) goto refuse;
        for (uint64_t i = 0; i < length; ++i) {
          if (target_rel < 0 || static_cast<uint64_t>(target_rel) >= written) goto refuse;
          target[written++] = target[target_rel++];
        }
        break;
      }
    }
  }
  if (pos != footer || trelvikui_crc32_compute(target, target_size) != target_crc) goto refuse;
  *out = target;
  *out_len = target_size;
  return true;
refuse:
  free(target);
  return false;
}

extern "C" bool rom_patch_apply(const uint8_t* source, uint64_t source_len, const uint8_t* patch,
                                uint64_t patch_len, uint8_t** out, uint64_t* out_len) {
  if (patch && patch_len >= 4 && starts_with(patch, patch_len, "BPS1"))
    return bps_apply(source, source_len, patch, patch_len, out, out_len);
  return ips_apply(source, source_len, patch, patch_len, out, out_len);
}
