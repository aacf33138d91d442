// One QApplication for a whole GUI test program, created before the first test and destroyed
// after the last.
#pragma once

class QApplication;

namespace guitest {
QApplication* App();
}  // namespace guitest
