#pragma once
// FITS and TIFF files made by cfitsio and libtiff themselves, as cameras
// and stacking programs write them.
#include "support.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <fitsio.h>
#include <functional>
#include <optional>
#include <tiffio.h>
#include <vector>

// A file's samples in the file's own order: x, row, channel (FITS plane or
// TIFF sample).
using Values = std::function<double(int x, int row, int channel)>;

// A FITS file in memory: the image with these values, BZERO and BSCALE
// written as given, tile-compressed or not, after an empty primary or not,
// and the extra cards.
inline QByteArray fits_fixture(int bitpix, QList<long> sizes, const Values &values, double bzero = 0, double bscale = 1,
                        bool compressed = false, bool in_extension = false, const QStringList &cards = {})
{
    std::size_t size = 2880;
    void *memory = std::malloc(size);
    fitsfile *file = nullptr;
    int status = 0;
    // cfitsio compresses into a file of its own, named with its syntax.
    const QTemporaryDir compressed_folder;
    const QString compressed_path = compressed_folder.filePath(QStringLiteral("fixture.fz"));
    if (compressed)
        fits_create_file(&file, QStringLiteral("%1[compress R]").arg(compressed_path).toLocal8Bit().constData(),
                         &status);
    else
        fits_create_memfile(&file, &memory, &size, 2880, std::realloc, &status);
    if (in_extension)
        fits_create_img(file, BYTE_IMG, 0, nullptr, &status);
    fits_create_img(file, bitpix, int(sizes.size()), sizes.data(), &status);
    if (bzero != 0 || bscale != 1) {
        fits_write_key_dbl(file, "BZERO", bzero, -15, nullptr, &status);
        fits_write_key_dbl(file, "BSCALE", bscale, -15, nullptr, &status);
        fits_set_bscale(file, bscale, bzero, &status);
    }
    for (const QString &card : cards)
        fits_write_record(file, card.toLatin1().constData(), &status);
    const long width = sizes.value(0), height = sizes.value(1), planes = sizes.size() > 2 ? sizes[2] : 1;
    std::vector<double> all;
    for (long c = 0; c < planes; ++c)
        for (long y = 0; y < height; ++y)
            for (long x = 0; x < width; ++x)
                all.push_back(values(int(x), int(y), int(c)));
    if (all.empty()) {
        // A header without an image.
    } else if (compressed && bitpix == FLOAT_IMG) {
        // cfitsio compresses only samples of the image's own type.
        std::vector<float> samples(all.begin(), all.end());
        fits_write_img(file, TFLOAT, 1, LONGLONG(samples.size()), samples.data(), &status);
    } else if (compressed && bitpix == BYTE_IMG) {
        std::vector<unsigned char> samples(all.begin(), all.end());
        fits_write_img(file, TBYTE, 1, LONGLONG(samples.size()), samples.data(), &status);
    } else if (compressed) {
        std::vector<unsigned short> samples(all.begin(), all.end());
        fits_write_img(file, TUSHORT, 1, LONGLONG(samples.size()), samples.data(), &status);
    } else {
        fits_write_img(file, TDOUBLE, 1, LONGLONG(all.size()), all.data(), &status);
    }
    LONGLONG head = 0, data = 0, end = 0;
    fits_get_hduaddrll(file, &head, &data, &end, &status);
    fits_close_file(file, &status);
    const QByteArray bytes = compressed ? content_of(compressed_path)
                                        : QByteArray(static_cast<const char *>(memory), qsizetype(end));
    std::free(memory);
    if (status) {
        char text[FLEN_STATUS];
        fits_get_errstatus(status, text);
        qFatal("fixture: %s", text);
    }
    return bytes;
}

// The file with a header card's value replaced, as a damaged or lying file
// has it.
inline QByteArray with_card_value(QByteArray file, const char *keyword, const char *value)
{
    const qsizetype at = file.indexOf(QByteArray(keyword).leftJustified(8, ' ') + "= ");
    if (at < 0)
        qFatal("no card %s", keyword);
    file.replace(at + 10, 20, QByteArray(value).rightJustified(20, ' '));
    return file;
}

struct TiffLayout {
    int bits = 16;
    int format = SAMPLEFORMAT_UINT;
    int channels = 1;
    int compression = COMPRESSION_NONE;
    int tile = 0; // tile side, 0 for strips
    bool planar = false;
    QString cfa = {}; // a 2 x 2 colour filter array in TIFF/EP's tags, "RGGB"; none when empty
    // TIFF's DateTime, and an EXIF directory with ExposureTime in seconds,
    // DateTimeOriginal and the ambient Temperature; each none when empty,
    // and no EXIF directory without any of the three.
    QString date_time = {};
    double exif_exposure = 0;
    QString exif_taken = {};
    std::optional<double> exif_temperature = {};
};

