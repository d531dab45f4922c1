#include "formats/tiff_file.h"

#include "formats/tiff_libtiff.h"
#include "imaging/frame_facts.h"

#include <QBuffer>
#include <QDateTime>
#include <QIODevice>

#include <cstring>
#include <new>
#include <vector>

using tiff_io::file_name;
using tiff_io::Messages;
using tiff_io::no_close;
using tiff_io::no_map;
using tiff_io::no_unmap;
using tiff_io::Options;
using tiff_io::silence_libtiff;
using tiff_io::TiffHandle;

namespace {

// A file written through the device it goes to, as libtiff writes it: the
// strips as they are made, the directory at the end, then the header's
// offset of it, sought back to.
tmsize_t device_read(thandle_t handle, void *buffer, tmsize_t size)
{
    return tmsize_t(static_cast<QIODevice *>(handle)->read(static_cast<char *>(buffer), qint64(size)));
}

tmsize_t device_write(thandle_t handle, void *buffer, tmsize_t size)
{
    // Running out of memory (a QBuffer that grows) cannot cross libtiff's C
    // frames: it fails the write.
    try {
        return tmsize_t(static_cast<QIODevice *>(handle)->write(static_cast<const char *>(buffer), qint64(size)));
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

toff_t device_seek(thandle_t handle, toff_t offset, int whence)
{
    auto *device = static_cast<QIODevice *>(handle);
    const qint64 base = whence == SEEK_CUR ? device->pos() : whence == SEEK_END ? device->size() : 0;
    if (!device->seek(base + qint64(offset)))
        return toff_t(-1);
    return toff_t(device->pos());
}

toff_t device_size(thandle_t handle) { return toff_t(static_cast<QIODevice *>(handle)->size()); }

} // namespace

namespace {

// A FITS date, "2026-11-02T21:14:03.5", as EXIF and TIFF write one,
// "2026:11:02 21:14:03"; empty for any other text.
QString exif_date(const QString &fits)
{
    QDateTime date = QDateTime::fromString(fits.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    return date.isValid() ? date.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")) : QString();
}

// Four letters of R, G and B as the CFA tags write them; empty for others.
std::vector<std::uint8_t> cfa_colours(const QString &pattern)
{
    std::vector<std::uint8_t> colours;
    if (pattern.size() != 4)
        return colours;
    for (const QChar letter : pattern) {
        const qsizetype colour = QStringLiteral("RGB").indexOf(letter);
        if (colour < 0)
            return {};
        colours.push_back(std::uint8_t(colour));
    }
    return colours;
}

} // namespace

bool write_tiff_file(QIODevice &device, const Picture &picture, const QString &description, double exposure_share)
{
    silence_libtiff();
    Messages messages;
    Options options(messages);
    {
        TiffHandle handle;
        handle.tiff = TIFFClientOpenExt(file_name, "w", &device, device_read, device_write, device_seek, no_close,
                                        device_size, no_map, no_unmap, options.options);
        if (!handle.tiff)
            return false;
        TIFF *tiff = handle.tiff;
        const int channels = picture.channels();
        const int bytes = sample_bytes(picture.sample_type());
        // How the frame was taken goes back where a TIFF file keeps it, so
        // that it reads back as it was read: the exposure and the time in an
        // EXIF directory, written first, which the image's points at.
        const FrameFacts facts = frame_facts(picture.origin());
        const QString taken = exif_date(facts.taken);
        std::uint64_t exif_offset = 0;
        if ((facts.exposure_seconds && *facts.exposure_seconds > 0) || !taken.isEmpty()) {
            if (TIFFCreateEXIFDirectory(tiff) != 0)
                return false;
            if (facts.exposure_seconds && *facts.exposure_seconds > 0)
                TIFFSetField(tiff, EXIFTAG_EXPOSURETIME, *facts.exposure_seconds * exposure_share);
            if (!taken.isEmpty())
                TIFFSetField(tiff, EXIFTAG_DATETIMEORIGINAL, taken.toLatin1().constData());
            if (!TIFFWriteCustomDirectory(tiff, &exif_offset))
                return false;
            // The EXIF directory's fields go before the image's are made.
            TIFFFreeDirectory(tiff);
            TIFFCreateDirectory(tiff);
        }
        // A mosaic keeps its pattern in the CFA tags.
        const std::vector<std::uint8_t> cfa = channels == 1 ? cfa_colours(picture.origin().bayer_pattern)
                                                            : std::vector<std::uint8_t>();
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(picture.width()));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(picture.height()));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(channels));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(bytes * 8));
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT,
                     picture.sample_type() == SampleType::float32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                     channels == 3 ? PHOTOMETRIC_RGB : cfa.empty() ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_CFA);
        if (!cfa.empty()) {
            const std::uint16_t dimensions[2] = {2, 2};
            TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, dimensions);
            TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, cfa.data());
        }
        if (exif_offset != 0)
            TIFFSetField(tiff, TIFFTAG_EXIFIFD, exif_offset);
        if (!taken.isEmpty())
            TIFFSetField(tiff, TIFFTAG_DATETIME, taken.toLatin1().constData());
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
        TIFFSetField(tiff, TIFFTAG_SOFTWARE, "Quarnel " QUARNEL_VERSION);
        if (!description.isEmpty())
            TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description.toUtf8().constData());
        std::vector<std::uint8_t> row(std::size_t(picture.row_samples()) * std::size_t(bytes));
        for (int y = 0; y < picture.height(); ++y) {
            const std::uint8_t *from = picture.row(y);
            if (channels == 1) {
                std::memcpy(row.data(), from, row.size());
            } else {
                // Red first in the file, blue first in the picture.
                for (int x = 0; x < picture.width(); ++x)
                    for (int c = 0; c < 3; ++c)
                        std::memcpy(&row[(std::size_t(x) * 3 + std::size_t(c)) * std::size_t(bytes)],
                                    from + (std::size_t(x) * 3 + std::size_t(2 - c)) * std::size_t(bytes),
                                    std::size_t(bytes));
            }
            if (TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), 0) < 0)
                return false;
        }
        if (!TIFFWriteDirectory(tiff))
            return false;
    }
    return messages.first_error.isEmpty();
}

QByteArray tiff_file_bytes(const Picture &picture, const QString &description, double exposure_share)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    return write_tiff_file(buffer, picture, description, exposure_share) ? buffer.data() : QByteArray();
}
