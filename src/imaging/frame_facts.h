#pragma once
// What a frame's header says of how it was taken: exposure, sensor
// temperature, time and gain. Nothing is required; a card that is missing or
// holds no number is simply not known.
#include "imaging/picture.h"

#include <QString>
#include <optional>

struct FrameFacts {
    std::optional<double> exposure_seconds; // EXPTIME, else EXPOSURE
    std::optional<double> sensor_celsius;   // CCD-TEMP, else SET-TEMP
    QString taken;                          // DATE-OBS as written
    std::optional<double> gain;             // GAIN
};

FrameFacts frame_facts(const PictureOrigin &origin);

// A camera raw file's black level, the camera's bias: the lowest of its
// levels per position of the mosaic; none for other files or a level of 0.
std::optional<double> camera_black_level(const PictureOrigin &origin);

// The value of a FITS header card among the cards, without quotes for a
// text, or none when no card has that keyword or it holds no value.
std::optional<QString> fits_card_value(const QStringList &cards, const QString &keyword);
