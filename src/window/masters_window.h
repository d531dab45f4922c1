#pragma once
// The companion window "Masters": a master dark or bias frame made of the
// night's own frames while the main window stays usable; the frames picked
// or dropped, the combine chosen, the progress shown, a cancel, and the
// master loaded as the dark frame or the bias frame in one click.
#include "masters/master_job.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

class MastersWindow : public QWidget {
    Q_OBJECT
public:
    explicit MastersWindow(QWidget *parent = nullptr);

    // Frames join the list, each once; the output, if none is chosen yet,
    // becomes "master.fits" beside the first.
    void add_frames(const QStringList &paths);
    bool running() const { return job_.running(); }
    const QStringList &frames() const { return frames_; }

    QListWidget *frames_list;
    QPushButton *add_frames_button;
    QPushButton *clear_button;
    // "Mean, sigma rejection", "Mean, winsorized", "Mean", "Median".
    QComboBox *combine_box;
    QDoubleSpinBox *low_box;
    QDoubleSpinBox *high_box;
    // "IMAGETYP from the frames", "Dark frame", "Bias frame".
    QComboBox *kind_box;
    QLineEdit *output_edit;
    QPushButton *choose_output_button;
    QCheckBox *overwrite_box;
    QPushButton *start_button;
    QPushButton *cancel_button;
    QProgressBar *progress;
    QLabel *status_label;
    QPushButton *load_dark_button;
    QPushButton *load_bias_button;

signals:
    // A click on a load button, with the master written last.
    void load_as_dark_frame(const QString &path);
    void load_as_bias_frame(const QString &path);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void start();
    void set_running(bool running);
    void show_rule_controls();

    QStringList frames_;
    QStringList warnings_;
    QString written_;
    MasterJob job_;
};
