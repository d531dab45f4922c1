#pragma once
// Picture files read and made ready to show off the GUI thread: each load
// reads its file, works out the picture's display stretch and its shrunk
// copy for a view, on a thread of its own. Results come back on the thread
// that started the job, in the order the loads were asked for (one that
// ends early waits for those asked before it), so that they are taken as
// loads one after another would be. A newer load of the same slot
// supersedes one still running, whose result is then never seen and whose
// read is cancelled (see load_picture()).
#include "imaging/dark_correction.h"
#include "imaging/display_stretch.h"
#include "imaging/picture.h"
#include "platform/owned_threads.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

// A picture as a load hands it over.
struct LoadedPicture {
    Picture picture;
    // The automatic stretch of a picture of more than 8 bits; a bitmap's
    // shows it as it is.
    PictureStretch stretch;
    // The picture at the size its view shows it, through the stretch.
    QImage shown;
    // Buffers for the first processing of a pair, when asked for.
    SpareBuffers spare;
};

class PictureLoadJob : public QObject {
    Q_OBJECT
public:
    using ThreadStarter = ::ThreadStarter;
    // The size a picture of the given size is shown at; called on the
    // load's thread.
    using ShownSize = std::function<QSize(QSize picture_size)>;

    explicit PictureLoadJob(QObject *parent = nullptr);
    explicit PictureLoadJob(ThreadStarter start_thread, QObject *parent = nullptr);
    // Drops every result still to come, cancels the reads under way and
    // waits for them to stop.
    ~PictureLoadJob() override;

    // Starts loading the file for the slot (the caller's meaning), within
    // `room` bytes of samples (see load_picture()). A load of the slot still
    // running is superseded. A thread that cannot start makes the load fail,
    // in its turn, with "Cannot start reading file "path": <reason>".
    // With `spare_buffers`, the load also makes the buffers the first
    // processing of a pair with this picture needs (such as
    // spare_buffers_like()), on the load's thread.
    using SpareMaker = std::function<SpareBuffers(const Picture &picture)>;
    void start(int slot, const QString &path, qint64 room, ShownSize shown_size, SpareMaker spare_buffers = {});
    // Drops every load whose result has not come and cancels their reads:
    // nothing more comes of them.
    void stop();
    // The files of the loads whose result has not come yet, in the order asked.
    QStringList running_paths() const;
    int running() const { return int(pending_.size()); }

signals:
    void loaded(int slot, const QString &path, const std::shared_ptr<LoadedPicture> &picture);
    // What the load threw, to be thrown again where it is reported.
    void failed(int slot, const QString &path, const std::exception_ptr &error);
    // After the result of the last load still to come.
    void all_done();

private:
    struct Load;
    void ended();

    std::vector<std::shared_ptr<Load>> pending_; // in the order asked
    // Last, so that its threads are joined before anything they use goes.
    OwnedThreads threads_;
};
