#include "formats/bmp_file.h"

#include "imaging/bitmap.h"
#include "platform/errors.h"
#include "platform/system_file.h"

#include <QIODevice>
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// A colour channel of a BI_BITFIELDS pixel, scaled to 8 bits exactly.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint64_t max = 0; // largest value of the field, 0 for an empty mask

    explicit Channel(std::uint32_t m = 0)
        : mask(m)
    {
        if (mask == 0)
            return;
        shift = std::countr_zero(mask);
        max = (std::uint64_t{1} << std::popcount(mask)) - 1;
        if ((mask >> shift) != max) // a mask with a gap in it has no meaning
            throw bitmap_not_valid();
    }
    uchar operator()(std::uint32_t pixel) const
    {
        if (max == 0)
            return 0;
        const std::uint64_t value = (pixel & mask) >> shift;
        return static_cast<uchar>((value * 255 + max / 2) / max);
    }
};

using Compression = BmpHeader::Compression;

// Little-endian fields of a range of bytes, each checked to lie inside it.
class Bytes {
public:
    explicit Bytes(QByteArrayView bytes)
        : data_(reinterpret_cast<const uchar *>(bytes.data())), size_(bytes.size())
    {
    }
    qint64 size() const { return size_; }
    void need(qint64 offset, qint64 count) const
    {
        if (offset < 0 || count < 0 || offset > size_ || count > size_ - offset)
            throw bitmap_not_valid();
    }
    const uchar *at(qint64 offset, qint64 count) const
    {
        need(offset, count);
        return data_ + offset;
    }
    std::uint16_t u16(qint64 offset) const
    {
        const uchar *p = at(offset, 2);
        return std::uint16_t(p[0] | p[1] << 8);
    }
    std::uint32_t u32(qint64 offset) const
    {
        return std::uint32_t(u16(offset)) | std::uint32_t(u16(offset + 2)) << 16;
    }

private:
    const uchar *data_;
    qint64 size_;
};

using Palette = std::array<uchar, 256 * 3>;

// The palette as blue, green, red triples for every index a pixel can hold;
// an index past the file's palette shows the palette's first colour.
Palette read_palette(const BmpHeader &h, const Bytes &head)
{
    const qint64 possible = qint64{1} << h.bits;
    if (h.colours_used > possible)
        throw bitmap_not_valid();
    const qint64 declared = h.colours_used ? h.colours_used : possible;
    const qint64 stored = (h.pixel_offset - h.header_end) / h.palette_entry_size;
    const qint64 count = std::min(declared, stored);
    if (count == 0)
        throw bitmap_not_valid();
    Palette table{};
    for (qint64 i = 0; i < 256; ++i) {
        const uchar *entry = head.at(h.header_end + (i < count ? i : 0) * h.palette_entry_size, 3);
        std::memcpy(&table[std::size_t(i) * 3], entry, 3);
    }
    return table;
}

void read_rows(const BmpHeader &h, const Palette &palette, const Bytes &pixels, QImage &image)
{
    const qint64 stride = h.stride();
    const Channel red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]);
    const int width = int(h.width);

    for (qint64 row = 0; row < h.height; ++row) {
        const uchar *in = pixels.at(row * stride, (h.width * h.bits + 7) / 8);
        uchar *out = image.scanLine(int(h.top_down ? row : h.height - 1 - row));
        switch (h.bits) {
        case 24:
            std::memcpy(out, in, std::size_t(width) * 3);
            break;
        case 1: case 4: case 8: {
            const int per_byte = 8 / h.bits;
            const int index_mask = (1 << h.bits) - 1;
            for (int x = 0; x < width; ++x) {
                const int shift = (per_byte - 1 - x % per_byte) * h.bits;
                const int index = (in[x / per_byte] >> shift) & index_mask;
                std::memcpy(out + x * 3, &palette[std::size_t(index) * 3], 3);
            }
            break;
        }
        default: // 16 and 32 bits through their masks
            for (int x = 0; x < width; ++x) {
                const uchar *p = in + x * (h.bits / 8);
                const std::uint32_t pixel = h.bits == 16
                    ? std::uint32_t(p[0] | p[1] << 8)
                    : std::uint32_t(p[0] | p[1] << 8 | p[2] << 16) | std::uint32_t(p[3]) << 24;
                out[x * 3] = blue(pixel);
                out[x * 3 + 1] = green(pixel);
                out[x * 3 + 2] = red(pixel);
            }
        }
    }
}

