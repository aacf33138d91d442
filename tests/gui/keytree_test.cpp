// The device tree and the information pane over a simulated demo key: the key's label, its
// application, containers and certificates (by subject common name, in slot order), and what
// selecting each level shows.
#include <QGroupBox>
#include <QLabel>
#include <QStatusBar>

#include "capplication.h"
#include "ccontainer.h"
#include "cdevice.h"
#include "crypt_cert.h"
#include "ctextfit.h"
#include "demo_certs.h"
#include "demo_key.h"

namespace {

using guitest::DemoKeyTest;
using guitest::kDemoContainers;

// The labels' whole texts (a text too wide for its label shows cut, and whole in its tooltip).
QStringList Texts(const std::vector<QLabel*>& labels) {
  QStringList out;
  for (QLabel* label : labels) out << CTextFit::FullText(label);
  return out;
}

// Adds lookups for the information pane's numbered labels and the status bar on top of
// DemoKeyTest's fixture.
class KeyTreeTest : public DemoKeyTest {
 protected:
  // Both ends are included and the labels come back in number order: Labels(18, 21) gives
  // label_18, label_19, label_20 and label_21.
  std::vector<QLabel*> Labels(int from, int to) {
    std::vector<QLabel*> out;
    for (int n = from; n <= to; ++n)
      out.push_back(Child<QLabel>(QString("label_%1").arg(n).toLatin1().constData()));
    return out;
  }
  // True only when every label in the inclusive range has the wanted visibility; a range with from
  // above to holds no labels and so gives true.
  bool AllVisible(int from, int to, bool visible) {
    for (QLabel* label : Labels(from, to))
      if (label->isVisible() != visible) return false;
    return true;
  }
  // Only the status bar's QLabel children count, in children() order, so the push-button
  // separators are skipped: for the row label, separator, label, separator, label, index 1 is the
  // current-device field and 2 the serial number. An index past the last label gives an empty
  // string because value() returns a null pointer there.
  QString StatusText(int i) {
    QList<QLabel*> labels;
    for (QObject* o : Child<QStatusBar>("statusBar")->children())
      if (auto* label = qobject_cast<QLabel*>(o)) labels << label;
    return labels.value(i) ? labels.value(i)->text() : QString();
  }

  // The device fields and status bar as the demo key fills them.
  void ExpectDeviceShown() {
    // Labels 2 to 13 are the device captions and values, 14 to 21 the certificate ones; the group
    // keeps the title the form gives it.
    EXPECT_EQ(Child<QGroupBox>("groupBox_2")->title(), QString::fromUtf8("设备信息"));
    EXPECT_TRUE(AllVisible(2, 13, true));
    EXPECT_TRUE(AllVisible(14, 21, false));
    EXPECT_EQ(LabelText("label_3"), "Karvel Demo");
    // Total space must match exactly, while free space is checked only for its B suffix.
    EXPECT_EQ(LabelText("label_5"), "131072B");
    EXPECT_TRUE(LabelText("label_7").endsWith("B"));
    EXPECT_EQ(LabelText("label_9"), "Quirno");
    EXPECT_EQ(LabelText("label_11"), "1.00");
    EXPECT_EQ(LabelText("label_13"), "2.01");
    EXPECT_EQ(StatusText(1), QString::fromUtf8("当前设备：Karvel Demo"));
    EXPECT_EQ(StatusText(2), QString::fromUtf8("SN：QK2DEMO000000001"));
  }
};

TEST_F(KeyTreeTest, TheKeyIsShownByItsLabelAndSelectedFirst) {
  ASSERT_EQ(Model()->rowCount(), 1);
  EXPECT_EQ(Model()->item(0)->text(), "Karvel Demo");
  CDevice* device = g_global.GetInstance(0);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(g_global.m_pDevice, device);
  // Selecting the key sets only the device; the application pointer stays null until an
  // application item is pressed.
  EXPECT_EQ(g_global.m_pApplication, nullptr);
  ExpectDeviceShown();
}

TEST_F(KeyTreeTest, TreeHoldsApplicationContainersAndCertificatesInOrder) {
  ASSERT_EQ(Model()->rowCount(), 1);
  QStandardItem* key = Model()->item(0);
  ASSERT_EQ(key->rowCount(), 1);
  QStandardItem* app = key->child(0);
  EXPECT_EQ(app->text(), "Default");
  ASSERT_EQ(app->rowCount(), 2);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    QStandardItem* container = app->child(c);
    EXPECT_EQ(container->text(), QString::fromUtf8(kDemoContainers[c].name));
    ASSERT_EQ(container->rowCount(), 3);
    for (int s = 0; s < 3; ++s) {
      EXPECT_EQ(container->child(s)->text(), QString::fromUtf8(kDemoContainers[c].certs[s].subject));
      EXPECT_EQ(container->child(s)->rowCount(), 0);
    }
  }
  // The path {0, 0, 1} is key row 0, application row 0, container row 1, the second container,
  // which must already be expanded with no press made.
  EXPECT_TRUE(Tree()->isExpanded(At({0, 0, 1})));

