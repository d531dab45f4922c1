#include "formats/fits_file.h"

#include "formats/fits_cfitsio.h"
#include "formats/scale_note.h"
#include "imaging/frame_facts.h"

#include <fitsio.h>

#include "platform/errors.h"
#include "platform/system_file.h"

#include <QBuffer>
#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

using fits::FitsHandle;

namespace {

// Tiles of a row each, compressed without loss: Rice for integer samples,
// GZIP with its bytes shuffled for float ones, and float samples never
// quantised, whatever the dark frame's were (cfitsio quantises them unless
// told not to). The rows are written one by one, each a whole tile; the
// tiles are set here, not left to cfitsio's defaults, which a file opened
// earlier with its "[compress]" syntax changes.
void compress_losslessly(fitsfile *file, const Picture &picture, int &status)
{
    const SampleType type = picture.sample_type();
    long tile[3] = {picture.width(), 1, 1};
    fits_set_tile_dim(file, picture.channels() == 3 ? 3 : 2, tile, &status);
    fits_set_compression_type(file, type == SampleType::float32 ? GZIP_2 : RICE_1, &status);
    if (type == SampleType::float32)
        fits_set_quantize_level(file, 0.0f, &status);
}

// A string card in the long-string convention (CONTINUE cards) where the
// value is longer than a card holds, with the LONGSTRN card that tells
// readers so.
void write_long_string(fitsfile *file, const char *keyword, const QString &value, const char *comment, int &status)
{
    const QByteArray bytes = value.toUtf8();
    // A card holds 68 characters between its quotes.
    if (bytes.size() + bytes.count('\'') > 68)
        fits_write_key_longwarn(file, &status);
    fits_update_key_longstr(file, keyword, bytes.constData(), comment, &status);
}

// HISTORY cards of a text, each of whole words where the words allow:
// cfitsio cuts a long text into cards at a fixed width, in the middle of a
// word ("k = 171 o" / "f 255)").
void write_history(fitsfile *file, const QString &text, int &status)
{
    constexpr qsizetype room = 72; // a card's 80 columns after "HISTORY "
    const QByteArray bytes = text.toUtf8();
    QByteArray line;
    for (QByteArray word : bytes.split(' ')) {
        if (word.isEmpty())
            continue;
        if (!line.isEmpty() && line.size() + 1 + word.size() > room) {
            fits_write_history(file, line.constData(), &status);
            line.clear();
        }
        // A word longer than a card fills cards of its own.
        while (line.isEmpty() && word.size() > room) {
            fits_write_history(file, word.first(room).constData(), &status);
            word.remove(0, room);
        }
        line += (line.isEmpty() ? "" : " ") + word;
    }
    if (!line.isEmpty())
        fits_write_history(file, line.constData(), &status);
}

} // namespace

