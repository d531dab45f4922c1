/*
 * Opens a master's frame by the suffix of its name and hands out its rows by one of two routes.
 * FITS and TIFF names get a BandFrame, whose reader stays open and fetches the rows asked for from
 * the file itself, under a lock. Other names get a DecodedFrame, which loads the whole picture in
 * its constructor, copies its rows to a scratch file and reads bands back by offset, with no
 * position to share and so no lock. Both fill in the size, channels and origin while they are
 * constructed, so a frame that could not be opened or decoded never reaches the caller.
 */
#include "masters/master_frame.h"

#include "formats/fits_file.h"
#include "formats/picture_file.h"
#include "formats/tiff_file.h"
#include "platform/errors.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

QString system_reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A frame read in bands of rows by its kind's reader (FitsRows, TiffRows),
// which keeps one position per open file: a band at a time.
template <class Rows>
class BandFrame final : public MasterFrame {
public:
    // The row direction comes in as a function because the formats differ: FITS decides from the
    // origin, TIFF is a constant. It is called after origin_ is set, since that is its input.
    BandFrame(const QString &path, bool (*rows_run_down)(const PictureOrigin &))
        : rows_(path)
    {
        width_ = rows_.width();
        height_ = rows_.height();
        channels_ = rows_.channels();
        origin_ = rows_.origin();
        rows_run_down_ = rows_run_down(origin_);
    }
    int band_step() const override { return rows_.band_step(); }
    void read_rows(int top, int count, float *to) override
    {
        const std::lock_guard lock(mutex_);
        rows_.read_rows(top, count, to);
    }
    bool holds_16_bits() const override
    {
        // Settled when compiling: a reader without holds_16_bit_mono() is not asked, and its frame
        // answers false.
        if constexpr (requires(const Rows &rows) { rows.holds_16_bit_mono(); })
            return rows_.holds_16_bit_mono();
        return false;
    }
    void read_rows(int top, int count, std::uint16_t *to) override
    {
        if constexpr (requires(Rows &rows, std::uint16_t *samples) { rows.read_rows(top, count, samples); }) {
            const std::lock_guard lock(mutex_);
            rows_.read_rows(top, count, to);
        } else {
            MasterFrame::read_rows(top, count, to);
        }
    }

private:
    Rows rows_;
    std::mutex mutex_;
};

// TIFF files store their top row first.
bool tiff_rows_run_down(const PictureOrigin &) { return true; }

// A file without a name in `folder`, removed by the system when closed.
class ScratchFile {
public:
    explicit ScratchFile(const QString &folder)
    {
        const QString pattern = QDir(folder).filePath(QStringLiteral(".quarnel-master-XXXXXX"));
        // mkostemp writes the name it chose over the X's, so it needs a buffer of its own. Once
        // unlinked, the file is reached through the descriptor alone, and path_ serves only the
        // messages.
        QByteArray name = QFile::encodeName(pattern);
        descriptor_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (descriptor_ < 0)
            throw cannot_create_file(pattern, system_reason(errno));
        ::unlink(name.constData());
        path_ = QFile::decodeName(name);
    }
    ~ScratchFile() { ::close(descriptor_); }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    void write(qint64 offset, const std::uint8_t *from, qint64 count) const
    {
        // pwrite may take fewer bytes than asked: of 1000 with 600 written, the next round writes
        // 400 at offset + 600. EINTR moved nothing, so the same call is repeated.
        while (count > 0) {
            const ssize_t written = ::pwrite(descriptor_, from, std::size_t(count), offset);
            if (written < 0 && errno == EINTR)
                continue;
            // A return of 0 sets no errno, so it is reported as a full disk.
            if (written <= 0)
                throw cannot_create_file(path_, system_reason(written < 0 ? errno : ENOSPC));
            from += written;
            offset += written;
            count -= written;
        }
    }
    void read(qint64 offset, std::uint8_t *to, qint64 count) const
    {
        while (count > 0) {
            const ssize_t got = ::pread(descriptor_, to, std::size_t(count), offset);
            if (got < 0 && errno == EINTR)
                continue;
            // pread returns 0 at the end of the file; without this a band past the stored rows
            // would loop for ever.
            if (got <= 0)
                throw cannot_open_file(path_, got < 0 ? system_reason(errno) : file_cut_short_reason());
            to += got;
            offset += got;
            count -= got;
        }
    }

private:
    int descriptor_ = -1;
    QString path_;
};

// The rows lie in the scratch file without gaps, so a band is one read: at 100 pixels of 3
// channels of 2 bytes, a row takes 600 bytes and row 5 starts at 3000. The picture itself is freed
// when the constructor ends.
class DecodedFrame final : public MasterFrame {
public:
    DecodedFrame(const QString &path, const QString &scratch_folder)
        : scratch_(scratch_folder)
    {
        const Picture picture = load_picture(path);
        width_ = picture.width();
        height_ = picture.height();
        channels_ = picture.channels();
        origin_ = picture.origin();
        type_ = picture.sample_type();
        row_bytes_ = picture.row_samples() * sample_bytes(type_);
        for (int y = 0; y < height_; ++y)
            scratch_.write(qint64(y) * row_bytes_, picture.row(y), row_bytes_);
    }
    void read_rows(int top, int count, float *to) override
    {
        const qsizetype row_samples = qsizetype(width_) * channels_;
        const std::size_t samples = std::size_t(row_samples) * std::size_t(count);
        // Stored floats are already what the caller wants and go straight into its buffer, 4 bytes
        // each.
        if (type_ == SampleType::float32) {
            scratch_.read(qint64(top) * row_bytes_, reinterpret_cast<std::uint8_t *>(to), qint64(samples) * 4);
            return;
        }
        std::vector<std::uint8_t> bytes(std::size_t(row_bytes_) * std::size_t(count));
        scratch_.read(qint64(top) * row_bytes_, bytes.data(), qint64(bytes.size()));
        if (type_ == SampleType::uint8) {
            for (std::size_t i = 0; i < samples; ++i)
                to[i] = float(bytes[i]);
        } else {
            // The values are converted, not scaled: 65535 becomes 65535.0, which a float holds
            // exactly.
            const auto *wide = reinterpret_cast<const std::uint16_t *>(bytes.data());
            for (std::size_t i = 0; i < samples; ++i)
                to[i] = float(wide[i]);
        }
    }

private:
    ScratchFile scratch_;
    SampleType type_ = SampleType::uint16;
    qint64 row_bytes_ = 0;
};

} // namespace

// Reached by frames that answer false to holds_16_bits(). A DecodedFrame is one even when its
// samples are 16-bit: its rows are read as float.
void MasterFrame::read_rows(int, int, std::uint16_t *)
{
    throw cannot_open_file(origin_.path, image_data_damaged_reason());
}

// Only the part after the last dot counts, in either case: "a.fits.FZ" is judged by "fz".
bool is_fits_name(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == u"fits" || suffix == u"fit" || suffix == u"fts" || suffix == u"fz";
}

bool read_in_bands(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return is_fits_name(path) || suffix == u"tif" || suffix == u"tiff";
}

// FITS must be asked first: read_in_bands() is true for FITS names too, and the second test would
// give them to the TIFF reader.
std::unique_ptr<MasterFrame> open_master_frame(const QString &path, const QString &scratch_folder)
{
    if (is_fits_name(path))
        return std::make_unique<BandFrame<FitsRows>>(path, fits_rows_run_down);
    if (read_in_bands(path))
        return std::make_unique<BandFrame<TiffRows>>(path, tiff_rows_run_down);
    return std::make_unique<DecodedFrame>(path, scratch_folder);
}
