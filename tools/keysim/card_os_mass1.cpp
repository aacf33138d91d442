#include "card_os_mass1.h"

namespace keysim {

CardOsMass1::CardOsMass1(CardStore* store) : CardOs(store) {
  // GET CHALLENGE: 00 84 00 00 Le, 1 to 16 bytes.
  Register(0x84, {0x00}, [](const Apdu& a) {
    if (a.p1 || a.p2) throw SwError(kSwWrongP1P2);
    if (a.raw.size() != 5) throw SwError(kSwWrongLength);
    return RandomResponse(a.le, 16);
  });
}

}  // namespace keysim
