// The window-wide state: the device list plus what is selected in the tree.
#pragma once

#include "cdevicecontrol.h"

class CDevice;
class CApplication;
class CContainer;
class Crypt_Cert;

class CGlobal : public CDeviceControl {
  Q_OBJECT

 public:
  explicit CGlobal(QObject* parent = nullptr);
  ~CGlobal() override;

  CDevice* m_pDevice = nullptr;            // device on the path of the selection
  CApplication* m_pApplication = nullptr;  // application on the path of the selection
  CContainer* m_pContainer = nullptr;      // container on the path of the selection
  Crypt_Cert* m_pCert = nullptr;           // the selected certificate
  bool m_bUpdating = false;                // the tree model is being cleared or rebuilt
};

extern CGlobal g_global;
