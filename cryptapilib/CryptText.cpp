// Base64 conversion and error texts of the Crypt API (no traces).
#include <cstring>

#include "CryptInternal.h"

namespace {

// A character's index here is its 6-bit value, and Sextet is the inverse mapping.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, or -1.
int Sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Checks the text and gives the number of bytes it decodes to. Refused: a character outside
// the alphabet, "=" other than one or two closing a whole group of four, and a last group of
// a single character (which carries no whole byte).
bool DecodedSize(const char* text, size_t n, size_t* size) {
  // Up to two trailing '=' count as padding. For example, "TWE=" has pads 1 and body 3, which
  // gives 0*3 + (3-1) = 2 bytes; "TWFu" gives 3.
  size_t pads = 0;
  while (pads < n && pads < 2 && text[n - 1 - pads] == '=') ++pads;
  const size_t body = n - pads;
  for (size_t i = 0; i < body; ++i) {
    if (Sextet(static_cast<unsigned char>(text[i])) < 0) return false;
  }
  // Padding is accepted only when the whole length is a multiple of 4. Unpadded text passes unless
  // body % 4 is 1.
  if (pads > 0 && n % 4 != 0) return false;
  if (body % 4 == 1) return false;
  *size = body / 4 * 3 + (body % 4 == 0 ? 0 : body % 4 - 1);
  return true;
}

}  // namespace

extern "C" {

SKF_EXPORT int Crypt_BinaryToBase64String(const BYTE* pbData, DWORD cbData, DWORD dwFormat,
                                          char* pszText, DWORD* pcchText) {
  return qk::crypt::Guard([&]() -> int {
    if (dwFormat != 64) return CRYPT_ERR_FORMAT;
    if (pcchText == nullptr || (pbData == nullptr && cbData > 0)) return CRYPT_ERR_NULL_ARG;
    // Four characters for each started group of three bytes, so 5 bytes give (5+2)/3*4 = 8. No
    // terminator is written or counted.
    const uint64_t length = (static_cast<uint64_t>(cbData) + 2) / 3 * 4;
    if (length > 0xFFFFFFFFu) return static_cast<int>(SAR_INDATALENERR);
    // A null buffer is a size query and succeeds. A buffer that is too small gets the needed
    // length with CRYPT_ERR_BUFFER.
    if (pszText == nullptr) {
      *pcchText = static_cast<DWORD>(length);
      return 0;
    }
    if (*pcchText < length) {
      *pcchText = static_cast<DWORD>(length);
      return CRYPT_ERR_BUFFER;
    }
    char* out = pszText;
    DWORD i = 0;
    for (; i + 3 <= cbData; i += 3) {
      // Three bytes form a 24-bit value, which is cut into four sextets, high bits first.
      const uint32_t v = (pbData[i] << 16) | (pbData[i + 1] << 8) | pbData[i + 2];
      *out++ = kAlphabet[(v >> 18) & 63];
      *out++ = kAlphabet[(v >> 12) & 63];
      *out++ = kAlphabet[(v >> 6) & 63];
      *out++ = kAlphabet[v & 63];
    }
    // A one-byte tail gives two characters and two '='; a two-byte tail gives three characters and
    // one '='.
    if (cbData - i == 1) {
      const uint32_t v = pbData[i] << 16;
      *out++ = kAlphabet[(v >> 18) & 63];
      *out++ = kAlphabet[(v >> 12) & 63];
      *out++ = '=';
      *out++ = '=';
    } else if (cbData - i == 2) {
      const uint32_t v = (pbData[i] << 16) | (pbData[i + 1] << 8);
      *out++ = kAlphabet[(v >> 18) & 63];
      *out++ = kAlphabet[(v >> 12) & 63];
      *out++ = kAlphabet[(v >> 6) & 63];
      *out++ = '=';
    }
    *pcchText = static_cast<DWORD>(length);
    return 0;
  });
}

SKF_EXPORT int Crypt_Base64StringToBinary(const char* pszText, DWORD cchText, BYTE* pbData,
                                          DWORD* pcbData) {
  return qk::crypt::Guard([&]() -> int {
    if (pcbData == nullptr || (pszText == nullptr && cchText > 0)) return CRYPT_ERR_NULL_ARG;
    size_t size = 0;
    // The text is validated and sized in full before anything is written, so bad input leaves
    // pbData untouched.
    if (!DecodedSize(pszText, cchText, &size)) return static_cast<int>(SAR_INDATAERR);
    if (pbData == nullptr) {
      *pcbData = static_cast<DWORD>(size);
      return 0;
    }
    if (*pcbData < size) {
      *pcbData = static_cast<DWORD>(size);
      return CRYPT_ERR_BUFFER;
    }
    size_t written = 0;
    uint32_t acc = 0;
    int bits = 0;
    // Decoding stops at the first '='. Each character adds 6 bits to acc, and a byte is emitted
    // whenever 8 are pending, so "TWE=" yields 2 bytes and the leftover bits are dropped. Only the
    // low bits+8 of acc are read, so losing high bits is harmless.
    for (DWORD i = 0; i < cchText && pszText[i] != '='; ++i) {
      acc = (acc << 6) | static_cast<uint32_t>(Sextet(static_cast<unsigned char>(pszText[i])));
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        pbData[written++] = static_cast<BYTE>((acc >> bits) & 0xFF);
      }
    }
    *pcbData = static_cast<DWORD>(written);
    return 0;
  });
}

SKF_EXPORT int Crypt_GetErrorMsg(int nCode, char* pszText, DWORD cchText) {
  return qk::crypt::Guard([&]() -> int {
    // Only 0 has its own text, and every other code reads "Unknown".
    const char* text = nCode == 0 ? "success" : "Unknown";
    const size_t len = std::strlen(text);
    // cchText must exceed the text length to leave room for the terminating NUL.
    if (cchText <= len) return CRYPT_ERR_BUFFER;
    if (pszText == nullptr) return CRYPT_ERR_NULL_ARG;
    std::memcpy(pszText, text, len + 1);
    return 0;
  });
}

}  // extern "C"
