/*
 * Starts one QApplication on the offscreen platform at the first call; later calls reuse it.
 */
#include "tests/unit/screen/OffscreenToolkit.h"

#include <QApplication>

void StartOffscreenToolkit() {
  // argc and argv are static because QApplication keeps references to them for its whole life.
  static int argc = 3;
  static char* argv[] = {const_cast<char*>("screen_tests"), const_cast<char*>("-platform"),
                         const_cast<char*>("offscreen"), nullptr};
  static QApplication app(argc, argv);
}
