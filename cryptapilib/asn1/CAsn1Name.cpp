/*
 * Parses and writes X.509 names as nested lists, a SEQUENCE of SETs of type-and-value pairs, and
 * turns attribute values into UTF-8 text. Each pair records the tag of its value in m_nValueTag,
 * which picks the member that Set fills, Get writes and GetPrintData reads; values of other types
 * are kept as raw bytes and yield no text. CAsn1RDNSequence::Find walks the RDNs and their
 * attributes in order, and GetText converts the first match.
 */
#include "CAsn1Name.h"

#include "utf8_unicode_conv.h"

int CAsn1AttributeTypeAndValue::Set(const unsigned char* pbData, int nLen) {
  CAsn1Reader r;
  int rc = r.Open(ber_decode_SEQUENCE, pbData, nLen);
  if (rc) return rc;
  rc = r.Read(m_type);
  if (rc) return rc;
  m_nValueTag = r.PeekTag();
  switch (m_nValueTag) {
    case ASN1_TAG_PRINTABLE_STRING: return r.Read(m_printable);
    case ASN1_TAG_BMP_STRING: return r.Read(m_bmp);
    case ASN1_TAG_UTF8_STRING: return r.Read(m_utf8);
    default:
      // Any other value is kept as the whole rest of the content, so Get can write it back
      // untouched after the type.
      m_raw.assign(r.Pos(), r.Pos() + r.Remaining());
      return ASN1_OK;
  }
}

void CAsn1AttributeTypeAndValue::Get(CAsn1Bytes& out) const {
  size_t start = out.size();
  m_type.Get(out);
  switch (m_nValueTag) {
    case ASN1_TAG_PRINTABLE_STRING: m_printable.Get(out); break;
    case ASN1_TAG_BMP_STRING: m_bmp.Get(out); break;
    case ASN1_TAG_UTF8_STRING: m_utf8.Get(out); break;
    default: out.insert(out.end(), m_raw.begin(), m_raw.end()); break;
  }
  ber_wrap(out, start, ASN1_TAG_SEQUENCE);
}

void CAsn1AttributeTypeAndValue::Clear() {
  m_type.Clear();
  m_nValueTag = -1;
  m_printable.Clear();
  m_bmp.Clear();
  m_utf8.Clear();
  m_raw.clear();
}

void Asn1AppendAttributeText(int nTag, const unsigned char* pbContent, int nLen,
                             CAsn1Bytes& out) {
  if (nLen <= 0) {
    // An empty PrintableString still empties out, matching the replace rule for that tag; empty
    // values of other tags leave out unchanged.
    if (nTag == ASN1_TAG_PRINTABLE_STRING) out.clear();
    return;
  }
  switch (nTag) {
    case ASN1_TAG_PRINTABLE_STRING: out.assign(pbContent, pbContent + nLen); break;
    case ASN1_TAG_BMP_STRING: {
      // At most three UTF-8 octets per code unit: room first, then the exact size.
      const int units = nLen / 2;
      size_t at = out.size();
      // Each BMP unit needs at most three UTF-8 octets, so units * 3 bytes are reserved and the
      // buffer is cut back to what was written; 4 content octets give 2 units and 6 reserved
      // octets.
      out.resize(at + 3 * static_cast<size_t>(units));
      for (int i = 0; i < units; ++i) {
        // Units are read big-endian, high octet first.
        wchar_t c = static_cast<wchar_t>((pbContent[2 * i] << 8) | pbContent[2 * i + 1]);
        at += static_cast<size_t>(
            enc_unicode_to_utf8_one(c, reinterpret_cast<char*>(out.data() + at)));
      }
      out.resize(at);
      break;
    }
    case ASN1_TAG_UTF8_STRING: out.insert(out.end(), pbContent, pbContent + nLen); break;
    default: break;
  }
}

void CAsn1AttributeTypeAndValue::GetPrintData(CAsn1Bytes& out) const {
  switch (m_nValueTag) {
    case ASN1_TAG_PRINTABLE_STRING:
      Asn1AppendAttributeText(m_nValueTag, m_printable.Data(), m_printable.Size(), out);
      break;
    case ASN1_TAG_BMP_STRING:
      Asn1AppendAttributeText(m_nValueTag, m_bmp.Data(), m_bmp.Size(), out);
      break;
    case ASN1_TAG_UTF8_STRING:
      Asn1AppendAttributeText(m_nValueTag, m_utf8.Data(), m_utf8.Size(), out);
      break;
    // Raw values of other types give no text.
    default: break;
  }
}

CAsn1RelativeDistinguishedName& CAsn1RelativeDistinguishedName::operator=(
    const CAsn1RelativeDistinguishedName& o) {
  // The self-assignment check matters: clearing first would otherwise free the very list about to
  // be copied.
  if (this != &o) {
    Asn1ListClear(m_list);
    Asn1ListCopy(m_list, o.m_list);
  }
  return *this;
}

int CAsn1RelativeDistinguishedName::Set(const unsigned char* pbData, int nLen) {
  return Asn1ListSet(m_list, ber_decode_SET, pbData, nLen);
}

void CAsn1RelativeDistinguishedName::Get(CAsn1Bytes& out) const {
  Asn1ListGet(m_list, ASN1_TAG_SET, out);
}

CAsn1RDNSequence& CAsn1RDNSequence::operator=(const CAsn1RDNSequence& o) {
  if (this != &o) {
    Asn1ListClear(m_list);
    Asn1ListCopy(m_list, o.m_list);
  }
  return *this;
}

int CAsn1RDNSequence::Set(const unsigned char* pbData, int nLen) {
  return Asn1ListSet(m_list, ber_decode_SEQUENCE, pbData, nLen);
}

void CAsn1RDNSequence::Get(CAsn1Bytes& out) const {
  Asn1ListGet(m_list, ASN1_TAG_SEQUENCE, out);
}

const CAsn1AttributeTypeAndValue* CAsn1RDNSequence::Find(
    const CAsn1ObjectIdentifier& type) const {
  for (const CAsn1RelativeDistinguishedName* rdn : m_list)
    for (const CAsn1AttributeTypeAndValue* atv : rdn->m_list)
      if (atv->m_type == type) return atv;
  return nullptr;
}

void CAsn1RDNSequence::GetText(const CAsn1ObjectIdentifier& type, CAsn1Bytes& out) const {
  if (const CAsn1AttributeTypeAndValue* atv = Find(type)) atv->GetPrintData(out);
}