namespace {

int fits_bitpix(SampleType type)
{
    return type == SampleType::uint8 ? BYTE_IMG : type == SampleType::uint16 ? USHORT_IMG : FLOAT_IMG;
}

// Whether the rows go into the file top row first: as the picture's own
// FITS file had them (its ROWORDER card), and always for a camera raw
// file's frame, so that BAYERPAT, which names the colours of the first
// samples stored, names the sensor's top-left colours as the raw file has
// them (and ROWORDER = 'TOP-DOWN' says so).
bool rows_written_down(const Picture &picture)
{
    return picture.origin().kind == FileKind::raw || fits_rows_run_down(picture.origin());
}

// A card's comment as written: a comment that does not fit beside the value
// (cfitsio cuts it at the card's end, mid-word) goes whole into a COMMENT
// card after it instead.
void keep_comment_whole(fitsfile *fits, const char *keyword, const char *comment, int &status)
{
    if (status != 0)
        return;
    char value[FLEN_VALUE] = {};
    char written[FLEN_COMMENT] = {};
    int read_status = 0;
    if (fits_read_keyword(fits, keyword, value, written, &read_status) != 0) {
        fits_clear_errmsg();
        return;
    }
    const QByteArray whole(comment);
    if (whole == written || written[0] == '\0')
        return;
    fits_modify_comment(fits, keyword, "", &status);
    fits_write_comment(fits, (QByteArray(keyword) + ": " + whole).constData(), &status);
}

// The cards of a camera's black level, which a calibrated light no longer
// holds: the bias subtracted with the dark frame took it out.
bool is_black_level_key(const QString &card)
{
    const QString key = card.left(8).trimmed();
    return key == u"BLKLEVEL" || key == u"BLKLEV00" || key == u"BLKLEV01" || key == u"BLKLEV10" || key == u"BLKLEV11";
}

// The picture's image header in `fits`, just created: its size, its own
// cards, then, for a scaled dark frame or a calibrated light, the scale as
// cards of our own and HISTORY lines. A calibrated light keeps every card of
// its own as it was (EXPTIME and EXPOSURE above all: it was exposed as long
// as it was); only a camera black level that the bias took out is said to
// be what is left.
// With `one_by_one`, the image's cards say 1 x 1 pixels (of the picture's
// channels), for a header made on its own: cfitsio would otherwise take and
// clear memory for the whole data unit.
void write_header(fitsfile *fits, const Picture &picture, const std::optional<ScaleNote> &note, int &status,
                  bool one_by_one = false)
{
    LONGLONG sizes[3] = {one_by_one ? 1 : picture.width(), one_by_one ? 1 : picture.height(), picture.channels()};
    fits_create_imgll(fits, fits_bitpix(picture.sample_type()), picture.channels() == 3 ? 3 : 2, sizes, &status);
    const bool light = note && note->result == ScaleNote::Result::corrected_image;
    const bool bias_in_force = note && (!note->bias_file_name.isEmpty() || note->pedestal != 0.0);
    const QStringList &cards = picture.origin().fits_cards;
    QStringList black_levels;
    // A card cfitsio read but will not write (a blank inside its name)
    // is left out, rather than failing the export.
    for (const QString &card : cards) {
        if (light && bias_in_force && is_black_level_key(card)) {
            black_levels << card.left(8).trimmed();
            continue;
        }
        int card_status = 0;
        fits_write_record(fits, card.toLatin1().constData(), &card_status);
    }
    fits_clear_errmsg();
    if (rows_written_down(picture) && !fits_rows_run_down(picture.origin()))
        fits_update_key_str(fits, "ROWORDER", "TOP-DOWN", "first row stored is the top row", &status);
    if (!note)
        return;
    const auto write_value = [&](const char *keyword, double value, const char *comment) {
        fits_update_key_dbl(fits, keyword, value, -15, comment, &status);
        keep_comment_whole(fits, keyword, comment, status);
    };
    fits_update_key_fixdbl(fits, fits_scale_percent_key, note->percent, 4, "scale of the dark frame in percent",
                           &status);
    fits_update_key_lng(fits, fits_scale_key, note->k, "scale of the dark frame, k of 255", &status);
    write_long_string(fits, fits_dark_file_key, note->dark_file_name, "the dark frame scaled", status);
    keep_comment_whole(fits, fits_dark_file_key, "the dark frame scaled", status);
    write_history(fits, scale_note_text(*note), status);
    QString bias;
    if (!note->bias_file_name.isEmpty()) {
        const char *comment = "bias frame kept out of the scaling";
        write_long_string(fits, fits_bias_file_key, note->bias_file_name, comment, status);
        keep_comment_whole(fits, fits_bias_file_key, comment, status);
        bias = QStringLiteral("bias frame %1").arg(note->bias_file_name);
    } else if (note->pedestal != 0.0) {
        write_value(fits_pedestal_key, note->pedestal, "[ADU] bias kept out of the scaling");
        bias = QStringLiteral("pedestal of %1 ADU").arg(note->pedestal);
    }
    if (note->float_rule)
        fits_update_key_log(fits, fits_float_rule_key, 1, fits_float_rule_comment, &status);
    if (light) {
        if (note->output_pedestal != 0.0)
            write_value(fits_output_pedestal_key, note->output_pedestal, "[ADU] added to every corrected sample");
        for (const QString &key : std::as_const(black_levels)) {
            const QByteArray name = key.toLatin1();
            write_value(name.constData(), note->output_pedestal, "[ADU] black level left after the calibration");
        }
        if (!black_levels.isEmpty())
            write_history(fits, QStringLiteral("Quarnel: the camera's black level (%1 of the raw file) was "
                                               "subtracted with the %2")
                                    .arg(black_levels.join(QStringLiteral(", ")), bias),
                          status);
        else if (!bias.isEmpty())
            write_history(fits, QStringLiteral("Quarnel: %1 subtracted with the dark frame").arg(bias), status);
        return;
    }
    // A scaled dark frame holds the dark current of a shorter exposure: both
    // cards that give the exposure say so.
    if (const std::optional<double> exposure = frame_facts(picture.origin()).exposure_seconds) {
        bool any = false;
        for (const char *key : {"EXPTIME", "EXPOSURE"})
            if (fits_card_value(cards, QString::fromLatin1(key))) {
                write_value(key, *exposure * note->k / 255.0, "[s] exposure whose dark current it holds");
                any = true;
            }
        if (!any)
            write_value("EXPTIME", *exposure * note->k / 255.0, "[s] exposure whose dark current it holds");
        write_value(fits_dark_exposure_key, *exposure, "[s] exposure of the dark frame scaled");
    }
    if (!bias.isEmpty())
        write_history(fits, QStringLiteral("Quarnel: %1 kept out of the scaling").arg(bias), status);
}

} // namespace

