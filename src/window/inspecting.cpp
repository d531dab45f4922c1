#include "window/inspect_window.h"
#include "window/main.h"

void Tquarnel::open_inspect(std::optional<QPoint> centre)
{
    if (!inspect_window) {
        inspect_window = new InspectWindow(model_, this);
        add_companion_keys(inspect_window);
        restore_geometry(inspect_window, settings.inspect_window_geometry);
        show_titles();
    }
    if (centre)
        inspect_window->show_at_one_to_one(*centre);
    inspect_window->show();
    inspect_window->raise();
    inspect_window->activateWindow();
}