  // Every item carries its node, and the node knows its item.
  CDevice* device = g_global.GetInstance(0);
  CApplication* appNode = device->GetApplications().GetAt(0);
  ASSERT_NE(appNode, nullptr);
  EXPECT_EQ(appNode->GetItem(), app);
  // The item holds its node as an IObjTree pointer, so the node is cast to that type before
  // comparing.
  EXPECT_EQ(app->data(TREE_NODE_ROLE).value<void*>(), static_cast<IObjTree*>(appNode));
  CContainer* sm2 = appNode->GetContainers().GetAt(1);
  ASSERT_NE(sm2, nullptr);
  Crypt_Cert* ca = sm2->GetCertificates().GetCert(CCertificateControl::kCA);
  ASSERT_NE(ca, nullptr);
  // The CA certificate sits in slot 2 of container 1, so its item is child 2 of the application's
  // child 1.
  EXPECT_EQ(ca->GetItem(), app->child(1)->child(2));
  EXPECT_EQ(ca->GetKind(), Crypt_Cert::kCA);
  EXPECT_EQ(ca->GetContainerName(), "SM2");
  EXPECT_EQ(ca->GetProvider(), "Quirno Cryptographic Service Provider V1.0");
  EXPECT_EQ(ca->GetDer(), guitest::DemoDer("ca-sm2.der"));
  EXPECT_EQ(sm2->GetCertificates().GetCert(CCertificateControl::kSignature)->GetKind(),
            Crypt_Cert::kSignature);
  EXPECT_EQ(sm2->GetCertificates().GetCert(CCertificateControl::kEncryption)->GetKind(),
            Crypt_Cert::kEncryption);
}

// A family-1 demo key shows the same application, containers and certificates.
class Mass1KeyTreeTest : public KeyTreeTest {
 protected:
  // Only the key family changes; the helpers and the demo contents stay those of the base fixture.
  keysim::Kind KeyKind() const override { return keysim::Kind::Mass1; }
};

TEST_F(Mass1KeyTreeTest, FamilyOneKeyShowsTheSameTree) {
  ASSERT_EQ(Model()->rowCount(), 1);
  QStandardItem* key = Model()->item(0);
  EXPECT_EQ(key->text(), "Karvel Demo");
  // The serial is what tells the families apart here: QK1 for family 1, where the base fixture's
  // key shows QK2.
  EXPECT_EQ(StatusText(2), QString::fromUtf8("SN：QK1DEMO000000001"));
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
  CContainer* sm2 = g_global.GetInstance(0)->GetApplications().GetAt(0)->GetContainers().GetAt(1);
  ASSERT_NE(sm2, nullptr);
  Crypt_Cert* ca = sm2->GetCertificates().GetCert(CCertificateControl::kCA);
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(ca->GetDer(), guitest::DemoDer("ca-sm2.der"));
}

TEST_F(KeyTreeTest, SelectingApplicationAndContainerShowsTheirDevice) {
  CDevice* device = g_global.GetInstance(0);
  CApplication* app = device->GetApplications().GetAt(0);
  CContainer* rsa = app->GetContainers().GetAt(0);

  // Pressing the application row clears container and certificate; pressing a container keeps the
  // application and sets the container, and neither level moves the pane away from the device
  // fields.
  Press({0, 0});
  EXPECT_EQ(g_global.m_pDevice, device);
  EXPECT_EQ(g_global.m_pApplication, app);
  EXPECT_EQ(g_global.m_pContainer, nullptr);
  EXPECT_EQ(g_global.m_pCert, nullptr);
  ExpectDeviceShown();

  Press({0, 0, 0});
  EXPECT_EQ(g_global.m_pApplication, app);
  EXPECT_EQ(g_global.m_pContainer, rsa);
  EXPECT_EQ(g_global.m_pCert, nullptr);
  ExpectDeviceShown();
}

