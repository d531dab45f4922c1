#include "formats/fits_file.h"

#include "formats/fits_cfitsio.h"
#include "formats/scale_note.h"
#include "imaging/frame_facts.h"

#include <fitsio.h>

#include <QBuffer>
#include <QIODevice>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// The picture's image header in `fits`, just created: its size, its own
// cards, then, for a scaled dark frame, the scale as cards of our own and
// HISTORY lines.
void write_header(fitsfile *fits, const Picture &picture, const std::optional<ScaleNote> &note, int &status)
{
    LONGLONG sizes[3] = {picture.width(), picture.height(), picture.channels()};
    fits_create_imgll(fits, fits_bitpix(picture.sample_type()), picture.channels() == 3 ? 3 : 2, sizes, &status);
    // A card cfitsio read but will not write (a blank inside its name)
    // is left out, rather than failing the export.
    for (const QString &card : picture.origin().fits_cards) {
        int card_status = 0;
        fits_write_record(fits, card.toLatin1().constData(), &card_status);
    }
    fits_clear_errmsg();
    if (!note)
        return;
    fits_update_key_fixdbl(fits, fits_scale_percent_key, note->percent, 4, "scale of the dark frame in percent",
                           &status);
    fits_update_key_lng(fits, fits_scale_key, note->k, "scale of the dark frame, k of 255", &status);
    write_long_string(fits, fits_dark_file_key, note->dark_file_name, "the dark frame scaled", status);
    write_history(fits, scale_note_text(*note), status);
    QString bias;
    if (!note->bias_file_name.isEmpty()) {
        write_long_string(fits, fits_bias_file_key, note->bias_file_name,
                          "bias frame kept out of the scaling, in the frame", status);
        bias = QStringLiteral("bias frame %1").arg(note->bias_file_name);
    } else if (note->pedestal != 0.0) {
        fits_update_key_dbl(fits, fits_pedestal_key, note->pedestal, -15,
                            "bias in ADU kept out of the scaling, in the frame", &status);
        bias = QStringLiteral("pedestal of %1 ADU").arg(note->pedestal);
    }
    // A scaled dark frame holds the dark current of a shorter exposure.
    const QStringList &cards = picture.origin().fits_cards;
    const char *exposure_key = fits_card_value(cards, QStringLiteral("EXPTIME")) ? "EXPTIME" : "EXPOSURE";
    if (const std::optional<double> exposure = frame_facts(picture.origin()).exposure_seconds) {
        fits_update_key_dbl(fits, exposure_key, *exposure * note->k / 255.0, -15,
                            "exposure whose dark current the frame holds", &status);
        fits_update_key_dbl(fits, fits_dark_exposure_key, *exposure, -15, "exposure of the dark frame scaled", &status);
    }
    if (!bias.isEmpty())
        write_history(fits, QStringLiteral("Quarnel: %1 kept out of the scaling").arg(bias), status);
}

} // namespace

QByteArray fits_header_bytes(const Picture &picture, const std::optional<ScaleNote> &note)
{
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
        write_header(fits.get(), picture, note, status);
        int count = 0;
        fits_get_hdrspace(fits.get(), &count, nullptr, &status);
        for (int i = 1; i <= count && status == 0; ++i) {
            char card[FLEN_CARD] = {};
            fits_read_record(fits.get(), i, card, &status);
            header += QByteArray(card).leftJustified(80, ' ', true);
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

namespace {

// A sample as FITS stores it: big-endian, 16-bit samples less BZERO 32768.
void store_sample(const std::uint8_t *from, SampleType type, std::uint8_t *to)
{
    switch (type) {
    case SampleType::uint8:
        to[0] = from[0];
        return;
    case SampleType::uint16: {
        std::uint16_t value;
        std::memcpy(&value, from, 2);
        value ^= 0x8000;
        to[0] = std::uint8_t(value >> 8);
        to[1] = std::uint8_t(value);
        return;
    }
    case SampleType::float32: {
        std::uint32_t bits;
        std::memcpy(&bits, from, 4);
        to[0] = std::uint8_t(bits >> 24);
        to[1] = std::uint8_t(bits >> 16);
        to[2] = std::uint8_t(bits >> 8);
        to[3] = std::uint8_t(bits);
        return;
    }
    }
}

// One image row of a plane as FITS stores it.
template <SampleType type>
void store_row(const std::uint8_t *from, int width, int channels, int channel, std::uint8_t *to)
{
    constexpr int bytes = sample_bytes(type);
    for (int x = 0; x < width; ++x)
        store_sample(from + (std::size_t(x) * std::size_t(channels) + std::size_t(channel)) * bytes, type,
                     to + std::size_t(x) * bytes);
}

} // namespace

bool write_fits_data(QIODevice &device, const Picture &picture)
{
    // The dark frame's ROWORDER card is among its cards: its rows are
    // written in its order. The data is written in parts of about 4 MiB as
    // the rows are made, never whole in memory.
    const bool down = fits_rows_run_down(picture.origin());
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

        const bool down = fits_rows_run_down(picture.origin());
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
