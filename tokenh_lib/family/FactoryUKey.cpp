/*
 * Chooses and builds a device object from a device name by walking a table of families in order.
 * The first row whose markers and extra test both pass builds its object. Each builder creates the
 * device first, then parts that point back to it, installs them, and hands ownership to the
 * caller. Install publishes createInstance1 as the device layer's family table.
 */
#include "FactoryUKey.h"

#include <libDeviceProtocol.h>

#include <cctype>
#include <memory>

#include "BehavorUKey.h"
#include "CApduTransmitBase.h"
#include "CApduTransmitMass2.h"
#include "CUKeyMass0Base.h"
#include "CUKeyMass0VOKSlot.h"
#include "CUKeyMass1.h"
#include "CUKeyMass2.h"
#include "CUKeyMass3.h"
#include "FactoryHash.h"
#include "FactoryKeySymm.h"
#include "FactoryUKeyApp.h"
#include "TransmitMass0VOK.h"
#include "TransmitMass1.h"
#include "TransmitMass2.h"
#include "TransmitMass3.h"

namespace {

// The cast to unsigned char keeps std::toupper defined for bytes above 127.
std::string Upper(const char* text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool Contains(const std::string& text, const char* marker) {
  return text.find(marker) != std::string::npos;
}

// These parts are shared by every family builder except MakeMass2: family-0 symmetric key and hash
// factories and the base APDU transmitter. Callers add the transmitter, behaviour and factory.
template <class Device>
CUKeyBase::Parts CommonParts(Device* ukey) {
  CUKeyBase::Parts parts;
  parts.keySymm = std::make_unique<FactoryKeySymmMass0>(ukey);
  parts.hash = std::make_unique<FactoryHashMass0>(ukey);
  parts.apduTransmit = std::make_unique<CApduTransmitBase>();
  return parts;
}

// The name is not used. The unique_ptr frees the object if building a part throws, and it is
// released only after Install succeeds.
CUKeyBase* MakeMass3(const std::string&) {
  auto ukey = std::make_unique<CUKeyMass3>();
  CUKeyBase::Parts parts = CommonParts(ukey.get());
  parts.transmit = std::make_unique<TransmitMass3>(ukey.get());
  parts.behavor = std::make_unique<BehavorUKeyMass3>(ukey.get());
  parts.ukeyFactory = std::make_unique<FactoryUKey3>(ukey.get());
  ukey->Install(std::move(parts));
  return ukey.release();
}

// Family 2 supplies all its own parts and does not use CommonParts.
CUKeyBase* MakeMass2(const std::string&) {
  auto ukey = std::make_unique<CUKeyMass2>();
  CUKeyBase::Parts parts;
  parts.transmit = std::make_unique<TransmitMass2>(ukey.get());
  parts.behavor = std::make_unique<BehavorUKeyMass2>(ukey.get());
  parts.ukeyFactory = std::make_unique<FactoryUKey2>(ukey.get());
  parts.keySymm = std::make_unique<FactoryKeySymmMass2>(ukey.get());
  parts.hash = std::make_unique<FactoryHashMass2>(ukey.get());
  parts.apduTransmit = std::make_unique<CApduTransmitMass2>();
  ukey->Install(std::move(parts));
  return ukey.release();
}

// The PCIe variants differ in path key and transmitter.
template <class Transmit>
CUKeyBase* MakeSlot(const char* pathKey) {
  // Both PCIe variants pass the path key to the device constructor and share everything except the
  // transmitter type.
  auto ukey = std::make_unique<CUKeyMass0VOKSlot>(pathKey);
  CUKeyBase::Parts parts = CommonParts(ukey.get());
  parts.transmit = std::make_unique<Transmit>(ukey.get());
  // The behaviour gets the device's family-0 APDU object rather than the device itself.
  parts.behavor = std::make_unique<BehavorUKeyMass0>(ukey->GetApduMass0VOK());
  parts.ukeyFactory = std::make_unique<FactoryUKey0VOKSlot>(ukey.get());
  ukey->Install(std::move(parts));
  return ukey.release();
}

CUKeyBase* MakeSPCIE(const std::string&) { return MakeSlot<TransmitMass0VOKSPCIE>("SPCIE"); }

// A non-empty path from CPCIEGetPath selects the slot transmitter; a null or empty result selects
// JMCI. Both use the path key "SLOT".
CUKeyBase* MakeSLOT(const std::string&) {
  char path[1024] = {};
  const char* found = CPCIEGetPath::GetPath(path, sizeof path);
  if (found != nullptr && found[0] != '\0') return MakeSlot<TransmitMass0VOKSlot>("SLOT");
  return MakeSlot<TransmitMass0VOKJMCI>("SLOT");
}

CUKeyBase* MakeVOK(const std::string&) {
  auto ukey = std::make_unique<CUKeyMass0VOKVOK>();
  CUKeyBase::Parts parts = CommonParts(ukey.get());
  parts.transmit = std::make_unique<TransmitMass0VOK>(ukey.get());
  parts.behavor = std::make_unique<BehavorUKeyMass0>(ukey->GetApduMass0VOK());
  parts.ukeyFactory = std::make_unique<FactoryUKey0VOK>(ukey.get());
  ukey->Install(std::move(parts));
  return ukey.release();
}

CUKeyBase* MakeMass1(const std::string&) {
  auto ukey = std::make_unique<CUKeyMass1>();
  CUKeyBase::Parts parts = CommonParts(ukey.get());
  parts.transmit = std::make_unique<TransmitMass1>(ukey.get());
  parts.behavor = std::make_unique<BehavorUKeyMass1>(ukey.get());
  parts.ukeyFactory = std::make_unique<FactoryUKey1>(ukey.get());
  ukey->Install(std::move(parts));
  return ukey.release();
}

// Accept test for rows whose marker alone decides.
bool AnyName(const std::string&, const char*) { return true; }

// A PKCS#12 file named by its path.
bool EndsP12(const std::string& upper, const char*) {
  // The ".P12" marker may appear anywhere, but this row needs it at the end: "KEY.P12.BAK" has the
  // marker yet fails here.
  return upper.size() >= 4 && upper.compare(upper.size() - 4, 4, ".P12") == 0;
}

// A node path whose INQUIRY shows the family-2 signature.
bool Mass2Node(const std::string& upper, const char* name) {
  // IsNodePath is tested first, so the INQUIRY runs only for node paths; it gets the original-case
  // name.
  return FactoryUKey::IsNodePath(upper) && checkdevMass2(name) != 0;
}

// A node path whose INQUIRY shows the family-0 USB signature: enumeration lists such keys by
// their node, so they must connect by it too.
bool Mass0Node(const std::string& upper, const char* name) {
  return FactoryUKey::IsNodePath(upper) && checkdevMass0(name) != 0;
}

// A node path whose INQUIRY shows the family-1 signature: enumeration lists such keys by
// their node, so they must connect by it too.
bool Mass1Node(const std::string& upper, const char* name) {
  return FactoryUKey::IsNodePath(upper) && checkdevMass1(name) != 0;
}

// One row of the family table: markers, an extra test, and the builder that runs on a match.
struct Family {
  // Markers tested on the upper-cased name; any one of them selects the row.
  const char* markers[2];
  // A further test on the upper-cased and the original name.
  bool (*accepts)(const std::string& upper, const char* name);
  // Receives the upper-cased name.
  CUKeyBase* (*make)(const std::string& name);
};

// Order decides ties: the first matching row wins. Marker rows come first. Rows without markers
// match on their test alone and are tried for family 2, then 0, then 1.
const Family kFamilies[] = {
    {{".PFX", nullptr}, AnyName, MakeMass3},
    {{".P12", nullptr}, EndsP12, MakeMass3},
    {{"VEVOVE", nullptr}, AnyName, MakeMass2},
    {{"SPCIE", nullptr}, AnyName, MakeSPCIE},
    {{"SLOT", nullptr}, AnyName, MakeSLOT},
    {{"VOK_VUDADAZO", "USB_VUDADAZO"}, AnyName, MakeVOK},
    {{"VOK_SK_UKEY", nullptr}, AnyName, MakeMass1},
    {{nullptr, nullptr}, Mass2Node, MakeMass2},
    {{nullptr, nullptr}, Mass0Node, MakeVOK},
    {{nullptr, nullptr}, Mass1Node, MakeMass1},
};

}  // namespace

// An empty device directory is skipped, so that a bare "/SG" does not count as a node path.
bool FactoryUKey::IsNodePath(const std::string& upperName) {
  if (Contains(upperName, "/DEV/SG")) return true;
  const std::string dir = Upper(sg_dev_dir());
  return !dir.empty() && Contains(upperName, (dir + "/SG").c_str());
}

// Null for a null name or when no row matches.
CUKeyBase* FactoryUKey::createInstance1(const char* name) {
  if (name == nullptr) return nullptr;
  const std::string upper = Upper(name);
  for (const Family& family : kFamilies) {
    // A row without markers counts as marked, so only its accept test decides.
    bool marked = family.markers[0] == nullptr;
    for (const char* marker : family.markers) {
      if (marker != nullptr && Contains(upper, marker)) marked = true;
    }
    // The builder gets the upper-cased name, not the original.
    if (marked && family.accepts(upper, name)) return family.make(upper);
  }
  return nullptr;
}

// Every later CUKeyBase::createInstance goes through this table.
bool FactoryUKey::Install() {
  CUKeyBase::SetFamilyTable(&FactoryUKey::createInstance1);
  return true;
}
