// The demo preset's certificates and what the window should show for them, taken from the
// fixture files independently of the code under test.
#pragma once

#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "demo_fixtures.h"

namespace guitest {

struct DemoCert {
  const char* file;     // fixture file
  const char* subject;  // subject common name
  const char* issuer;   // issuer common name
};

// Containers in the key's order; certificates in slot order signature, encryption, CA.
struct DemoContainer {
  const char* name;
  DemoCert certs[3];
};

inline const DemoContainer kDemoContainers[] = {
    {"RSA-2048",
     {{"rsa-sign.der", "张三", "Karvel 演示 RSA 根证书"},
      {"rsa-enc.der", "张三 (加密)", "Karvel 演示 RSA 根证书"},
      {"ca-rsa.der", "Karvel 演示 RSA 根证书", "Karvel 演示 RSA 根证书"}}},
    {"SM2",
     {{"sm2-sign.der", "李四", "Karvel 演示 SM2 根证书"},
      {"sm2-enc.der", "李四 (加密)", "Karvel 演示 SM2 根证书"},
      {"ca-sm2.der", "Karvel 演示 SM2 根证书", "Karvel 演示 SM2 根证书"}}},
};

inline std::vector<unsigned char> DemoDer(const char* file) {
  keysim::Bytes bytes = keysim::DemoFixture(file);
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// The validity of a certificate as the window shows it ("20yy-MM-dd hh:mm:ss"), from the
// first two UTCTime elements of its DER (17 0D, twelve digits, Z).
inline std::pair<QString, QString> ShownValidity(const std::vector<unsigned char>& der) {
  std::vector<QString> times;
  for (size_t i = 0; i + 15 <= der.size() && times.size() < 2; ++i) {
    if (der[i] != 0x17 || der[i + 1] != 0x0D || der[i + 14] != 'Z') continue;
    std::string t(der.begin() + i + 2, der.begin() + i + 14);
    times.push_back(QString::fromStdString("20" + t.substr(0, 2) + "-" + t.substr(2, 2) + "-" +
                                           t.substr(4, 2) + " " + t.substr(6, 2) + ":" +
                                           t.substr(8, 2) + ":" + t.substr(10, 2)));
  }
  if (times.size() < 2) return {};
  return {times[0], times[1]};
}

}  // namespace guitest
