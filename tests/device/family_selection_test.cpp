// Family selection from device names: which device class, transmitter, sender and behaviour a
// name gets, in the order the markers are tested.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <typeinfo>

#include "BehavorUKey.h"
#include "CApduTransmitMass2.h"
#include "CUKeyMass0Base.h"
#include "CUKeyMass0VOKSlot.h"
#include "CUKeyMass1.h"
#include "CUKeyMass2.h"
#include "CUKeyMass3.h"
#include "FactoryUKey.h"
#include "TransmitMass0VOK.h"
#include "TransmitMass1.h"
#include "TransmitMass2.h"
#include "TransmitMass3.h"
#include "sim_keys.h"

namespace {

std::string Upper(std::string s) {
  // The cast to unsigned char keeps toupper defined for char values above 127.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// What a created device must look like.
struct Expect {
  // Compared with typeid of the dereferenced objects, so the exact dynamic class must match, not
  // just a base class.
  const std::type_info* device;
  const std::type_info* transmit;
  const std::type_info* behavor;
  // Whether the device's APDU sender is a CApduTransmitMass2 or a subclass of it.
  bool mass2Sender;
  // The path key reported by a CUKeyMass0VOKSlot; nullptr skips that check.
  const char* pathKey;  // slot devices only
};

const Expect kMass3{&typeid(CUKeyMass3), &typeid(TransmitMass3), &typeid(BehavorUKeyMass3), false, nullptr};
const Expect kMass2{&typeid(CUKeyMass2), &typeid(TransmitMass2), &typeid(BehavorUKeyMass2), true, nullptr};
const Expect kSpcie{&typeid(CUKeyMass0VOKSlot), &typeid(TransmitMass0VOKSPCIE), &typeid(BehavorUKeyMass0), false, "SPCIE"};
// SLOT without a PCIe node gets the JMCI transmitter; kSlotPath is the variant used once a node is
// configured.
const Expect kSlotJmci{&typeid(CUKeyMass0VOKSlot), &typeid(TransmitMass0VOKJMCI), &typeid(BehavorUKeyMass0), false, "SLOT"};
const Expect kSlotPath{&typeid(CUKeyMass0VOKSlot), &typeid(TransmitMass0VOKSlot), &typeid(BehavorUKeyMass0), false, "SLOT"};
const Expect kVok{&typeid(CUKeyMass0VOKVOK), &typeid(TransmitMass0VOK), &typeid(BehavorUKeyMass0), false, nullptr};
const Expect kMass1{&typeid(CUKeyMass1), &typeid(TransmitMass1), &typeid(BehavorUKeyMass1), false, nullptr};

class FamilySelection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Simulated nodes answering as families 2, 1 and 0 USB, reached below through sim_.Path.
    for (auto [node, kind] : {std::pair{"sg0", keysim::Kind::Mass2}, std::pair{"sg1", keysim::Kind::Mass1},
                              std::pair{"sg2", keysim::Kind::Mass0}})
      ASSERT_TRUE(sim_.Plug(node, kind));
  }

  // Creates, checks and disposes of the device a name designates.
  void Check(const std::string& name, const Expect* expect) {
    SCOPED_TRACE(name);
    CUKeyBase* ukey = CUKeyBase::createInstance(name.c_str());
    // A name no family accepts yields null and leaves SAR_NOTSUPPORTYETERR as the last result
    // code.
    if (expect == nullptr) {
      EXPECT_EQ(ukey, nullptr);
      EXPECT_EQ(CBaseObject::getResultCode(), SAR_NOTSUPPORTYETERR);
      return;
    }
    ASSERT_NE(ukey, nullptr);
    EXPECT_EQ(typeid(*ukey), *expect->device);
    IBehavorTransmit* transmit = ukey->GetTransmit();
    IBehavorUKey* behavor = ukey->GetBehavor();
    ASSERT_NE(transmit, nullptr);
    ASSERT_NE(behavor, nullptr);
    EXPECT_EQ(typeid(*transmit), *expect->transmit);
    EXPECT_EQ(typeid(*behavor), *expect->behavor);
    EXPECT_EQ(dynamic_cast<CApduTransmitMass2*>(ukey->GetApduTransmit()) != nullptr, expect->mass2Sender);
    // The sender points back to the device that created it.
    EXPECT_EQ(ukey->GetApduTransmit()->GetUKeyBase(), ukey);
    EXPECT_NE(ukey->GetFactoryUKey(), nullptr);
    EXPECT_NE(ukey->GetFactoryKeySymm(), nullptr);
    EXPECT_NE(ukey->GetFactoryHash(), nullptr);
    EXPECT_STREQ(ukey->getDevName(), name.c_str());
    // A fresh device has no references and no connection; Connect is left to the caller.
    EXPECT_EQ(ukey->GetRefCount(), 0);
    EXPECT_FALSE(ukey->IsConnected());
    if (expect->pathKey != nullptr) {
      auto* slot = dynamic_cast<CUKeyMass0VOKSlot*>(ukey);
      ASSERT_NE(slot, nullptr);
      EXPECT_STREQ(slot->GetPathKeyStr(), expect->pathKey);
    }
    // Taken before the AddRef/Release pair disposes of the device, which the lookup after it then
    // confirms.
    const uint32_t handle = ukey->GetSafeHandle();
    ukey->AddRef();
    ukey->Release();
    EXPECT_EQ(CBaseObject::FindInstanceByHandle(CBaseObject::HandleFromSafeHandle(handle)), nullptr);
  }

