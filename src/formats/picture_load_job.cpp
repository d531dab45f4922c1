#include "formats/picture_load_job.h"

#include "formats/picture_file.h"
#include "platform/errors.h"

#include <QMetaObject>
#include <algorithm>
#include <atomic>

struct PictureLoadJob::Load {
    int slot = 0;
    QString path;
    // Set once nothing more comes of the load: its read stops soon.
    std::atomic<bool> cancel{false};
    // Set by the load's thread once the result or the error is in place.
    std::atomic<bool> done{false};
    std::shared_ptr<LoadedPicture> result;
    std::exception_ptr error;
};

namespace {

LoadedPicture load_for_showing(const QString &path, qint64 room, const PictureLoadJob::ShownSize &shown_size,
                               const PictureLoadJob::SpareMaker &spare_buffers, const std::atomic<bool> &cancel)
{
    LoadedPicture loaded;
    loaded.picture = load_picture(path, room, &cancel);
    if (spare_buffers)
        loaded.spare = spare_buffers(loaded.picture);
    if (!loaded.picture.is_bitmap())
        loaded.stretch = PictureStretch::automatic(loaded.picture);
    loaded.shown = screen_image(loaded.picture, shown_size(loaded.picture.size()), loaded.stretch);
    return loaded;
}

} // namespace

PictureLoadJob::PictureLoadJob(QObject *parent)
    : PictureLoadJob(system_thread_starter(), parent)
{
}

PictureLoadJob::PictureLoadJob(ThreadStarter start_thread, QObject *parent)
    : QObject(parent)
    , threads_(std::move(start_thread))
{
}

PictureLoadJob::~PictureLoadJob() { stop(); }

void PictureLoadJob::start(int slot, const QString &path, qint64 room, ShownSize shown_size, SpareMaker spare_buffers)
{
    threads_.join_returned();
    auto load = std::make_shared<Load>();
    load->slot = slot;
    load->path = path;
    // Room for it first: nothing below may fail once the thread runs.
    pending_.reserve(pending_.size() + 1);
    std::erase_if(pending_, [slot](const std::shared_ptr<Load> &earlier) {
        if (earlier->slot != slot)
            return false;
        earlier->cancel = true;
        return true;
    });
    const auto tell = [this] {
        // Queued to the job's thread; a job destroyed first drops it unseen.
        QMetaObject::invokeMethod(this, [this] { ended(); }, Qt::QueuedConnection);
    };
    const std::optional<QString> refusal = threads_.start(
        [load, path, room, shown_size = std::move(shown_size), spare_buffers = std::move(spare_buffers)] {
            load->result =
                std::make_shared<LoadedPicture>(load_for_showing(path, room, shown_size, spare_buffers, load->cancel));
        },
        [load, tell](std::exception_ptr error) {
            load->error = error;
            load->done = true;
            tell();
        });
    if (refusal) {
        load->error = std::make_exception_ptr(cannot_start_reading(path, *refusal));
        load->done = true;
        tell();
    }
    pending_.push_back(std::move(load));
}

void PictureLoadJob::stop()
{
    for (const auto &load : pending_)
        load->cancel = true;
    pending_.clear();
}

QStringList PictureLoadJob::running_paths() const
{
    QStringList paths;
    for (const auto &load : pending_)
        paths << load->path;
    return paths;
}

void PictureLoadJob::ended()
{
    threads_.join_returned();
    bool reported = false;
    // Each result in its turn; what a receiver does meanwhile (a new load)
    // only changes the list, which is read anew at every step.
    while (!pending_.empty() && pending_.front()->done) {
        const std::shared_ptr<Load> load = pending_.front();
        pending_.erase(pending_.begin());
        reported = true;
        if (load->result)
            emit loaded(load->slot, load->path, load->result);
        else
            emit failed(load->slot, load->path, load->error);
    }
    if (reported && pending_.empty())
        emit all_done();
}
