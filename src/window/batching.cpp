/*
 * Opens the batch window on demand: the first call builds it and ties it to the main window, later
 * calls bring the same one back with its lights and results.
 */
#include "window/batch_window.h"
#include "window/main.h"

#include "widgets/error_box.h"

void Tquarnel::open_batch()
{
    if (!batch_window) {
        batch_window = new BatchWindow(model_, [this] { return last_dark_file; }, this);
        batch_window->output_folder_edit->installEventFilter(this);
        // A light of the batch, double-clicked, becomes the test image.
        connect(batch_window, &BatchWindow::light_chosen, this,
                [this](const QString &path) { run_guarded([&] { load_file(Role::test_image, path); }); });
        add_companion_keys(batch_window);
        restore_geometry(batch_window, settings.batch_window_geometry);
        show_titles();
    }
    // Showing alone would not bring forward a window already open behind others.
    batch_window->show();
    batch_window->raise();
    batch_window->activateWindow();
}
