#pragma once
// What an exported or calibrated frame says of the scaling done to it.
#include <QString>

// What an exported scaled dark frame says of itself beyond the dark frame's
// own cards.
struct ScaleNote {
    double percent;
    int k;
    QString dark_file_name;
    // The bias in force when the frame was scaled: a bias frame's file name,
    // else a pedestal in ADU; neither when the pedestal is 0.
    QString bias_file_name = {};
    double pedestal = 0.0;
    // What the file holds: the dark frame scaled, or an image with the
    // scaled dark frame subtracted.
    enum class Result { scaled_dark, corrected_image };
    Result result = Result::scaled_dark;
    // The image's integer samples were taken as float, by a float dark
    // frame's rule, and are written as float.
    bool float_rule = false;
    // Added to every corrected sample (a batch's output pedestal), in ADU.
    double output_pedestal = 0.0;
};

// The note in words, as a FITS file's HISTORY and a TIFF file's description
// give it: "Quarnel: dark frame dark.fits scaled to 60 % (k = 153 of 255)",
// with ", integer samples taken as float" after a float rule.
QString scale_note_text(const ScaleNote &note);
