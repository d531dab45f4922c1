#include "window/main.h"

#include "widgets/error_box.h"
#include "scale/percent.h"
#include "window/scale_analysis_window.h"

void Tquarnel::scale_analysis_buttonClick()
{
    if (!scale_analysis) {
        scale_analysis = new ScaleAnalysisWindow(model_, this);
        // Auto moves the slider, and with it box, processing and views, as a hand would.
        connect(scale_analysis, &ScaleAnalysisWindow::scale_chosen, this,
                [this](std::uint8_t k) { run_guarded([&] { full_track->setValue(slider_inverse(k)); }); });
        add_companion_keys(scale_analysis);
        restore_geometry(scale_analysis, settings.scale_analysis_window_geometry);
        show_titles();
    }
    scale_analysis->show();
    scale_analysis->raise();
    scale_analysis->activateWindow();
}
