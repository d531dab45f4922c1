/*
 * Creates the inspect window on the first request; later requests only re-aim it, if given a
 * picture pixel, and bring it forward.
 */
#include "window/inspect_window.h"
#include "window/main.h"

void Tquarnel::open_inspect(std::optional<QPoint> centre)
{
    if (!inspect_window) {
        inspect_window = new InspectWindow(model_, this);
        add_companion_keys(inspect_window);
        restore_geometry(inspect_window, settings.inspect_window_geometry);
        // One choice of stretch for the corrected image in both windows.
        inspect_window->shared_stretch_box->setChecked(shared_stretch_box->isChecked());
        // This pair of connections cannot echo forever: setChecked emits toggled only when the
        // state changes, so the second box's answer ends it.
        connect(inspect_window->shared_stretch_box, &QCheckBox::toggled, shared_stretch_box, &QCheckBox::setChecked);
        connect(shared_stretch_box, &QCheckBox::toggled, inspect_window->shared_stretch_box, &QCheckBox::setChecked);
        show_titles();
    }
    if (centre)
        inspect_window->show_at_one_to_one(*centre);
    inspect_window->show();
    inspect_window->raise();
    inspect_window->activateWindow();
}
