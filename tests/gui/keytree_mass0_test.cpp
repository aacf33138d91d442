// The device tree over a simulated family-0 demo key: the key's label, its application,
// containers and certificates as the window shows them for the other families.
#include "capplication.h"
#include "ccontainer.h"
#include "cdevice.h"
#include "crypt_cert.h"
#include "demo_certs.h"
#include "demo_key.h"

namespace {

using guitest::kDemoContainers;

class Mass0KeyTreeTest : public guitest::DemoKeyTest {
 protected:
  keysim::Kind KeyKind() const override { return keysim::Kind::Mass0; }
};

TEST_F(Mass0KeyTreeTest, FamilyZeroKeyShowsApplicationContainersAndCertificates) {
  ASSERT_EQ(Model()->rowCount(), 1);
  QStandardItem* key = Model()->item(0);
  EXPECT_EQ(key->text(), "Karvel Demo");
  ASSERT_EQ(key->rowCount(), 1);
  QStandardItem* app = key->child(0);
  EXPECT_EQ(app->text(), "Default");
  ASSERT_EQ(app->rowCount(), 2);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    QStandardItem* container = app->child(c);
    EXPECT_EQ(container->text(), QString::fromUtf8(kDemoContainers[c].name));
    ASSERT_EQ(container->rowCount(), 3);
    for (int s = 0; s < 3; ++s)
      EXPECT_EQ(container->child(s)->text(), QString::fromUtf8(kDemoContainers[c].certs[s].subject));
  }
  CContainer* rsa = g_global.GetInstance(0)->GetApplications().GetAt(0)->GetContainers().GetAt(0);
  ASSERT_NE(rsa, nullptr);
  Crypt_Cert* sign = rsa->GetCertificates().GetCert(CCertificateControl::kSignature);
  ASSERT_NE(sign, nullptr);
  EXPECT_EQ(sign->GetDer(), guitest::DemoDer("rsa-sign.der"));
}

}  // namespace
