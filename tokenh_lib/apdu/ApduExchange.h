// The one status loop under every APDU sender: sends a command, follows the ISO 7816-4
// continuations (61xx: GET RESPONSE 00 C0 00 00 xx; 6Cxx: the same command again with
// P3 = xx) and hands back the response data and the final status word. The senders differ
// only in how they reach the key, the size of their buffers and the status-word table.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace apdu {

// A key that keeps answering 61xx or 6Cxx without sending data ends the command with
// SAR_FAIL after this many continuations in a row ...
constexpr unsigned int kMaxIdleContinuations = 16;
// ... and no command takes more continuations than this in all.
constexpr unsigned int kMaxContinuations = 1024;

// One raw exchange with the key: sends len bytes of cmd; resp has room for *respLen bytes,
// *respLen out: the response length, status word included. 0 or a failure code.
using RawExchange = std::function<unsigned int(const unsigned char* cmd, unsigned int len,
                                               unsigned char* resp, unsigned int* respLen)>;

// Runs one command of len bytes. bufferSize is the size of the working buffers (command copy
// and response); a command longer than that gives SAR_INVALIDPARAMERR. On 0, data holds the
// response data without the status word and *sw the final status word. A failure of the
// exchange ends the command with its code; a response shorter than the two status bytes, a
// continuation bound passed, or data beyond bufferSize give SAR_FAIL.
// The data of 61xx responses is kept: a response fetched in several GET RESPONSE pieces
// arrives whole.
unsigned int SendWithContinuations(const RawExchange& exchange, const unsigned char* cmd,
                                   unsigned int len, size_t bufferSize,
                                   std::vector<unsigned char>& data, unsigned int* sw);

}  // namespace apdu
