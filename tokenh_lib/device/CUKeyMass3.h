// Family 3: a software device over PKCS#12 (".pfx", ".p12") files on the host. Its name takes
// one of two forms:
//  - ".PFX" (any case) followed by a folder: every PKCS#12 file directly in that folder is a
//    container named by the file name without its extension;
//  - the path of one PKCS#12 file (ending ".pfx" or ".p12", any case): that file is the
//    container "Default".
// Any other name that selects the family is read as the first form (the folder is the name
// without its first four characters). No device traffic, no APDU builder; nothing is ever
// written to the files. Connecting needs no file: a folder or a file that is not there shows
// no containers.
#pragma once

#include <string>
#include <vector>

#include "CUKeyBase.h"

class CUKeyMass3 : public CUKeyBase {
 public:
  CUKeyMass3() = default;

  unsigned int MakeVersion() override;
  // The label is the name of the file or of the folder (at most 32 bytes).
  unsigned int LoadDeviceInfo(std::vector<unsigned char>& label) override;
  std::string GetSerailNumber() const override;

  // Whether the name designates one file (the second form).
  bool IsSingleFile() const;
  // The folder of the first form (paths built with '/'), or the path of the file of the
  // second form. False for a name that gives neither (shorter than four characters, or an
  // empty folder).
  bool GetFolder(std::string* folder) const;

  // One PKCS#12 file shown as a container.
  struct File {
    std::string container;  // the file name without its extension, or "Default"
    std::string path;
  };
  // The files the device shows, by name; regular files only (a sub-folder or a broken link
  // named like one is left out), one per container name (case ignored: the first by name).
  // SAR_FILE_NOT_EXIST when the folder or the file is not there.
  unsigned int ListFiles(std::vector<File>* files) const;

  // The device information: the label, the serial text and the version; Manufacturer and
  // Issuer "QUIRNO"; no algorithm capabilities, no space.
  unsigned int FillDevInfo(Struct_DEVINFO* info) const;
};
