/*
 * Shows the one masters window, made at the first call and brought to the front again at later
 * ones, and routes its two load signals into load_file(), so a new master loads like a picture
 * chosen by hand.
 */
#include "window/main.h"
#include "window/masters_window.h"

#include "widgets/error_box.h"

void Tquarnel::open_masters()
{
    if (!masters_window) {
        masters_window = new MastersWindow(this);
        // A master written, loaded in one click as what it is for.
        connect(masters_window, &MastersWindow::load_as_dark_frame, this,
                [this](const QString &path) { run_guarded([&] { load_file(Role::dark_frame, path); }); });
        connect(masters_window, &MastersWindow::load_as_bias_frame, this,
                [this](const QString &path) { run_guarded([&] { load_file(Role::bias_frame, path); }); });
        add_companion_keys(masters_window);
        show_titles();
    }
    masters_window->show();
    masters_window->raise();
    masters_window->activateWindow();
}