TEST_F(KeyTreeTest, SelectingACertificateShowsIssuerSubjectAndValidity) {
  for (int c = 0; c < 2; ++c) {
    for (int s = 0; s < 3; ++s) {
      const guitest::DemoCert& want = kDemoContainers[c].certs[s];
      SCOPED_TRACE(want.file);
      // The path picks key 0, application 0, container c and certificate slot s, so the six passes
      // cover both containers' three slots.
      Press({0, 0, c, s});
      ASSERT_NE(g_global.m_pCert, nullptr);
      EXPECT_EQ(g_global.m_pContainer->GetName(), QString::fromUtf8(kDemoContainers[c].name));
      EXPECT_EQ(g_global.m_pApplication->GetName(), "Default");
      EXPECT_EQ(g_global.m_pDevice, g_global.GetInstance(0));

      // A certificate swaps the group title and flips the label visibility that ExpectDeviceShown
      // checks the other way round.
      EXPECT_EQ(Child<QGroupBox>("groupBox_2")->title(), QString::fromUtf8("证书信息"));
      EXPECT_TRUE(AllVisible(2, 13, false));
      EXPECT_TRUE(AllVisible(14, 21, true));
      const auto validity = guitest::ShownValidity(guitest::DemoDer(want.file));
      // A non-empty start keeps the comparison below from passing on two empty validity strings.
      ASSERT_FALSE(validity.first.isEmpty());
      // Labels 18 to 21 hold issuer, subject, start and end, compared as whole texts because Texts
      // reads CTextFit's full text rather than a cut one.
      EXPECT_EQ(Texts(Labels(18, 21)),
                QStringList({QString::fromUtf8(want.issuer), QString::fromUtf8(want.subject),
                             validity.first, validity.second}));
    }
  }
  // Back to the key: the device fields return.
  Press({0});
  EXPECT_EQ(g_global.m_pCert, nullptr);
  EXPECT_EQ(g_global.m_pApplication, nullptr);
  ExpectDeviceShown();
}

TEST_F(KeyTreeTest, HiddenOptionSelectsTheFirstCertificate) {
  // The first certificate is slot 0 of container 0, path {0, 0, 0, 0}; its subject appears both in
  // the global selection and in label_19.
  ASSERT_TRUE(window_->SelectFirstCertificate());
  EXPECT_EQ(Tree()->currentIndex(), At({0, 0, 0, 0}));
  ASSERT_NE(g_global.m_pCert, nullptr);
  EXPECT_EQ(g_global.m_pCert->GetSubjectName(), QString::fromUtf8("张三"));
  EXPECT_EQ(LabelText("label_19"), QString::fromUtf8("张三"));
}

// The refresh button re-reads the whole picture; the selection then starts again at the key.
TEST_F(KeyTreeTest, RefreshRebuildsTheSubtree) {
  // The SM2 CA is selected first so the test can see the refresh drop the certificate selection
  // and fall back to the device.
  Press({0, 0, 1, 2});
  ASSERT_NE(g_global.m_pCert, nullptr);
  window_->on_pushButton_clicked();
  ASSERT_EQ(Model()->rowCount(), 1);
  // The rebuilt tree holds that CA again at the same path: key 0, application 0, container 1, slot
  // 2.
  EXPECT_EQ(Model()->item(0)->child(0)->child(1)->child(2)->text(),
            QString::fromUtf8("Karvel 演示 SM2 根证书"));
  EXPECT_EQ(g_global.m_pCert, nullptr);
  EXPECT_EQ(g_global.m_pDevice, g_global.GetInstance(0));
}

// A container without certificates shows as a leaf; the refresh button finds it.
TEST_F(KeyTreeTest, ContainerWithoutCertificatesHasNoChildren) {
  {
    // Adds a container straight through the SKF calls on the simulated node, outside the window,
    // so only the refresh can learn of it; the handles are closed container, application, device,
    // before the refresh reads the key.
    std::string name = devDir_.file(kNode);
    DEVHANDLE hDev = nullptr;
    ASSERT_EQ(SKF_ConnectDev(name.data(), &hDev), SAR_OK);
    char app[] = "Default";
    HAPPLICATION hApp = nullptr;
    ASSERT_EQ(SKF_OpenApplication(hDev, app, &hApp), SAR_OK);
    char pin[] = "12345678";
    ULONG retry = 0;
    ASSERT_EQ(SKF_VerifyPIN(hApp, USER_TYPE, pin, &retry), SAR_OK);
    char con[] = "Empty";
    HCONTAINER hCon = nullptr;
    ASSERT_EQ(SKF_CreateContainer(hApp, con, &hCon), SAR_OK);
    SKF_CloseContainer(hCon);
    SKF_CloseApplication(hApp);
    SKF_DisConnectDev(hDev);
  }
  window_->on_pushButton_clicked();
  QStandardItem* app = Model()->item(0)->child(0);
  ASSERT_NE(app, nullptr);
  // The new container follows RSA and SM2 as row 2 with no children, while SM2 keeps its three
  // certificates.
  ASSERT_EQ(app->rowCount(), 3);
  EXPECT_EQ(app->child(2)->text(), "Empty");
  EXPECT_EQ(app->child(2)->rowCount(), 0);
  EXPECT_EQ(app->child(1)->rowCount(), 3);
}

}  // namespace