// A TIFF file with these values written by libtiff itself.
inline QByteArray tiff_fixture(const QString &path, QSize size, const TiffLayout &layout, const Values &values)
{
    TIFF *tiff = TIFFOpen(path.toLocal8Bit().constData(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(size.width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(size.height()));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(layout.bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, std::uint16_t(layout.format));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(layout.channels));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.channels >= 3 ? PHOTOMETRIC_RGB
                                            : layout.cfa.isEmpty() ? PHOTOMETRIC_MINISBLACK
                                                                   : PHOTOMETRIC_CFA);
    if (!layout.cfa.isEmpty()) {
        const std::uint16_t dimensions[2] = {2, 2};
        std::uint8_t colours[4];
        for (int i = 0; i < 4; ++i)
            colours[i] = std::uint8_t(QStringLiteral("RGB").indexOf(layout.cfa[i]));
        TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, dimensions);
        TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, colours);
    }
    if (layout.channels == 4) {
        const std::uint16_t alpha = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, std::uint16_t(layout.compression));
    if (!layout.date_time.isEmpty())
        TIFFSetField(tiff, TIFFTAG_DATETIME, layout.date_time.toLatin1().constData());
    const int bytes = layout.bits / 8;
    const int per_pixel = layout.planar ? 1 : layout.channels;
    const auto put = [&](std::uint8_t *to, double v) {
        if (layout.format == SAMPLEFORMAT_IEEEFP) {
            const float f = float(v);
            std::memcpy(to, &f, 4);
        } else if (bytes == 1) {
            *to = std::uint8_t(v);
        } else if (bytes == 2) {
            const auto s = std::uint16_t(v);
            std::memcpy(to, &s, 2);
        } else {
            const auto s = std::uint32_t(v);
            std::memcpy(to, &s, 4);
        }
    };
    const int planes = layout.planar ? layout.channels : 1;
    if (layout.tile) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, std::uint32_t(layout.tile));
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, std::uint32_t(layout.tile));
        std::vector<std::uint8_t> tile(std::size_t(TIFFTileSize(tiff)));
        for (int plane = 0; plane < planes; ++plane)
            for (int ty = 0; ty < size.height(); ty += layout.tile)
                for (int tx = 0; tx < size.width(); tx += layout.tile) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (int y = 0; y < layout.tile && ty + y < size.height(); ++y)
                        for (int x = 0; x < layout.tile && tx + x < size.width(); ++x)
                            for (int c = 0; c < per_pixel; ++c)
                                put(&tile[std::size_t(((y * layout.tile + x) * per_pixel + c) * bytes)],
                                    values(tx + x, ty + y, layout.planar ? plane : c));
                    TIFFWriteTile(tiff, tile.data(), std::uint32_t(tx), std::uint32_t(ty), 0, std::uint16_t(plane));
                }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3u);
        std::vector<std::uint8_t> row(std::size_t(size.width() * per_pixel * bytes));
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < size.height(); ++y) {
                for (int x = 0; x < size.width(); ++x)
                    for (int c = 0; c < per_pixel; ++c)
                        put(&row[std::size_t((x * per_pixel + c) * bytes)], values(x, y, layout.planar ? plane : c));
                TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), std::uint16_t(plane));
            }
    }
    if (layout.exif_exposure > 0 || !layout.exif_taken.isEmpty() || layout.exif_temperature) {
        // The image's directory first, then the EXIF one, then the image's
        // again with the EXIF one's place, as libtiff's own example does.
        TIFFWriteDirectory(tiff);
        TIFFCreateEXIFDirectory(tiff);
        if (layout.exif_exposure > 0)
            TIFFSetField(tiff, EXIFTAG_EXPOSURETIME, layout.exif_exposure);
        if (!layout.exif_taken.isEmpty())
            TIFFSetField(tiff, EXIFTAG_DATETIMEORIGINAL, layout.exif_taken.toLatin1().constData());
        if (layout.exif_temperature)
            TIFFSetField(tiff, EXIFTAG_TEMPERATURE, *layout.exif_temperature);
        std::uint64_t exif_offset = 0;
        TIFFWriteCustomDirectory(tiff, &exif_offset);
        TIFFSetDirectory(tiff, 0);
        TIFFSetField(tiff, TIFFTAG_EXIFIFD, exif_offset);
    }
    TIFFClose(tiff);
    return content_of(path);
}