// Every pixel the palette's first colour: one pixel, doubled along the
// first row, then the row copied to the others.
void fill_with_first_colour(QImage &image, const Palette &palette)
{
    uchar *first = image.scanLine(0);
    const qint64 row_bytes = qint64(image.width()) * 3;
    std::memcpy(first, palette.data(), 3);
    for (qint64 done = 3; done < row_bytes; done *= 2)
        std::memcpy(first + done, first, std::size_t(std::min(done, row_bytes - done)));
    for (int y = 1; y < image.height(); ++y)
        std::memcpy(image.scanLine(y), first, std::size_t(row_bytes));
}

// Run-length data: pixels the stream skips or never reaches keep palette
// index 0; a code that would write outside the picture is a fault. A few
// bytes may describe a large picture, so the work is the picture's
// filling with whole-row copies plus the pixels the stream writes.
void read_rle(const BmpHeader &h, const Palette &palette, const Bytes &pixels, QImage &image)
{
    fill_with_first_colour(image, palette);
    const bool four_bits = h.compression == Compression::rle4;
    qint64 x = 0, y = 0; // y counts rows from the bottom
    qint64 p = 0;
    const auto place = [&](qint64 count) -> uchar * {
        if (y >= h.height || count > h.width - x)
            throw bitmap_not_valid();
        uchar *at = image.scanLine(int(h.height - 1 - y)) + x * 3;
        x += count;
        return at;
    };
    const auto put = [&](uchar *at, int index) { std::memcpy(at, &palette[std::size_t(index) * 3], 3); };
    while (p + 2 <= pixels.size()) {
        const uchar *codes = pixels.at(p, 2);
        const int count = codes[0];
        const int code = codes[1];
        p += 2;
        if (count > 0) { // a run of one value, or of two alternating nibbles
            uchar *at = place(count);
            for (int i = 0; i < count; ++i)
                put(at + i * 3, !four_bits ? code : i % 2 ? code & 15 : code >> 4);
        } else if (code == 0) { // end of line
            x = 0;
            ++y;
        } else if (code == 1) { // end of picture
            break;
        } else if (code == 2) { // move right and up
            const uchar *move = pixels.at(p, 2);
            x += move[0];
            y += move[1];
            p += 2;
        } else { // `code` literal pixels, padded to a 16-bit boundary
            const qint64 bytes = four_bits ? (code + 1) / 2 : code;
            const uchar *in = pixels.at(p, bytes);
            uchar *at = place(code);
            for (int i = 0; i < code; ++i)
                put(at + i * 3, !four_bits ? in[i] : i % 2 ? in[i / 2] & 15 : in[i / 2] >> 4);
            p += (bytes + 1) & ~qint64{1};
        }
    }
}

void put_u16(uchar *at, std::uint32_t value)
{
    at[0] = uchar(value);
    at[1] = uchar(value >> 8);
}

void put_u32(uchar *at, std::uint32_t value)
{
    put_u16(at, value & 0xFFFF);
    put_u16(at + 2, value >> 16);
}

} // namespace

