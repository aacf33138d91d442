/*
 * Converts between wchar_t and UTF-8 one character at a time, for values up to U+FFFF in one to
 * three octets. The string forms loop over the one-character forms until the terminator, and a
 * null output makes them count only.
 */
#include "utf8_unicode_conv.h"

int enc_unicode_to_utf8_one(wchar_t c, char* out) {
  unsigned long v = static_cast<unsigned long>(c);
  // Negative values and values above 0xFFFF return 0. Example: U+4E2D gives E4 B8 AD.
  if (c < 0 || v > 0xFFFF) return 0;
  if (v < 0x80) {
    if (out) out[0] = static_cast<char>(v);
    return 1;
  }
  if (v < 0x800) {
    if (out) {
      out[0] = static_cast<char>(0xC0 | (v >> 6));
      out[1] = static_cast<char>(0x80 | (v & 0x3F));
    }
    return 2;
  }
  if (out) {
    out[0] = static_cast<char>(0xE0 | (v >> 12));
    out[1] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (v & 0x3F));
  }
  return 3;
}

int enc_unicode_to_utf8(const wchar_t* s, char* out) {
  if (!s) return 0;
  int total = 0;
  for (; *s; ++s) {
    int n = enc_unicode_to_utf8_one(*s, out ? out + total : nullptr);
    // A return of 0 means either an empty string or a failure, and no terminator is ever written
    // to out.
    if (n == 0) return 0;
    total += n;
  }
  return total;
}

int enc_utf8_to_unicode_one(const char* in, wchar_t* out) {
  if (!in) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  unsigned b0 = p[0];
  if (b0 == 0) return 0;
  if (b0 < 0x80) {
    if (out) *out = static_cast<wchar_t>(b0);
    return 1;
  }
  if ((b0 & 0xE0) == 0xC0) {
    if ((p[1] & 0xC0) != 0x80) return 0;
    if (out) *out = static_cast<wchar_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
    return 2;
  }
  if ((b0 & 0xF0) == 0xE0) {
    // The second octet is checked before the third is read, so a terminator stops the read.
    if ((p[1] & 0xC0) != 0x80) return 0;
    if ((p[2] & 0xC0) != 0x80) return 0;
    if (out)
      *out = static_cast<wchar_t>(((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
    return 3;
  }
  // Stray continuation octets and the lead octets of four-octet sequences return 0.
  return 0;
}

int enc_utf8_to_unicode(const char* in, wchar_t* out) {
  if (!in) return 0;
  int count = 0;
  while (*in) {
    int n = enc_utf8_to_unicode_one(in, out ? out + count : nullptr);
    if (n == 0) return 0;
    in += n;
    // count counts characters, not input octets.
    ++count;
  }
  return count;
}
