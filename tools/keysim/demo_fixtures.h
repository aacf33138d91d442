// The demo preset's key material (tools/keysim/demo, made by make-demo.sh), built into the
// simulator at configure time.
#pragma once
#include <string>

#include "bytes.h"

namespace keysim {

// The bytes of one file of tools/keysim/demo ("ca-rsa.der", "sm2-sign.key.der", ...); empty for
// an unknown name.
Bytes DemoFixture(const std::string& name);

}  // namespace keysim
