// INQUIRY signatures of the key families (bytes 0..31 of the INQUIRY data).
#pragma once

namespace sg {

constexpr int kInquiryLen = 36;
constexpr int kSignatureLen = 32;

extern const unsigned char kMass0Signature[kSignatureLen];
extern const unsigned char kMass1Signature[kSignatureLen];
extern const unsigned char kMass2Signature[kSignatureLen];

// Runs INQUIRY on the node; true when it succeeded. *got is the number of bytes received.
bool InquiryPath(const char* path, unsigned char (&data)[kInquiryLen], unsigned int* got);

}  // namespace sg