namespace {

// fits_header_bytes() of a picture of width x height pixels whose channels,
// sample type and cards are `shape`'s.
QByteArray header_bytes(const Picture &shape, int width, int height, const std::optional<ScaleNote> &note)
{
    const Picture &picture = shape;
    constexpr std::size_t block = 2880;
    std::size_t size = (std::size_t(picture.origin().fits_cards.size()) / 36 + 4) * block;
    void *memory = std::calloc(size, 1);
    if (!memory)
        return QByteArray();
    int status = 0;
    QByteArray header;
    {
        FitsHandle fits;
        fits_create_memfile(fits.address(), &memory, &size, block, std::realloc, &status);
        write_header(fits.get(), picture, note, status, true);
        int count = 0;
        fits_get_hdrspace(fits.get(), &count, nullptr, &status);
        for (int i = 1; i <= count && status == 0; ++i) {
            char card[FLEN_CARD] = {};
            fits_read_record(fits.get(), i, card, &status);
            QByteArray line = QByteArray(card).leftJustified(80, ' ', true);
            // The picture's own sizes, in the value's columns 11 to 30 as
            // cfitsio writes an integer.
            for (const auto &[key, size] : {std::pair{"NAXIS1  = ", width}, std::pair{"NAXIS2  = ", height}})
                if (line.startsWith(key))
                    line.replace(10, 20, QByteArray::number(size).rightJustified(20, ' '));
            header += line;
        }
        header += QByteArray("END").leftJustified(80, ' ');
        header = header.leftJustified(qsizetype((std::size_t(header.size()) + block - 1) / block * block), ' ');
        // Emptied before it closes, so that cfitsio writes no data of its own.
        LONGLONG none[1] = {0};
        fits_resize_imgll(fits.get(), fits_bitpix(picture.sample_type()), 0, none, &status);
        int close_status = status;
        fits_close_file(fits.get(), &close_status);
        *fits.address() = nullptr;
        if (close_status != 0)
            header.clear();
    }
    fits_clear_errmsg();
    std::free(memory);
    return header;
}

} // namespace

QByteArray fits_header_bytes(const Picture &picture, const std::optional<ScaleNote> &note)
{
    return header_bytes(picture, picture.width(), picture.height(), note);
}

namespace {

// A sample as FITS stores it: big-endian, 16-bit samples less BZERO 32768.
inline std::uint8_t stored_sample(std::uint8_t value) { return value; }
inline std::uint16_t stored_sample(std::uint16_t value) { return qToBigEndian(std::uint16_t(value ^ 0x8000u)); }
inline std::uint32_t stored_sample(std::uint32_t bits) { return qToBigEndian(bits); }

// One image row of a plane as FITS stores it; a mono row side by side in
// vector registers.
template <SampleType type>
void store_row(const std::uint8_t *from, int width, int channels, int channel, std::uint8_t *to)
{
    using Bits = std::conditional_t<type == SampleType::uint8, std::uint8_t,
                                    std::conditional_t<type == SampleType::uint16, std::uint16_t, std::uint32_t>>;
    const auto store = [&](int x, std::size_t at) {
        Bits value;
        std::memcpy(&value, from + at * sizeof(Bits), sizeof(Bits));
        value = stored_sample(value);
        std::memcpy(to + std::size_t(x) * sizeof(Bits), &value, sizeof(Bits));
    };
    if (channels == 1) {
        for (int x = 0; x < width; ++x)
            store(x, std::size_t(x));
        return;
    }
    for (int x = 0; x < width; ++x)
        store(x, std::size_t(x) * std::size_t(channels) + std::size_t(channel));
}

} // namespace

