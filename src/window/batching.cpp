/*
 * Ties the batch window to the main window. open_batch builds it on the first call and afterwards
 * only brings it to the front; batch_may_stop tells whether the application may quit while a batch
 * may be running.
 */
#include "window/batch_window.h"
#include "window/main.h"

#include "scale/percent.h"
#include "widgets/error_box.h"

#include <QMessageBox>
#include <algorithm>

void Tquarnel::open_batch()
{
    if (!batch_window) {
        batch_window = new BatchWindow(model_, [this] { return last_dark_file; }, this);
        batch_window->output_folder_edit->installEventFilter(this);
        // A light of the batch, double-clicked, becomes the test image at
        // the scale its row gives (the controls reach 100 %), as a hand
        // would set it.
        connect(batch_window, &BatchWindow::light_chosen, this, [this](const QString &path, std::optional<int> k) {
            // A light without a scale yet leaves the slider where it stands and is only loaded.
            run_guarded([&] {
                if (k)
                    full_track->setValue(slider_inverse(std::clamp(*k, 0, 255)));
                load_file(Role::test_image, path);
            });
        });
        add_companion_keys(batch_window);
        restore_geometry(batch_window, settings.batch_window_geometry);
        show_titles();
    }
    batch_window->show();
    batch_window->raise();
    batch_window->activateWindow();
}

bool Tquarnel::batch_may_stop()
{
    if (!batch_window || !batch_window->running())
        return true;
    // No is the default button, so Enter pressed by reflex keeps the batch running.
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Quarnel"),
        QStringLiteral("A batch is running. Quit after the lights in flight are finished and the table of "
                       "scales is written? A later Start with the same output folder goes on with the rest."),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    // This waits for the lights in flight and the table, so true is returned only when the run has
    // ended.
    batch_window->finish_now();
    return true;
}
