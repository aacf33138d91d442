// The card operating system of family 0: the USB keys of every hardware generation and the PCIe
// card (short Lc/Le).
// So far it knows GET CHALLENGE; every other INS answers 6D00.
#pragma once
#include "card_os.h"

namespace keysim {

class CardOsMass0 : public CardOs {
 public:
  explicit CardOsMass0(CardStore* store);
};

}  // namespace keysim