bool write_fits_data(QIODevice &device, const Picture &picture)
{
    // The dark frame's ROWORDER card is among its cards: its rows are
    // written in its order. The data is written in parts of about 4 MiB as
    // the rows are made, never whole in memory.
    const bool down = rows_written_down(picture);
    const SampleType type = picture.sample_type();
    const int width = picture.width();
    const std::size_t row_bytes = std::size_t(width) * std::size_t(sample_bytes(type));
    const std::size_t rows_a_part = std::max<std::size_t>(1, (std::size_t{4} << 20) / std::max<std::size_t>(row_bytes, 1));
    std::vector<std::uint8_t> part(std::min(rows_a_part, std::size_t(picture.height())) * row_bytes);
    std::size_t filled = 0;
    std::uint64_t written = 0;
    const auto flush = [&] {
        const bool ok = filled == 0 || device.write(reinterpret_cast<const char *>(part.data()), qint64(filled)) == qint64(filled);
        written += filled;
        filled = 0;
        return ok;
    };
    for (int plane = 0; plane < picture.channels(); ++plane) {
        const int channel = picture.channels() == 3 ? 2 - plane : 0;
        for (int y = 0; y < picture.height(); ++y) {
            const std::uint8_t *from = picture.row(down ? y : picture.height() - 1 - y);
            std::uint8_t *to = part.data() + filled;
            switch (type) {
            case SampleType::uint8:
                store_row<SampleType::uint8>(from, width, picture.channels(), channel, to);
                break;
            case SampleType::uint16:
                store_row<SampleType::uint16>(from, width, picture.channels(), channel, to);
                break;
            case SampleType::float32:
                store_row<SampleType::float32>(from, width, picture.channels(), channel, to);
                break;
            }
            filled += row_bytes;
            if (filled + row_bytes > part.size() && !flush())
                return false;
        }
    }
    if (!flush())
        return false;
    // The data ends padded with zeros to a whole block.
    const QByteArray padding(qsizetype((2880 - written % 2880) % 2880), '\0');
    return device.write(padding) == padding.size();
}

QByteArray fits_file_bytes(const Picture &picture, const std::optional<ScaleNote> &note, FitsData data)
{
    if (data == FitsData::plain) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        const QByteArray header = fits_header_bytes(picture, note);
        return !header.isEmpty() && buffer.write(header) == header.size() && write_fits_data(buffer, picture)
            ? buffer.data()
            : QByteArray();
    }
    fits_clear_errmsg();
    // Room for the whole file from the start: cfitsio grows a buffer by a
    // fixed step, copying it each time, which takes minutes for a large one.
    constexpr std::size_t block = 2880;
    const std::size_t data_bytes = std::size_t(picture.height()) * std::size_t(picture.row_samples())
        * std::size_t(sample_bytes(picture.sample_type()));
    const std::size_t header_blocks = std::size_t(picture.origin().fits_cards.size()) / 36 + 4;
    std::size_t size = (data_bytes / block + 1 + header_blocks) * block;
    // Zeroed: cfitsio writes a compressed image's rows into a table whose
    // entries it reads first, and takes an entry of zeros for no tile yet.
    void *memory = std::calloc(size, 1);
    if (!memory)
        return QByteArray();
    int status = 0;
    QByteArray bytes;
    {
        FitsHandle fits;
        fits_create_memfile(fits.address(), &memory, &size, std::max(size / 4, block), std::realloc, &status);
        const int datatype = picture.sample_type() == SampleType::uint8 ? TBYTE
            : picture.sample_type() == SampleType::uint16               ? TUSHORT
                                                                        : TFLOAT;
        compress_losslessly(fits.get(), picture, status);
        write_header(fits.get(), picture, note, status);

        const bool down = rows_written_down(picture);
        const int width = picture.width();
        const int bytes_per_sample = sample_bytes(picture.sample_type());
        std::vector<std::uint8_t> row(std::size_t(width) * std::size_t(bytes_per_sample));
        for (int plane = 0; plane < picture.channels() && status == 0; ++plane) {
            const int channel = picture.channels() == 3 ? 2 - plane : 0;
            for (int y = 0; y < picture.height() && status == 0; ++y) {
                const std::uint8_t *from = picture.row(down ? y : picture.height() - 1 - y);
                for (int x = 0; x < width; ++x)
                    std::memcpy(&row[std::size_t(x) * std::size_t(bytes_per_sample)],
                                from + (std::size_t(x) * std::size_t(picture.channels()) + std::size_t(channel))
                                    * std::size_t(bytes_per_sample),
                                std::size_t(bytes_per_sample));
                LONGLONG first[3] = {1, LONGLONG(y) + 1, LONGLONG(plane) + 1};
                fits_write_pixll(fits.get(), datatype, first, width, row.data(), &status);
            }
        }
        // The file ends with the data, padded to whole blocks; the buffer
        // may be larger. The close writes the last blocks into memory. A
        // compressed image's size is known once its heap is flushed.
        LONGLONG header_start = 0, data_start = 0, data_end = 0;
        fits_flush_file(fits.get(), &status);
        fits_get_hduaddrll(fits.get(), &header_start, &data_start, &data_end, &status);
        int close_status = status;
        fits_close_file(fits.get(), &close_status);
        *fits.address() = nullptr;
        if (close_status == 0 && std::size_t(data_end) <= size)
            bytes = QByteArray(static_cast<const char *>(memory), qsizetype(data_end));
    }
    fits_clear_errmsg();
    std::free(memory);
    return bytes;
}

