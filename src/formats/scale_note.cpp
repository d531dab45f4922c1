/*
 * Builds the sentence recording how a dark frame was scaled, adding "and subtracted" only for a
 * corrected image.
 */
#include "formats/scale_note.h"

QString scale_note_text(const ScaleNote &note)
{
    // The bare % after %2 has no digit following, so arg() keeps it.
    const QString done = note.result == ScaleNote::Result::corrected_image
        ? QStringLiteral("Quarnel: dark frame %1 scaled to %2 % (k = %3 of 255) and subtracted")
        : QStringLiteral("Quarnel: dark frame %1 scaled to %2 % (k = %3 of 255)");
    return done.arg(note.dark_file_name).arg(note.percent).arg(note.k)
        + (note.float_rule ? QStringLiteral(", integer samples taken as float") : QString());
}
