// The PCIe key's disk node test: INQUIRY compared with a caller's prefix.
#include <string.h>

#include "libDeviceProtocol.h"
#include "sg_signature.h"

extern "C" {

// 8 zero bytes, "QUIRNO  ", "PCI vudadazo  ", 00 00.
const unsigned char sg_pcie_signature[32] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'Q', 'U', 'I', 'R', 'N', 'O', ' ', ' ',
    'P',  'C',  'I',  ' ',  'v',  'u',  'd',  'a',  'd', 'a', 'z', 'o', ' ', ' ', 0,   0};

int checkdevPCIE(const char* path, const unsigned char* prefix, int n) {
  // The prefix can only be compared with bytes that were asked for and arrived.
  if (n < 0 || n > sg::kInquiryLen || (n > 0 && !prefix)) return 0;
  unsigned char data[sg::kInquiryLen];
  unsigned int got;
  if (!sg::InquiryPath(path, data, &got) || got < static_cast<unsigned int>(n)) return 0;
  return n == 0 || memcmp(data, prefix, static_cast<size_t>(n)) == 0 ? 1 : 0;
}

}  // extern "C"
