#pragma once
// Camera raw files of our own making: DNG files written by libtiff with the
// tags a raw reader needs to see a colour filter array mosaic, as cameras
// and raw converters write them. No camera's file may be copied into the
// project, so the tests, the samples and the benchmark make these.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <tiffio.h>
#include <vector>

// What a lossless JPEG frame's header says, where a test makes it lie.
struct FrameClaim {
    std::optional<int> bits;
    std::optional<int> width;
    std::optional<int> height;
    std::optional<int> components;
};

// A lossless JPEG stream (start of frame 3, predictor 1: the sample to the
// left) of `width` x `height` samples, each row in `components` interleaved
// columns as DNG writers put two columns of a mosaic side by side. Category 0
// has a one-bit code, so a flat picture costs a bit a sample.
inline QByteArray lossless_jpeg(const std::vector<std::uint16_t> &samples, int width, int height, int components = 1)
{
    QByteArray out("\xff\xd8", 2);
    const auto put16 = [&](int value) { out.append(char(value >> 8)).append(char(value & 0xff)); };
    out.append("\xff\xc3", 2);
    put16(8 + 3 * components);
    out.append(char(16));
    put16(height);
    put16(width / components);
    out.append(char(components));
    for (int c = 0; c < components; ++c)
        out.append(char(c + 1)).append(char(0x11)).append(char(0));
    // One table: category 0 as "0", categories 1 to 16 as six bits from 100000.
    out.append("\xff\xc4", 2);
    put16(2 + 1 + 16 + 17);
    out.append(char(0));
    for (int length = 1; length <= 16; ++length)
        out.append(char(length == 1 ? 1 : length == 6 ? 16 : 0));
    for (int symbol = 0; symbol <= 16; ++symbol)
        out.append(char(symbol));
    out.append("\xff\xda", 2);
    put16(6 + 2 * components);
    out.append(char(components));
    for (int c = 0; c < components; ++c)
        out.append(char(c + 1)).append(char(0));
    out.append(char(1)).append(char(0)).append(char(0)); // predictor 1, no point transform
    std::uint32_t bits = 0;
    int count = 0;
    const auto put_bits = [&](std::uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) {
            bits = bits << 1 | ((value >> i) & 1);
            if (++count == 8) {
                out.append(char(bits));
                if (bits == 0xff)
                    out.append(char(0));
                bits = 0;
                count = 0;
            }
        }
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int sample = samples[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            const int column = x / components;
            const int predicted = column > 0 ? samples[std::size_t(y) * std::size_t(width) + std::size_t(x - components)]
                : y > 0 ? samples[std::size_t(y - 1) * std::size_t(width) + std::size_t(x)]
                        : 1 << 15;
            const int difference = sample - predicted;
            if (std::abs(difference) >= 1 << 15)
                std::abort(); // beyond what this encoder writes
            int category = 0;
            while ((std::abs(difference) >> category) != 0)
                ++category;
            if (category == 0) {
                put_bits(0, 1);
            } else {
                put_bits(std::uint32_t(31 + category), 6);
                put_bits(std::uint32_t(difference > 0 ? difference : difference + (1 << category) - 1), category);
            }
        }
    if (count > 0)
        put_bits(0xff, 8 - count);
    out.append("\xff\xd9", 2);
    return out;
}

// The stream of lossless_jpeg() with its start of frame saying what `claim`
// gives, its samples as they were.
inline QByteArray claiming(QByteArray frame, const FrameClaim &claim)
{
    // Start of image, then the frame's marker and length: its fields from byte 6.
    if (claim.bits)
        frame[6] = char(*claim.bits);
    if (claim.height)
        frame[7] = char(*claim.height >> 8), frame[8] = char(*claim.height & 0xff);
    if (claim.width)
        frame[9] = char(*claim.width >> 8), frame[10] = char(*claim.width & 0xff);
    if (claim.components)
        frame[11] = char(*claim.components);
    return frame;
}

