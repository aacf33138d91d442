// Container behaviour shared by the families whose card keeps the private keys: the public
// key operations run on the host with the public key object (export, RSA encryption, SM2
// verification and encryption), session keys are made on the host (the device's session-key
// factory) and wrapped for the public key given, imported ones are unwrapped by the card with
// the exchange pair, and enveloped SM2 pairs are opened the same way. What goes to the card is
// the family's.
#pragma once

#include <vector>

#include "IBehavorCon.h"
#include "qk_crypto.h"

class CObjectContainerBase;

class BehavorConCard : public IBehavorCon {
 public:
  explicit BehavorConCard(CObjectContainerBase* con) : m_pConBase(con) {}

  unsigned int ExportPublicKey(unsigned int signFlag, unsigned char* out, unsigned int* len) override;
  // Private keys never leave the card.
  unsigned int ExportKey(unsigned int index, bool privateKey, unsigned char* out, unsigned int* len) override;
  unsigned int RSAEncrypt(unsigned int index, const unsigned char* in, unsigned int len, unsigned char* out,
                          unsigned int* outLen) override;
  unsigned int ECCVerifyData(unsigned int index, const unsigned char* digest, unsigned int len,
                             const Struct_ECCSIGNATUREBLOB* sig) override;
  unsigned int ECCEncrypt(unsigned int index, const unsigned char* data, unsigned int len,
                          Struct_ECCCIPHERBLOB* cipher) override;

  unsigned int ImportSessionKey(unsigned int algId, const unsigned char* wrapped, unsigned int len,
                                void** hKey) override;
  unsigned int RSAExportSessionKey(unsigned int algId, const Struct_RSAPUBLICKEYBLOB* pub, unsigned char* out,
                                   unsigned int* outLen, void** hKey) override;
  unsigned int ECCExportSessionKey(unsigned int algId, const Struct_ECCPUBLICKEYBLOB* pub,
                                   Struct_ECCCIPHERBLOB* cipher, void** hKey) override;

 protected:
  static constexpr unsigned int kSessionKeyBytes = 16;

  // A plain key in a vector, wiped when it goes.
  struct Secret {
    std::vector<unsigned char> v;
    ~Secret();
  };

  // Whether the bytes before the last n of a right-aligned field are zero (a blob decrypted
  // under a wrong key shows other bytes there).
  static bool Aligned(const unsigned char* field, size_t size, size_t n);
  // The key of a PKCS#1 v1.5 type 2 block (00 02, non-zero padding, 00, a session key);
  // SAR_RSADECERR when the block is no such block.
  static unsigned int SessionKeyOfBlock(const std::vector<unsigned char>& block, std::vector<unsigned char>& key);

  // The attributes of a new pair's key objects: the templates given, token objects of that
  // size.
  static void SetPairAttributes(CAttributeList& prv, CAttributeList& pub, const CAttributeList& prvTmpl,
                                const CAttributeList& pubTmpl, unsigned int bits);

  // SAR_RSADECERR unless wrapped is a number below the modulus of the index's RSA public key:
  // a block wrapped for another key must fail as a wrong key, not as whatever the card answers.
  unsigned int CheckWrapped(unsigned int index, const unsigned char* wrapped, unsigned int len) const;

  // A session key wrapped (PKCS#1 v1.5 type 2) for the index's RSA pair, unwrapped by the card.
  virtual unsigned int UnwrapRsa(unsigned int index, const unsigned char* wrapped, unsigned int len,
                                 std::vector<unsigned char>& key) = 0;

  // A session key object of algorithm algId with that key; null with the error in *result.
  void* NewSessionKey(unsigned int algId, const std::vector<unsigned char>& key, unsigned int* result) const;
  // in decrypted with a session key of algorithm symAlg (an ECB one) on the device's session
  // key objects.
  unsigned int SessionDecrypt(unsigned int symAlg, const std::vector<unsigned char>& key, const unsigned char* in,
                              unsigned int len, std::vector<unsigned char>& out) const;

  // The checks of an enveloped SM2 pair before anything is unwrapped; X || Y of its public key
  // into xy.
  static unsigned int CheckEnvelopedEcc(const Struct_ENVELOPEDKEYBLOB* blob, alg::Bytes* xy);
  // D of an enveloped SM2 pair (checked by CheckEnvelopedEcc, xy its public key): the card
  // unwraps the session key with the signature pair, the host decrypts the private key field
  // (ECB) and checks that D belongs to xy.
  unsigned int OpenEnvelopedEcc(const Struct_ENVELOPEDKEYBLOB* blob, const alg::Bytes& xy,
                                std::vector<unsigned char>& d);

 protected:
  CObjectContainerBase* ConBase() const { return m_pConBase; }

 private:
  CObjectContainerBase* m_pConBase;
};

// SM2 key agreement with the exchange pair, for the families whose card computes it: the
// temporary pair is made on the host, Z of both sides computed here, and the shared key by
// the card's key exchange command with the exchange pair's private key.
class BehavorConCardAgreement : public BehavorConCard {
 public:
  using BehavorConCard::BehavorConCard;

  unsigned int GenerateAgreementDataWithECC(unsigned int algId, Struct_ECCPUBLICKEYBLOB* tempPub,
                                            const unsigned char* id, unsigned int idLen, void** hAgreement) override;
  unsigned int GenerateKeyWithECC(void* hAgreement, const Struct_ECCPUBLICKEYBLOB* pub,
                                  const Struct_ECCPUBLICKEYBLOB* tempPub, const unsigned char* id, unsigned int idLen,
                                  void** hKey) override;
  unsigned int GenerateAgreementDataAndKeyWithECC(unsigned int algId, const Struct_ECCPUBLICKEYBLOB* sponsorPub,
                                                  const Struct_ECCPUBLICKEYBLOB* sponsorTempPub,
                                                  Struct_ECCPUBLICKEYBLOB* tempPub, const unsigned char* id,
                                                  unsigned int idLen, const unsigned char* sponsorId,
                                                  unsigned int sponsorIdLen, void** hKey) override;

 protected:
  // The file of the exchange pair's SM2 private key; SAR_KEYNOTFOUNTERR when none.
  virtual unsigned int ExchangeSm2File(unsigned short* fid) const = 0;
  // The card's key exchange command: first the exchange pair's file, the peer's public keys
  // and Z of the initiator and of the responder (publicKeys), then the own temporary private
  // key and the key length (own); the shared key appended to key.
  virtual unsigned int KeyExchange(const std::vector<unsigned char>& publicKeys, const std::vector<unsigned char>& own,
                                   std::vector<unsigned char>& key) const = 0;

 private:
  // The shared key of an agreement: the card computes it with the exchange private key and
  // the own temporary private key r; Z of the initiator and of the responder as the host
  // computed them.
  unsigned int AgreeOnCard(const std::vector<unsigned char>& r, const std::vector<unsigned char>& peerXy,
                           const std::vector<unsigned char>& peerTempXy, const std::vector<unsigned char>& zInitiator,
                           const std::vector<unsigned char>& zResponder, std::vector<unsigned char>& key) const;
  // X || Y of the exchange pair's SM2 public key; SAR_KEYNOTFOUNTERR when it has none.
  unsigned int ExchangeXy(std::vector<unsigned char>& xy) const;
};
