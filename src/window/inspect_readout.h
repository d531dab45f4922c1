#pragma once
// The readout under Inspect's panes: the samples of every picture of the
// model at a picture pixel.
#include "imaging/dark_correction.h"

#include <QPoint>
#include <QString>

// "image x 3, y 4   d 12 t 40 S 7 C 33" (per colour for colour pictures,
// "R: d ... G: ... B: ..."), "FITS x 4, y 97 ..." for a FITS picture,
// counted as FITS counts. With a bias in force, its sample b follows the
// dark frame's, in the order the rule takes them: "d 1006 b 993 t 2214
// S 1000 C 1214". Empty where neither the dark frame nor the test image has
// the pixel.
QString pixel_readout(const DarkCorrection &model, QPoint pixel);
