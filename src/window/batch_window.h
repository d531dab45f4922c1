#pragma once
// The companion window "Batch": a night of lights calibrated with the dark
// frame loaded in the main window, each light at its own best scale or all
// at the current scale, written to an output folder while the main window
// stays usable. A table and a plot fill in as the lights finish; a double
// click on a light's row asks for it as the test image.
#include "batch/batch_job.h"
#include "imaging/dark_correction.h"
#include "window/batch_plot.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QWidget>
#include <functional>
#include <optional>

class BatchWindow : public QWidget {
    Q_OBJECT
public:
    // Reads the dark frame and the scale from the model, which must outlive
    // it; `dark_file` names the dark frame's file as loaded.
    BatchWindow(const DarkCorrection &model, std::function<QString()> dark_file, QWidget *parent = nullptr);

    // Lights and folders of lights (their picture files, by name) join the
    // list, each once; the output folder, if none is chosen yet, becomes
    // "calibrated" beside the first.
    void add_lights(const QStringList &paths);
    // The scale the current-scale choice applies, as the window says it.
    void follow_model();

    bool running() const { return job_.running(); }
    // Stops a run after the lights in flight, waiting for them and the table.
    void finish_now();
    const std::vector<FrameRow> &rows() const { return rows_; }

    QTableWidget *frames_table;
    QPushButton *add_files_button;
    QPushButton *add_folder_button;
    QPushButton *clear_button;
    QLineEdit *output_folder_edit;
    QPushButton *choose_output_button;
    QRadioButton *auto_scale_button;
    QRadioButton *current_scale_button;
    QDoubleSpinBox *output_pedestal_box;
    QPushButton *start_button;
    QPushButton *cancel_button;
    QProgressBar *progress;
    QLabel *progress_label;
    QCheckBox *by_time_box;
    BatchPlot *plot;

signals:
    // A double click on a light's row, with the scale its row gives.
    void light_chosen(const QString &path, std::optional<int> k);
    // The run ended (all lights, or those in flight after Cancel).
    void batch_finished();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void start();
    void show_row(int index, const FrameRow &row);
    void show_progress();
    void show_end(bool cancelled, const QString &table_error);
    void set_running(bool running);
    // Where the dialogs that add lights open: the folder last added from
    // (by either dialog or a drop), else the first light's, else the dark
    // frame's.
    QString lights_folder() const;

    const DarkCorrection &model_;
    std::function<QString()> dark_file_;
    QStringList lights_;
    QString last_folder_;
    std::vector<FrameRow> rows_;
    int done_ = 0;
    qint64 started_at_ms_ = 0;
    BatchJob job_;
};
