// Root of the ASN.1 object classes, and the reader that composite classes walk their
// members with.
#pragma once

#include <list>
#include <vector>

#include "asn1_ber.h"

typedef std::vector<unsigned char> CAsn1Bytes;

// Every ASN.1 object parses itself from a buffer (Set) and appends its DER encoding to a
// byte vector (Get). Set never clears the object first: parse into a fresh object or call
// Clear() before parsing again.
class CAsn1Base {
 public:
  CAsn1Base() = default;
  CAsn1Base(const CAsn1Base&) = default;
  CAsn1Base& operator=(const CAsn1Base&) = default;

  // Parses this object from the element at pbData; nLen is the number of bytes the caller
  // holds from pbData (nothing at or past pbData + nLen is read).
  virtual int Set(const unsigned char* pbData, int nLen) = 0;
  // Parses and reports in nSize the full size (tag + length + content) of the element read.
  // Only a few classes provide it; the others throw the C string "now implement".
  virtual int Set(const unsigned char* pbData, int nLen, int& nSize);
  // Appends the DER encoding of this object to out (never clears out).
  virtual void Get(CAsn1Bytes& out) const = 0;
  // Empties the object, keeping it usable.
  virtual void Clear() = 0;
  virtual ~CAsn1Base() = default;

  // Size of the DER encoding.
  int GetLength() const;
  // Encodes into pbOut. Null pbOut: stores the size at *pnLen, returns 0. *pnLen at least the
  // size: copies, stores the size, returns 0. Too small: stores the size, returns 8.
  // Null pnLen returns 4.
  int Get1(unsigned char* pbOut, unsigned int* pnLen) const;
};

// Walks the members of one constructed element. Each member is parsed from the current
// position and the position then moves by the size of the member's element as it stands
// in the input, so the walk never depends on how a member re-encodes.
class CAsn1Reader {
 public:
  CAsn1Reader() = default;
  // A reader over a bare run of elements (for example the content of a context element).
  CAsn1Reader(const unsigned char* pbContent, int nContentLen)
      : m_p(pbContent), m_end(pbContent + (nContentLen > 0 ? nContentLen : 0)) {}

  // Decodes the header of the element at pbData with the given decoder and positions the
  // reader on its content. *pnTotal (when not null) gets the element's full size.
  int Open(ber_decode_fn decode, const unsigned char* pbData, int nLen, int* pnTotal = nullptr);

  bool AtEnd() const { return m_p >= m_end; }
  int Remaining() const { return static_cast<int>(m_end - m_p); }
  const unsigned char* Pos() const { return m_p; }
  // Next tag octet, or -1 at the end.
  int PeekTag() const { return AtEnd() ? -1 : m_p[0]; }

  // Parses the member from the current position and steps over its element.
  int Read(CAsn1Base& member);
  // Steps over the next element; its bytes (tag, length and content) are returned.
  int Skip(const unsigned char** ppbElem = nullptr, int* pnElemLen = nullptr);

  // In-place reading, with the result codes Read gives for the member each stands for:
  // Next: a primitive member decoded with the given decoder; its content is returned.
  int Next(ber_decode_fn decode, const unsigned char** ppbContent = nullptr,
           int* pnContentLen = nullptr);
  // NextContext: a context element [n] (CAsn1Context); *pnTag gets n.
  int NextContext(int* pnTag, const unsigned char** ppbContent, int* pnContentLen);
  // NextOctetsOrNull: an OCTET STRING or NULL member (CAsn1OCTETString); NULL, or nothing
  // left, gives an empty content.
  int NextOctetsOrNull(const unsigned char** ppbContent, int* pnContentLen);
  // Enter: a constructed member; inner is opened on its content, whose members the caller
  // then reads through inner, and this reader steps over the whole element.
  int Enter(ber_decode_fn decode, CAsn1Reader& inner);

 private:
  const unsigned char* m_p = nullptr;
  const unsigned char* m_end = nullptr;
};

// Heap elements of SEQUENCE OF / SET OF lists are many and small: each thread keeps the
// blocks of the ones it destroyed for the next ones it creates (a bounded number per size).
// Under AddressSanitizer the blocks go straight back to the heap so that misuse is caught.
void* Asn1PoolAlloc(size_t nSize);
void Asn1PoolFree(void* p, size_t nSize) noexcept;

#define QK_ASN1_POOLED                                                                  \
  static void* operator new(size_t nSize) { return Asn1PoolAlloc(nSize); }             \
  static void operator delete(void* p, size_t nSize) noexcept { Asn1PoolFree(p, nSize); }

// Owning lists of heap elements (SEQUENCE OF / SET OF). The list owns its pointers.
template <class T>
void Asn1ListClear(std::list<T*>& list) {
  for (T* e : list) delete e;
  list.clear();
}

template <class T>
void Asn1ListCopy(std::list<T*>& dst, const std::list<T*>& src) {
  for (const T* e : src) dst.push_back(new T(*e));
}

// Parses a SEQUENCE OF / SET OF element (decoded with the given decoder) into new heap
// elements appended to list. An element that fails to parse is destroyed before its result
// is returned; the elements parsed before it stay in the list.
template <class T>
int Asn1ListSet(std::list<T*>& list, ber_decode_fn decode, const unsigned char* pbData,
                int nLen) {
  CAsn1Reader r;
  int rc = r.Open(decode, pbData, nLen);
  if (rc) return rc;
  while (!r.AtEnd()) {
    T* e = new T;
    rc = r.Read(*e);
    if (rc) {
      delete e;
      return rc;
    }
    list.push_back(e);
  }
  return ASN1_OK;
}

template <class T>
void Asn1ListGet(const std::list<T*>& list, unsigned char bTag, CAsn1Bytes& out) {
  size_t start = out.size();
  for (const T* e : list) e->Get(out);
  ber_wrap(out, start, bTag);
}
