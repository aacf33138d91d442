// The demo preset's key material (tools/keysim/demo, made by make-demo.sh), built into the
// simulator at configure time.
#pragma once
#include <stdexcept>
#include <string>

#include "bytes.h"

namespace keysim {

// The bytes of one file of tools/keysim/demo ("ca-rsa.der", "sm2-sign.key.der", ...); empty for
// an unknown name.
Bytes DemoFixture(const std::string& name);

// The same for a file a preset cannot do without: std::runtime_error for an unknown name.
inline Bytes NeededDemoFixture(const std::string& name) {
  Bytes b = DemoFixture(name);
  if (b.empty()) throw std::runtime_error("demo fixture " + name + " missing");
  return b;
}

}  // namespace keysim