  qtest::SimKeys sim_;
  // Points the PCIe file at a path that does not exist, so by default no PCIe node is configured;
  // it is declared after sim_ because it uses sim_'s path.
  qtest::ScopedEnv pcie_{"QUIRNO_PCIE_FILE", sim_.Path("no-pcie-file")};
};

TEST_F(FamilySelection, MarkersInOrderWhateverTheCase) {
  // The markers are matched regardless of case, in the order ".PFX", "VEVOVE", "SPCIE", "SLOT",
  // "VUDADAZO", "VOK_SK_UKEY". "PFX" without the dot and "vok sk ukey" with spaces match nothing.
  // Node paths are classified by the signature the node answers with, and a missing node or an sd
  // node gives no device.
  const std::pair<std::string, const Expect*> cases[] = {
      {"/home/u/certs/alice.pfx", &kMass3},
      {"C:\\certs\\Bob.Pfx", &kMass3},
      {"store.PFX.vevove", &kMass3},  // ".PFX" is tested before "VEVOVE"
      {"VeVoVe.spcie1", &kMass2},    // "VEVOVE" before "SPCIE"
      {"vevove", &kMass2},
      {"key_VEVOVE_slot1", &kMass2},
      {"pcie_SpCiE_SLOT2", &kSpcie},  // "SPCIE" over "SLOT"
      {"spcie", &kSpcie},
      {"sLoT3", &kSlotJmci},          // no PCIe node: the variant without a path
      {"usb_vudadazo_slot", &kSlotJmci},
      {"Vok_Vudadazo#1", &kVok},
      {"usb_VUDADAZO", &kVok},
      {"vok_sk_ukey_vok_vudadazo", &kVok},
      {"VOK_SK_UKEY", &kMass1},
      {"my-vok_sk_Ukey-2", &kMass1},
      {sim_.Path("sg0"), &kMass2},    // a node answering with the family-2 signature
      {"", nullptr},
      {"vok sk ukey", nullptr},
      {"/dev/sg250", nullptr},        // a node path that is not there
      {sim_.Path("sg1"), &kMass1},    // a node answering with the family-1 signature
      {sim_.Path("sg2"), &kVok},     // a node answering with the family-0 USB signature
      {sim_.Path("sd0"), nullptr},
      {"PFX", nullptr},
  };
  for (const auto& c : cases) Check(c.first, c.second);
}

TEST_F(FamilySelection, SlotWithAPcieNodeGetsThePathTransmitter) {
  // The PCIe file names the sdb node, and the inner ScopedEnv points the variable at it for this
  // test only.
  qtest::WriteFile(sim_.Path("pcie"), sim_.Path("sdb"));
  qtest::ScopedEnv pcie("QUIRNO_PCIE_FILE", sim_.Path("pcie"));
  Check("Slot7", &kSlotPath);
  // SPCIE still wins over SLOT when a PCIe node is configured.
  Check("SPCIE7 slot", &kSpcie);
}

TEST_F(FamilySelection, NodePathsAreRecognisedInTheDeviceDirectory) {
  // Node paths are recognised without regard to case, both under /dev and in the simulated
  // directory, and only sg nodes count.
  EXPECT_TRUE(FactoryUKey::IsNodePath("/DEV/SG0"));
  EXPECT_TRUE(FactoryUKey::IsNodePath(Upper(sim_.Path("sg7"))));
  EXPECT_FALSE(FactoryUKey::IsNodePath(Upper(sim_.Path("sd7"))));
  EXPECT_FALSE(FactoryUKey::IsNodePath("/DEV/SD0"));
  // Null names are refused by both entry points without creating anything.
  EXPECT_EQ(FactoryUKey::createInstance1(nullptr), nullptr);
  EXPECT_EQ(CUKeyBase::createInstance(nullptr), nullptr);
}

}  // namespace
