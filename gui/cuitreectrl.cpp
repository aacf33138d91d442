#include "cuitreectrl.h"

CUITreeCtrl::CUITreeCtrl(QWidget* parent) : QTreeView(parent) {}

void CUITreeCtrl::OnInit() { emit UpdateTree(); }
