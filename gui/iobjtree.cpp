#include "iobjtree.h"

// Out-of-line virtual destructor of the common tree-node base.
IObjTree::~IObjTree() = default;
