#pragma once
// The small pictures of the flat tool-bar buttons, drawn in a few colours
// on a transparent background, so that they sit on any theme's buttons.
#include <QPixmap>

QPixmap open_folder_picture(); // 18 x 18
QPixmap floppy_disk_picture(); // 20 x 20
QPixmap magnifier_picture();   // 18 x 18
QPixmap chart_picture();       // 20 x 20