BmpHeader read_bmp_header(QByteArrayView head_bytes, qint64 file_size)
{
    const Bytes head(head_bytes);
    BmpHeader h;
    if (head.u16(0) != 0x4D42) // "BM"
        throw bitmap_not_valid();
    h.pixel_offset = head.u32(10);
    const std::uint32_t info_size = head.u32(14);
    head.need(14, info_size);
    std::uint32_t compression = 0;
    std::uint32_t planes = 0;
    switch (info_size) {
    case 12: // OS/2 1.x: 16-bit sizes, three-byte palette entries
        h.width = head.u16(18);
        h.height = head.u16(20);
        planes = head.u16(22);
        h.bits = head.u16(24);
        h.palette_entry_size = 3;
        break;
    case 40: case 52: case 56: case 64: case 108: case 124:
        h.width = std::int32_t(head.u32(18));
        h.height = std::int32_t(head.u32(22));
        planes = head.u16(26);
        h.bits = head.u16(28);
        compression = head.u32(30);
        h.colours_used = head.u32(46);
        break;
    default:
        throw bitmap_not_valid();
    }
    if (planes != 1 || h.width <= 0 || h.height == 0)
        throw bitmap_not_valid();
    h.top_down = h.height < 0;
    h.height = std::abs(h.height);
    h.header_end = 14 + info_size;

    // OS/2 2.x uses 3 and 4 for Huffman and RLE24, which are not read.
    const bool os2 = info_size == 64;
    if (compression == 0 && (h.bits == 1 || h.bits == 4 || h.bits == 8 || h.bits == 16
                             || h.bits == 24 || h.bits == 32))
        h.compression = Compression::none;
    else if (compression == 1 && h.bits == 8)
        h.compression = Compression::rle8;
    else if (compression == 2 && h.bits == 4)
        h.compression = Compression::rle4;
    else if (compression == 3 && !os2 && (h.bits == 16 || h.bits == 32))
        h.compression = Compression::bitfields;
    else
        throw bitmap_not_valid();
    // Compressed rows always run bottom-up.
    if (h.top_down && h.compression != Compression::none && h.compression != Compression::bitfields)
        throw bitmap_not_valid();

    if (h.compression == Compression::bitfields) {
        // A 40-byte header is followed by the masks; longer ones hold them.
        const qint64 masks_at = 14 + 40;
        if (info_size == 40)
            h.header_end += 12;
        h.masks = {head.u32(masks_at), head.u32(masks_at + 4), head.u32(masks_at + 8)};
        for (std::uint32_t mask : h.masks)
            (void)Channel(mask); // a mask with a gap is refused here, before any allocation
    } else if (h.bits == 16) {
        h.masks = {0x7C00, 0x03E0, 0x001F};
    } else if (h.bits == 32) {
        h.masks = {0xFF0000, 0xFF00, 0xFF};
    }

    // The side is checked first, so that the product cannot overflow.
    const qint64 bitmap_row = (h.width * 3 + 3) & ~qint64{3};
    if (h.width > max_picture_side || h.height > max_picture_side || bitmap_row * h.height > max_bitmap_bytes)
        throw picture_too_large(h.width, h.height, max_picture_side, max_bitmap_bytes);
    if (h.pixel_offset < h.header_end || h.pixel_offset > file_size)
        throw bitmap_not_valid();
    const qint64 available = file_size - h.pixel_offset;
    if (h.compression == Compression::none || h.compression == Compression::bitfields) {
        // Uncompressed rows must all be in the file before anything is
        // allocated; the last row's padding may be missing, its pixels may not.
        if (h.stride() * (h.height - 1) + (h.width * h.bits + 7) / 8 > available)
            throw bitmap_not_valid();
        h.pixel_bytes = std::min(available, h.stride() * h.height);
    } else {
        // A stream whose every code moves on by a pixel or a row takes at
        // most four bytes a pixel (a move right by one), two a row (an end of
        // line) and two for the end; anything longer changes nothing.
        h.pixel_bytes = std::min(available, 4 * h.width * h.height + 2 * h.height + 2);
    }
    return h;
}

QStringList bmp_header_lines(const BmpHeader &header)
{
    const auto hex = [](std::uint32_t mask) { return QStringLiteral("%1").arg(mask, 8, 16, QLatin1Char('0')); };
    QString compression;
    switch (header.compression) {
    case BmpHeader::Compression::none:
        compression = QStringLiteral("none");
        break;
    case BmpHeader::Compression::rle8:
        compression = QStringLiteral("RLE8");
        break;
    case BmpHeader::Compression::rle4:
        compression = QStringLiteral("RLE4");
        break;
    case BmpHeader::Compression::bitfields:
        compression = QStringLiteral("bit fields (red %1, green %2, blue %3)")
                          .arg(hex(header.masks[0]), hex(header.masks[1]), hex(header.masks[2]));
        break;
    }
    QStringList lines{QStringLiteral("Size: %1 x %2 pixels").arg(header.width).arg(header.height),
                      QStringLiteral("Bits per pixel: %1").arg(header.bits),
                      QStringLiteral("Compression: ") + compression,
                      QStringLiteral("Rows: ") + (header.top_down ? QStringLiteral("top-down") : QStringLiteral("bottom-up"))};
    if (header.bits <= 8)
        lines << QStringLiteral("Colours in the palette: %1")
                     .arg(header.colours_used ? qint64(header.colours_used) : qint64{1} << header.bits);
    return lines;
}

QImage read_bmp_pixels(const BmpHeader &header, QByteArrayView head, QByteArrayView pixel_bytes)
{
    const Bytes pixels(pixel_bytes.first(std::min(pixel_bytes.size(), header.pixel_bytes)));
    const Palette palette = header.bits <= 8 ? read_palette(header, Bytes(head)) : Palette{};
    if (header.compression == Compression::none || header.compression == Compression::bitfields)
        pixels.need(0, header.stride() * (header.height - 1) + (header.width * header.bits + 7) / 8);
    QImage image(int(header.width), int(header.height), bitmap_format);
    if (image.isNull())
        throw out_of_memory_error();
    if (header.compression == Compression::rle8 || header.compression == Compression::rle4)
        read_rle(header, palette, pixels, image);
    else
        read_rows(header, palette, pixels, image);
    return image;
}

