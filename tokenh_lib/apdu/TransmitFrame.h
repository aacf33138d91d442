// Request and reply frames of the transmitters: a first byte, a 16-bit length in the
// family's byte order, then the payload.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace apdu_frame {

enum class Order { Big, Little };

// One SCSI command pair: write req, read into reply (replySize bytes), the number of reply
// bytes delivered in *received. 0 or the transport's (negative) result.
using CommandPair = std::function<int(const char* path, const unsigned char* req,
                                       unsigned int reqLen, unsigned char* reply,
                                       unsigned int replySize, unsigned int* received)>;

void PutLength(std::vector<unsigned char>& frame, unsigned int value, Order order);
unsigned int GetLength(const unsigned char* p, Order order);

// Checks the argument pointers of a transmit call and the APDU's length (it must fit the
// 16-bit length of a frame, less `reserve`). 0 or SAR_INVALIDPARAMERR.
unsigned int CheckRequest(const unsigned char* cmd, const unsigned int* cmdLen,
                          const unsigned int* respLen, unsigned int reserve = 0);

// The header byte, the length field and the APDU.
std::vector<unsigned char> Build(unsigned char first, unsigned int statedLength, Order order,
                                 const unsigned char* cmd, unsigned int cmdLen);

// The data of a reply frame of which `received` bytes arrived: 3 header bytes, the stated
// length L at bytes 1-2, the data from byte 3. A reply shorter than its header or stating
// more than arrived gives SAR_FAIL. Bytes beyond the stated data are ignored.
unsigned int ParseReply(const unsigned char* reply, unsigned int received, Order order,
                        unsigned int* dataLen);

}  // namespace apdu_frame

namespace apdu_frame {

// Sends frame with pair to path into a reply buffer of replySize bytes and hands the reply
// data (3-byte header, `skip` further bytes not examined, then the data) to the caller.
// With `cut` the data is cut to *respLen instead of failing with SAR_BUFFER_TOO_SMALL.
// `skip` bytes are counted in the stated length.
unsigned int RunFramed(const CommandPair& pair, const char* path, const std::vector<unsigned char>& frame,
                       unsigned int replySize, Order order, unsigned int skip, bool cut,
                       unsigned char* resp, unsigned int* respLen);

}  // namespace apdu_frame
