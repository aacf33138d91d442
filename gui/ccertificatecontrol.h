// The certificates of one container: signature, encryption and CA certificate slots, each
// possibly empty.
#pragma once

#include <QString>
#include <array>
#include <memory>

#include "skf.h"

class Crypt_Cert;
class CUITreeCtrl;
class QStandardItem;

class CCertificateControl {
 public:
  // Slots, in the order the tree shows them.
  enum Slot { kSignature = 0, kEncryption = 1, kCA = 2, kSlotCount = 3 };

  CCertificateControl();
  ~CCertificateControl();
  CCertificateControl(const CCertificateControl&) = delete;
  CCertificateControl& operator=(const CCertificateControl&) = delete;

  // Reads the three certificates of the open container; one that cannot be read stays
  // absent. Always 0.
  ULONG EnumCerts(HCONTAINER hCon, const QString& containerName);

  Crypt_Cert* GetCert(Slot slot) const;
  // Number of certificates present.
  int GetCount() const;
  // Appends an item per certificate present under parent, in slot order.
  void DisplayCertTree(CUITreeCtrl* tree, QStandardItem* parent);
  void Clear();

  // Provider text of every certificate.
  static const char* const kProvider;

 private:
  std::array<std::unique_ptr<Crypt_Cert>, kSlotCount> m_certs;
};
