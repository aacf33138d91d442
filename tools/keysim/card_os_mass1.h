// The card operating system of family 1 (short Lc/Le).
// So far it knows GET CHALLENGE; every other INS answers 6D00.
#pragma once
#include "card_os.h"

namespace keysim {

class CardOsMass1 : public CardOs {
 public:
  explicit CardOsMass1(CardStore* store);
};

}  // namespace keysim