struct DngLayout {
    // The sensor's whole area, masked margins included.
    int width = 16;
    int height = 12;
    // The visible area (DNG ActiveArea): top, left, bottom, right; all of
    // the sensor when empty.
    std::optional<std::array<std::uint32_t, 4>> active_area;
    // The colour filter array's 2 x 2 pattern at the visible area's
    // top-left, such as "RGGB" (or with cyan, magenta, yellow or white: C, M,
    // Y, W), or a 6 x 6 X-Trans pattern of 36 letters.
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
    // Tiles of this side (0: the samples in one strip).
    int tile_side = 0;
    // Samples as lossless JPEG (compression 7), one stream a strip or tile,
    // each of `frame_components` interleaved columns; `edit_frame` may damage
    // the stream of tile (or strip) `index`.
    bool lossless_jpeg = false;
    int frame_components = 1;
    std::function<QByteArray(int index, QByteArray frame)> edit_frame;
};

// Sets the SHORT value of `tag` in the file's first directory, as a writer
// that names a compression libtiff does not make would.
inline bool set_first_directory_short(QByteArray &file, std::uint16_t tag, std::uint16_t value)
{
    const auto at = [&](qsizetype offset) { return reinterpret_cast<uchar *>(file.data()) + offset; };
    const qsizetype directory = qFromLittleEndian<std::uint32_t>(at(4));
    const int entries = qFromLittleEndian<std::uint16_t>(at(directory));
    for (int i = 0; i < entries; ++i) {
        uchar *entry = at(directory + 2 + 12 * i);
        if (qFromLittleEndian<std::uint16_t>(entry) == tag) {
            qToLittleEndian<std::uint16_t>(value, entry + 8);
            return true;
        }
    }
    return false;
}

// Writes the DNG to `path`, with the sample at (x, y) of the whole sensor
// area from `sample`. Returns false when libtiff fails.
inline bool write_dng(const QString &path, const DngLayout &layout, const std::function<std::uint16_t(int x, int y)> &sample)
{
    TIFF *tiff = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tiff)
        return false;
    bool ok = true;
    static const char letters[] = "RGBCMYW"; // as DNG numbers them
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
    if (layout.tile_side > 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, std::uint32_t(layout.tile_side));
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, std::uint32_t(layout.tile_side));
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::uint32_t(layout.height));
    }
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
    // Each strip or tile, its samples beyond the picture's edge repeating the edge's.
    const int part_width = layout.tile_side > 0 ? layout.tile_side : layout.width;
    const int part_height = layout.tile_side > 0 ? layout.tile_side : layout.height;
    const int across = (layout.width + part_width - 1) / part_width;
    const int down = (layout.height + part_height - 1) / part_height;
    std::vector<std::uint16_t> part(std::size_t(part_width) * std::size_t(part_height));
    for (int index = 0; ok && index < across * down; ++index) {
        const int left = index % across * part_width, top = index / across * part_height;
        for (int y = 0; y < part_height; ++y)
            for (int x = 0; x < part_width; ++x)
                part[std::size_t(y) * std::size_t(part_width) + std::size_t(x)] =
                    sample(std::min(left + x, layout.width - 1), std::min(top + y, layout.height - 1));
        QByteArray bytes;
        if (layout.lossless_jpeg) {
            bytes = lossless_jpeg(part, part_width, part_height, layout.frame_components);
            if (layout.edit_frame)
                bytes = layout.edit_frame(index, bytes);
        } else {
            bytes = QByteArray(reinterpret_cast<const char *>(part.data()), qsizetype(part.size() * 2));
        }
        ok = (layout.tile_side > 0 ? TIFFWriteRawTile(tiff, std::uint32_t(index), bytes.data(), bytes.size())
                                   : TIFFWriteRawStrip(tiff, std::uint32_t(index), bytes.data(), bytes.size()))
            == bytes.size();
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
    if (ok && layout.lossless_jpeg) {
        QFile file(path);
        ok = file.open(QIODevice::ReadOnly);
        QByteArray bytes = file.readAll();
        file.close();
        ok = ok && set_first_directory_short(bytes, TIFFTAG_COMPRESSION, 7) && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(bytes) == bytes.size();
    }
    return ok;
}
