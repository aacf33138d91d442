/*
 * The family-3 private key objects take ownership of decrypted key material by move, empty the
 * caller's copy, and zero their own copy when destroyed.
 */
#include "CObjectKeysMass3.h"

#include <utility>

namespace {

void Wipe(alg::Bytes& b) {
  // Writing through volatile stops the zeroing from being dropped as dead stores before the clear.
  volatile unsigned char* p = b.data();
  for (size_t i = 0; i < b.size(); ++i) p[i] = 0;
  b.clear();
}

}  // namespace

CObjectKeyPrvRSAMass3::CObjectKeyPrvRSAMass3(CApplicationBase* app, alg::RsaPrivateKey& key)
    : CObjectKeyPrvRSABase(app), m_key(std::move(key)) {
  // The caller's key is reset so that no second copy of the components stays with it.
  key = alg::RsaPrivateKey{};
}

CObjectKeyPrvRSAMass3::~CObjectKeyPrvRSAMass3() {
  for (alg::Bytes* b : {&m_key.n, &m_key.e, &m_key.d, &m_key.p, &m_key.q, &m_key.dp, &m_key.dq,
                        &m_key.qinv})
    Wipe(*b);
}

CObjectKeyPrvECCMass3::CObjectKeyPrvECCMass3(CApplicationBase* app, alg::Bytes& d)
    : CObjectKeyPrvECCBase(app), m_d(std::move(d)) {
  d.clear();
}

CObjectKeyPrvECCMass3::~CObjectKeyPrvECCMass3() { Wipe(m_d); }
