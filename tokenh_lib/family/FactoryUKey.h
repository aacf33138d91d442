// Family selection: builds the device object a device name designates.
#pragma once

#include <string>

class CUKeyBase;

class FactoryUKey {
 public:
  // The name, upper-cased, is tested against the family markers in order (".PFX",
  // "VEVOVE", "SPCIE", "SLOT", "VOK_VUDADAZO" or "USB_VUDADAZO", "VOK_SK_UKEY", then a
  // SCSI-generic node path that answers INQUIRY with the family-2 signature, then one with
  // the family-1 signature); the first
  // match builds its family's device object with all its parts (registered, count 0).
  // Null when nothing matches.
  static CUKeyBase* createInstance1(const char* name);
  // Installs createInstance1 as the device layer's family table (CUKeyBase::createInstance).
  // The SKF device unit does it when it loads; programs that reach the managers without the
  // SKF functions call it themselves. Returns true.
  static bool Install();

  // Whether the upper-cased name is a SCSI-generic node path: it contains "/DEV/SG", or
  // the device directory (QUIRNO_DEV_DIR) followed by "/SG".
  static bool IsNodePath(const std::string& upperName);
};