QImage read_bmp(QByteArrayView file)
{
    if (file.isEmpty())
        return QImage();
    const QByteArrayView head = file.first(std::min(file.size(), qsizetype{bmp_head_bytes}));
    const BmpHeader header = read_bmp_header(head, file.size());
    return read_bmp_pixels(header, head, file.sliced(header.pixel_offset, header.pixel_bytes));
}

bool write_bmp(QIODevice &device, const QImage &bitmap)
{
    Q_ASSERT(bitmap.isNull() || bitmap.format() == bitmap_format);
    const std::uint32_t width = std::uint32_t(std::max(bitmap.width(), 0));
    const std::uint32_t height = std::uint32_t(std::max(bitmap.height(), 0));
    const std::uint32_t row_bytes = width * 3;
    const std::uint32_t stride = (row_bytes + 3) & ~3u;
    const std::uint32_t image_size = stride * height;

    std::array<uchar, 54> header{};
    header[0] = 'B';
    header[1] = 'M';
    put_u32(&header[2], 54 + image_size); // file size
    put_u32(&header[10], 54);             // pixel offset
    put_u32(&header[14], 40);             // info header size
    put_u32(&header[18], width);
    put_u32(&header[22], height);
    put_u16(&header[26], 1);              // planes
    put_u16(&header[28], 24);             // bits per pixel
    put_u32(&header[34], image_size);     // no compression; densities and palette 0
    if (device.write(reinterpret_cast<const char *>(header.data()), 54) != 54)
        return false;

    std::vector<char> row(stride, 0);
    for (std::uint32_t y = height; y-- > 0;) {
        std::memcpy(row.data(), bitmap.constScanLine(int(y)), row_bytes);
        if (device.write(row.data(), stride) != qint64(stride))
            return false;
    }
    return true;
}

namespace {

iovec buffer(void *data, qint64 size)
{
    return iovec{data, std::size_t(size)};
}

// The bitmap with its file's header fields, for the header view.
Picture bmp_picture(QImage image, const BmpHeader &header)
{
    Picture picture(std::move(image));
    PictureOrigin origin;
    origin.header_lines = bmp_header_lines(header);
    picture.set_origin(std::move(origin));
    return picture;
}

} // namespace

// Reads the header, then only the bytes the picture needs. The file is read,
// not mapped: a mapped file that is cut short while it loads (on a network
// share, or rewritten by capture software) kills the program, a read one
// just comes up short.
Picture read_bmp_file(const RegularFile &file, qint64 room)
{
    if (file.size() == 0)
        return QImage();
    QByteArray head(std::min(file.size(), bmp_head_bytes), Qt::Uninitialized);
    if (!file.read(0, {buffer(head.data(), head.size())}))
        throw bitmap_not_valid();
    const BmpHeader header = read_bmp_header(head, file.size());
    check_picture_bytes(header.width, header.height, 3, 1, sample_kind_text(SampleType::uint8, 3), room);

    if (!header.rows_are_bitmap_rows()) {
        QByteArray pixels(header.pixel_bytes, Qt::Uninitialized);
        if (!file.read(header.pixel_offset, {buffer(pixels.data(), pixels.size())}))
            throw bitmap_not_valid();
        return bmp_picture(read_bmp_pixels(header, head, pixels), header);
    }

    // 24-bit rows go straight into the bitmap's rows, a batch of rows a
    // call; the padding at each row's end goes to a scrap buffer. The last
    // row's padding may be missing from the file.
    QImage image(int(header.width), int(header.height), bitmap_format);
    if (image.isNull())
        throw out_of_memory_error();
    const qint64 row_bytes = header.width * 3;
    const qint64 padding = header.stride() - row_bytes;
    char scrap[3];
    constexpr qint64 batch = IOV_MAX / 2;
    std::vector<iovec> rows;
    for (qint64 first = 0; first < header.height; first += batch) {
        rows.clear();
        for (qint64 row = first; row < std::min(first + batch, header.height); ++row) {
            rows.push_back(buffer(image.scanLine(int(header.top_down ? row : header.height - 1 - row)), row_bytes));
            if (padding > 0 && row + 1 < header.height)
                rows.push_back(buffer(scrap, padding));
        }
        if (!file.read(header.pixel_offset + first * header.stride(), rows))
            throw bitmap_not_valid();
    }
    return bmp_picture(std::move(image), header);
}
