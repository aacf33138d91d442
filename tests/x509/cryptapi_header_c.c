/* cryptapi.h compiles as C11 and GetCertInfo is callable from C. */
#include <cryptapi.h>

_Static_assert(CERTINFO_SUBJECT_CN == 27 && CERTINFO_EXT_29_999_1 == 0xFF01, "numbers");

int cryptapi_header_c_size_of_answer(int nCertLen, char* Cert, int CertInfoNo) {
  int len = 0;
  int rc = GetCertInfo(nCertLen, Cert, CertInfoNo, 0, &len, 0);
  return rc == 0 ? len : -rc;
}
