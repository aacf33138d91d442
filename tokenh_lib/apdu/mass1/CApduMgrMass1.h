// Family 1 command set, basic part: the hexadecimal-text sender through which every
// family-1 command goes. All operations take the device's ApduContext as their context.
#pragma once

#include <vector>

class ApduContext;

class CApduMgrMass1 {
 public:
  // Size of the text and byte buffers: a command has at most 255 bytes (its text and
  // terminator fit 512 characters) and a response at most 512 bytes, status word included.
  static constexpr unsigned int kBufferSize = 512;

  // One command given as hexadecimal text (no blanks). Text that begins with "00000000" gets
  // no status processing: the whole response, status word included, is the reply. Otherwise
  // 61xx and 6Cxx are followed and the status word is mapped by CHelpUtil::CMDToSAR; the
  // reply is the response less its status word. resp may be null (size query); *respLen in:
  // capacity, out: the reply length. A null respLen, text of odd length, text that is not
  // hexadecimal or a command of more than 255 bytes gives SAR_INVALIDPARAMERR.
  static unsigned int APDU_Send(ApduContext* ctx, const char* text, unsigned char* resp,
                                unsigned int* respLen);
  // Removes the blanks from the text (at most 511 characters) and calls APDU_Send.
  static unsigned int TK_DevApdu(ApduContext* ctx, const char* text, unsigned char* resp,
                                 unsigned int* respLen);
  // The bytes as upper-case hexadecimal text through TK_DevApdu.
  static unsigned int Transmit(ApduContext* ctx, const unsigned char* cmd, unsigned int len,
                               unsigned char* resp, unsigned int* respLen);
  // Transmit into a 512-byte reply buffer; the second form appends the reply on success.
  static unsigned int Transmit_Apdu(ApduContext* ctx, const std::vector<unsigned char>& cmd);
  static unsigned int Transmit_Apdu(ApduContext* ctx, const std::vector<unsigned char>& cmd,
                                    std::vector<unsigned char>& resp);

  // Writes len bytes as 2*len upper-case hexadecimal characters and a terminator; out has
  // room for outSize characters. False when they do not fit.
  static bool Hex2HexAsc(const unsigned char* in, unsigned int len, char* out, unsigned int outSize);
  // Reads hexadecimal text (either case) of even length into out (room for outSize bytes);
  // the byte count in *outLen. False on an odd length, a non-hexadecimal character or no room.
  static bool HexAsc2Hex(const char* text, unsigned char* out, unsigned int outSize,
                         unsigned int* outLen);
  // Removes every blank (space, tab, line end) from the text, in place.
  static void TrimSpace(char* text);
};