void write_fits_in_bands(const QString &path, int width, int height, int channels, const PictureOrigin &planned,
                         const std::function<PictureOrigin(const FitsRowsWriter &write_rows)> &make_rows)
{
    // The header of a picture this size, made without its samples.
    const auto header_of = [&](const PictureOrigin &origin) {
        Picture shape(1, 1, channels, SampleType::float32);
        shape.set_origin(origin);
        QByteArray header = header_bytes(shape, width, height, std::nullopt);
        if (header.isEmpty())
            throw out_of_memory_error();
        return header;
    };
    const QByteArray planned_header = header_of(planned);
    const bool down = planned.kind == FileKind::raw || fits_rows_run_down(planned);
    const qint64 row_bytes = qint64(width) * 4;
    const qint64 data_bytes = row_bytes * height * channels;
    std::mutex device_mutex;
    PendingReplacement replacement = write_replacement(path, [&](QIODevice &device) {
        const auto write_at = [&](qint64 offset, const char *bytes, qint64 count) {
            const std::lock_guard lock(device_mutex);
            if (!device.seek(offset) || device.write(bytes, count) != count)
                throw cannot_create_file(path, device.errorString());
        };
        const FitsRowsWriter write_rows = [&](int top, int count, const float *rows) {
            // The band's rows of each plane in the file's order, which
            // for rows that run up is the band's turned.
            std::vector<std::uint8_t> stored(std::size_t(count) * std::size_t(row_bytes));
            const int first_stored = down ? top : height - top - count;
            for (int plane = 0; plane < channels; ++plane) {
                const int channel = channels == 3 ? 2 - plane : 0;
                for (int r = 0; r < count; ++r) {
                    const float *from = rows + std::size_t(down ? r : count - 1 - r) * std::size_t(width) * std::size_t(channels);
                    store_row<SampleType::float32>(reinterpret_cast<const std::uint8_t *>(from), width, channels, channel,
                                                   stored.data() + std::size_t(r) * std::size_t(row_bytes));
                }
                write_at(planned_header.size() + (qint64(plane) * height + first_stored) * row_bytes,
                         reinterpret_cast<const char *>(stored.data()), qint64(stored.size()));
            }
        };
        const QByteArray header = header_of(make_rows(write_rows));
        // The data unit's place was set by the planned header.
        if (header.size() != planned_header.size())
            throw cannot_create_file(path, QStringLiteral("The header changed its size while the file was written"));
        const QByteArray padding(qsizetype((2880 - data_bytes % 2880) % 2880), '\0');
        write_at(header.size() + data_bytes, padding.constData(), padding.size());
        write_at(0, header.constData(), header.size());
        return true;
    });
    if (const std::optional<QString> failure = replacement.finish())
        throw cannot_create_file(path, *failure);
}
