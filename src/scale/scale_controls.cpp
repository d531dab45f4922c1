/*
 * Keeps the slider, the percentage box and dark_offset in step. A change in either control sets
 * dark_offset and the other control, and the handlers call process_dark_frame only when the scale
 * differs. track_updating and edit_updating are held while a control is set from code, so that a
 * handler called by that change returns at once.
 */
#include "window/main.h"

#include "platform/float_text.h"
#include "platform/scoped_flag.h"

#include <algorithm>
#include <cmath>

namespace {

// Colours of the percentage box: white while its text is accepted, light
// yellow after a text was rejected.
const QColor accepted_colour(255, 255, 255);
const QColor rejected_colour(255, 255, 128);

void set_base_colour(QLineEdit *edit, const QColor &colour)
{
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, colour);
    edit->setPalette(palette);
}

} // namespace

double Tquarnel::int_percent(std::int32_t a)
{
    a = std::clamp(a, 0, 255);
    return static_cast<double>(static_cast<long double>(a) / 255 * 100);
}

std::int32_t Tquarnel::percent_int(double x, QString &text)
{
    if (x > 100)
        x = 100;
    else if (x < 0)
        x = 0; // a negative zero is not below zero; it is shown as "0"
    text = general_number_text(x);
    // Truncation lets only 100 reach 255: 99.9 gives 254.745, so 254.
    return static_cast<std::int32_t>(std::trunc(static_cast<long double>(x) / 100 * 255));
}

void Tquarnel::full_trackChange()
{
    if (track_updating)
        return;
    const ScopedFlag track_guard(track_updating);
    // The slider runs opposite to the scale: its left end is 100 %.
    const std::int32_t n = 255 - full_track->value();
    if (n == dark_offset)
        return;
    {
        // The text must not be read back here: scale 26 is shown as 10.1960784313725, which would
        // truncate to 25.
        const ScopedFlag edit_guard(edit_updating);
        dark_offset_edit->setText(general_number_text(int_percent(n)));
    }
    dark_offset = n;
    process_dark_frame();
}

void Tquarnel::dark_offset_editChange()
{
    if (track_updating || edit_updating)
        return;
    const ScopedFlag edit_guard(edit_updating);
    QString text = dark_offset_edit->text();
    if (!is_number(text)) {
        set_base_colour(dark_offset_edit, rejected_colour);
        dark_offset_edit->setText(text);
        return;
    }
    set_base_colour(dark_offset_edit, accepted_colour);
    QString normalised;
    const std::int32_t a = percent_int(number_from_text(text), normalised);
    dark_offset_edit->setText(normalised);
    // 50 and 50.1 both give 127, so the box's text may change while the frame stays as it is.
    if (a == dark_offset)
        return;
    dark_offset = a;
    {
        const ScopedFlag track_guard(track_updating);
        full_track->setValue(255 - a);
    }
    process_dark_frame();
}

void Tquarnel::show_stored_scale()
{
    // A scale out of range is corrected in dark_offset itself, not just in the controls; the frame
    // is not processed here.
    dark_offset = std::clamp(dark_offset, 0, 255);
    const ScopedFlag track_guard(track_updating);
    const ScopedFlag edit_guard(edit_updating);
    full_track->setValue(255 - dark_offset);
    dark_offset_edit->setText(general_number_text(int_percent(dark_offset)));
}
