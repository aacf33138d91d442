// Fields of a DER certificate read by a fixed walk, without building objects (used when a
// certificate is imported into a container).
#pragma once

#include "CAsn1Base.h"

// What cert_x509_get_param answers.
enum {
  CERT_PARAM_SERIAL = 0,   // the serial number as a whole DER INTEGER element
  CERT_PARAM_ISSUER = 2,   // the issuer Name as a whole DER element
  CERT_PARAM_SUBJECT = 4,  // the subject Name as a whole DER element
  CERT_PARAM_MODULUS = 6,  // any other value: the RSA modulus content
};

// The walk expects the version element [0] with a two-octet header and steps over it.
// A leading 00 octet of the answer is dropped. Output follows the size-query rule: null
// pbOut stores the size at *pnOutLen; a *pnOutLen below the size stores the size and fails.
// Returns 1 on success and 0 on any failure or null argument.
int cert_x509_get_param(const unsigned char* pbCert, int nCertLen, int nType,
                        unsigned char* pbOut, int* pnOutLen);
int cert_x509_get_param(const unsigned char* pbCert, int nCertLen, int nType, CAsn1Bytes& out);
// Same as cert_x509_get_param with CERT_PARAM_MODULUS.
int cert_x509_get_modulus(const unsigned char* pbCert, int nCertLen, unsigned char* pbOut,
                          int* pnOutLen);
