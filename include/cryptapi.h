/*
 * cryptapi.h - the certificate query and Crypt API functions of libquirnoskf.so.
 *
 * Every function has C linkage and returns a 32-bit result, 0 for success.
 * The header compiles as C (C11) and as C++.
 */
#ifndef QUIRNO_CRYPTAPI_H
#define QUIRNO_CRYPTAPI_H

#include "skf.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Certificate information numbers of GetCertInfo.
 */
#define CERTINFO_SERIAL_NUMBER 1   /* serial number, upper-case hex of the INTEGER content */
#define CERTINFO_ISSUER_CN 9       /* issuer commonName, UTF-8 */
#define CERTINFO_NOT_BEFORE 21     /* notBefore, 12 digits YYMMDDhhmmss */
#define CERTINFO_NOT_AFTER 22      /* notAfter, 12 digits YYMMDDhhmmss */
#define CERTINFO_SUBJECT_OU 25     /* subject organizationalUnitName, UTF-8 */
#define CERTINFO_SUBJECT_CN 27     /* subject commonName, UTF-8 */
#define CERTINFO_EXT_5315_100_5_8 70   /* extension 1.3.6.1.4.1.5315.100.5.8, inner content */
#define CERTINFO_EXT_5315_100_5_11 71  /* extension 1.3.6.1.4.1.5315.100.5.11, inner content */
#define CERTINFO_EXT_86_11_7_3 83  /* extension 1.2.86.11.7.3, inner content */
#define CERTINFO_EXT_86_11_7_4 84  /* extension 1.2.86.11.7.4, inner content */
#define CERTINFO_EXT_29_999_1 0xFF01  /* extension 2.5.29.999.1, whole extnValue content */

/*
 * Result codes of GetCertInfo (besides 0):
 *   1  length form not supported (indefinite length, more than three length octets)
 *   4  null certificate pointer, or null OutDataLen
 *   5  unexpected element (wrong tag, version-1 certificate, GeneralizedTime validity, ...)
 *   6  an element runs past the certificate length or past its enclosing element
 *   8  CertInfo too small; the size needed is stored at OutDataLen
 *   23 unknown information number; no extensions, extension absent or too short
 *   105 serial number empty or longer than 63 octets (number 1)
 */

/*
 * Answers one question about the DER certificate Cert (nCertLen bytes).
 * IntOutData is not used. With CertInfo null only the size of the answer is stored at
 * OutDataLen; otherwise *OutDataLen is the size of CertInfo on entry and the size of the
 * answer on return. The answer is not NUL-terminated.
 */
SKF_EXPORT int GetCertInfo(int nCertLen, char* Cert, int CertInfoNo, void* IntOutData,
                           int* OutDataLen, char* CertInfo);

#ifdef __cplusplus
}
#endif

#endif /* QUIRNO_CRYPTAPI_H */
