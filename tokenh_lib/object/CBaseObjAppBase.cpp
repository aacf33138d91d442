/*
 * Defines the out-of-line virtual destructor of the application object base.
 */
#include "CBaseObjAppBase.h"

CBaseObjAppBase::~CBaseObjAppBase() = default;
