/*
 * Defines the single window-wide CGlobal, whose base holds the device list.
 */
#include "cglobal.h"

CGlobal g_global;

CGlobal::CGlobal(QObject* parent) : CDeviceControl(parent) {}

CGlobal::~CGlobal() = default;
