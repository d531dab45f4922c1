#pragma once
// Camera raw files of our own making: DNG files written by libtiff with the
// tags a raw reader needs to see a colour filter array mosaic, as cameras
// and raw converters write them. No camera's file may be copied into the
// project, so the tests, the samples and the benchmark make these.
#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <tiffio.h>
#include <vector>

struct DngLayout {
    // The sensor's whole area, masked margins included.
    int width = 16;
    int height = 12;
    // The visible area (DNG ActiveArea): top, left, bottom, right; all of
    // the sensor when empty.
    std::optional<std::array<std::uint32_t, 4>> active_area;
    // The colour filter array's 2 x 2 pattern at the visible area's
    // top-left, such as "RGGB", or a 6 x 6 X-Trans pattern of 36 letters.
    QString pattern = QStringLiteral("RGGB");
    // One black level for all, or four for the 2 x 2 positions.
    std::vector<float> black_levels = {512};
    std::uint32_t white_level = 65535;
    QString make = QStringLiteral("Quarnel");
    QString model = QStringLiteral("Test Camera");
    // What the camera recorded, in its EXIF directory.
    double exposure_seconds = 30;
    int iso = 800;
    QString date_time = QStringLiteral("2026:12:14 21:30:05");
};

// Writes the DNG to `path`, with the sample at (x, y) of the whole sensor
// area from `sample`. Returns false when libtiff fails.
inline bool write_dng(const QString &path, const DngLayout &layout, const std::function<std::uint16_t(int x, int y)> &sample)
{
    TIFF *tiff = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tiff)
        return false;
    bool ok = true;
    static const char letters[] = "RGB";
    std::vector<std::uint8_t> cfa;
    for (const QChar letter : layout.pattern)
        cfa.push_back(std::uint8_t(std::string_view(letters).find(char(letter.toLatin1()))));
    const std::uint16_t side = layout.pattern.size() == 36 ? 6 : 2;
    const std::uint16_t repeat[] = {side, side};
    const std::uint8_t version[] = {1, 4, 0, 0};
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0u);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(layout.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(layout.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(16));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, std::uint16_t(32803)); // colour filter array
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::uint32_t(layout.height));
    TIFFSetField(tiff, TIFFTAG_MAKE, layout.make.toLatin1().constData());
    TIFFSetField(tiff, TIFFTAG_MODEL, layout.model.toLatin1().constData());
    TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, (layout.make + u' ' + layout.model).toLatin1().constData());
    TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(tiff, TIFFTAG_CFAPATTERN, int(cfa.size()), cfa.data());
    if (layout.black_levels.size() == 4) {
        const std::uint16_t black_repeat[] = {2, 2};
        TIFFSetField(tiff, TIFFTAG_BLACKLEVELREPEATDIM, black_repeat);
    }
    TIFFSetField(tiff, TIFFTAG_BLACKLEVEL, int(layout.black_levels.size()), layout.black_levels.data());
    TIFFSetField(tiff, TIFFTAG_WHITELEVEL, 1, &layout.white_level);
    if (layout.active_area)
        TIFFSetField(tiff, TIFFTAG_ACTIVEAREA, layout.active_area->data());
    // What the camera recorded goes in an EXIF directory of its own, written
    // after the image's; the image's directory then points at it.
    std::uint64_t exif_offset = 0;
    TIFFSetField(tiff, TIFFTAG_EXIFIFD, exif_offset);
    std::vector<std::uint16_t> row(std::size_t(layout.width));
    for (int y = 0; ok && y < layout.height; ++y) {
        for (int x = 0; x < layout.width; ++x)
            row[std::size_t(x)] = sample(x, y);
        ok = TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tiff);
    ok = ok && TIFFCreateEXIFDirectory(tiff) == 0;
    ok = ok && TIFFSetField(tiff, EXIFTAG_EXPOSURETIME, layout.exposure_seconds);
    const std::uint16_t iso[] = {std::uint16_t(layout.iso)};
    ok = ok && TIFFSetField(tiff, EXIFTAG_ISOSPEEDRATINGS, 1, iso);
    ok = ok && TIFFSetField(tiff, EXIFTAG_DATETIMEORIGINAL, layout.date_time.toLatin1().constData());
    ok = ok && TIFFWriteCustomDirectory(tiff, &exif_offset);
    ok = ok && TIFFSetDirectory(tiff, 0);
    ok = ok && TIFFSetField(tiff, TIFFTAG_EXIFIFD, exif_offset);
    ok = ok && TIFFWriteDirectory(tiff);
    TIFFClose(tiff);
    return ok;
}
