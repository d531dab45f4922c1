/*
 * Opens the header window, built at the first call and reused after that, so its chosen tab is
 * kept.
 */
#include "window/header_window.h"
#include "window/main.h"

void Tquarnel::open_header()
{
    if (!header_window) {
        header_window = new HeaderWindow(model_, this);
        add_companion_keys(header_window);
        restore_geometry(header_window, settings.header_window_geometry);
        show_titles();
    }
    header_window->show();
    header_window->raise();
    header_window->activateWindow();
}
