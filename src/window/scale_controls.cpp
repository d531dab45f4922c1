#include "window/main_window.h"

#include "platform/scoped_flag.h"
#include "scale/number_check.h"
#include "scale/number_text.h"
#include "scale/percent.h"

#include <QApplication>

namespace {

// The percentage box shows the theme's own background while its text is
// accepted, and yellow after a text was rejected: light yellow in a light
// theme, a dark one in a dark theme, so that the theme's text stays readable.
const QColor light_yellow(255, 255, 128);
const QColor dark_yellow(96, 96, 0);

void show_rejected(QLineEdit *edit, bool rejected)
{
    if (!rejected) {
        edit->setPalette(QPalette()); // the theme's, and it follows the theme
        return;
    }
    QPalette palette;
    const bool dark_theme = QApplication::palette(edit).color(QPalette::Base).lightnessF() < 0.5;
    palette.setColor(QPalette::Base, dark_theme ? dark_yellow : light_yellow);
    edit->setPalette(palette);
}

} // namespace

void Tquarnel::full_trackChange()
{
    if (track_updating)
        return;
    const ScopedFlag track_guard(track_updating);
    const auto n = static_cast<std::uint8_t>(slider_inverse(full_track->value()));
    if (n == model_.scale())
        return;
    // The model first: when it fails, nothing has changed.
    process_dark_frame(n);
    const ScopedFlag edit_guard(edit_updating);
    dark_offset_edit->setText(general_number_text(int_percent(n)));
}

// The box's text is set only when it changes: setting a QLineEdit's text
// moves the caret to the end and clears its undo history, which would send
// the next keystroke to the end and make Ctrl+Z useless.
static void set_box_text(QLineEdit *edit, const QString &text)
{
    if (edit->text() != text)
        edit->setText(text);
}

void Tquarnel::dark_offset_editChange()
{
    if (track_updating || edit_updating)
        return;
    const ScopedFlag edit_guard(edit_updating);
    const NumberCheck check = is_number(dark_offset_edit->text());
    if (!check.accepted) {
        show_rejected(dark_offset_edit, true);
        set_box_text(dark_offset_edit, check.text);
        return;
    }
    show_rejected(dark_offset_edit, false);
    const ScaleOfPercent a = percent_int(number_from_text(check.text));
    set_box_text(dark_offset_edit, a.text);
    if (a.scale == model_.scale())
        return;
    process_dark_frame(a.scale);
    const ScopedFlag track_guard(track_updating);
    full_track->setValue(slider_inverse(a.scale));
}

void Tquarnel::show_stored_scale()
{
    const ScopedFlag track_guard(track_updating);
    const ScopedFlag edit_guard(edit_updating);
    full_track->setValue(slider_inverse(model_.scale()));
    dark_offset_edit->setText(general_number_text(int_percent(model_.scale())));
}

void Tquarnel::process_dark_frame(std::uint8_t k)
{
    model_.set_scale(k);
    show_pictures(ShownChange::scale);
}
