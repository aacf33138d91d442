// A certificate read in place, for the information numbers: the same checks and result codes
// as CAsn1CertX509::Set over the whole certificate, and the same answers as its GetInfo, with
// nothing copied or allocated. It keeps where the answered fields lie in the bytes it was
// given, which must stay alive and unchanged while it answers.
#pragma once

#include "CAsn1CertX509.h"

class CAsn1CertView {
 public:
  // Reads the certificate at pbData (nLen bytes held); 0 or the code CAsn1CertX509::Set gives.
  int Set(const unsigned char* pbData, int nLen);
  void Clear() { *this = CAsn1CertView(); }

  // Answers after a successful Set, as CAsn1CertX509's of the same names.
  int GetInfo01(CAsn1Bytes& out) const;
  int GetInfo09(CAsn1Bytes& out) const;
  int GetInfo21(CAsn1Bytes& out) const;
  int GetInfo22(CAsn1Bytes& out) const;
  int GetInfo25(CAsn1Bytes& out) const;
  int GetInfo27(CAsn1Bytes& out) const;
  int GetExtension(const char* szOid, bool bInner, CAsn1Bytes& out) const;
  int GetInfo(int nInfoNo, CAsn1Bytes& out) const { return CertInfoAnswer(*this, nInfoNo, out); }

 private:
  struct Span {
    const unsigned char* p = nullptr;
    int n = 0;
  };
  // The first attribute of one type in a Name: the tag octet of its value (-1 for none) and
  // the value's content when it is one of the string types read for text.
  struct Attr {
    bool found = false;
    int tag = -1;
    Span text;
  };

  int ReadTbs(CAsn1Reader& tbs);
  static int ReadName(CAsn1Reader& r, Attr* cn, Attr* ou);
  static void AppendText(const Attr& a, CAsn1Bytes& out);

  Span m_serial;
  Attr m_issuerCN;
  Attr m_subjectCN;
  Attr m_subjectOU;
  Span m_notBefore;
  Span m_notAfter;
  Span m_extensions;  // content of the Extensions SEQUENCE, null without [3]
};
