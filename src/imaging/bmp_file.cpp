#include "imaging/bmp_file.h"

#include "platform/errors.h"
#include "imaging/bitmap.h"

#include <QIODevice>
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace {

enum class Compression { none, rle8, rle4, bitfields };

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

struct Header {
    qint64 width = 0;
    qint64 height = 0;
    bool top_down = false;
    int bits = 0;
    Compression compression = Compression::none;
    std::array<std::uint32_t, 3> masks{}; // red, green, blue
    qint64 header_end = 0;                // the palette starts here
    int palette_entry_size = 4;
    std::uint32_t colours_used = 0;
    qint64 pixel_offset = 0;
};

class Reader {
public:
    explicit Reader(QByteArrayView file)
        : data_(reinterpret_cast<const uchar *>(file.data())), size_(file.size())
    {
    }

    QImage read()
    {
        const Header header = read_header();
        QImage image(int(header.width), int(header.height), bitmap_format);
        if (image.isNull())
            throw out_of_memory_error();
        if (header.compression == Compression::rle8 || header.compression == Compression::rle4)
            read_rle(header, image);
        else
            read_rows(header, image);
        return image;
    }

private:
    void need(qint64 offset, qint64 count) const
    {
        if (offset < 0 || count < 0 || offset > size_ || count > size_ - offset)
            throw bitmap_not_valid();
    }
    std::uint16_t u16(qint64 offset) const
    {
        need(offset, 2);
        return std::uint16_t(data_[offset] | data_[offset + 1] << 8);
    }
    std::uint32_t u32(qint64 offset) const
    {
        need(offset, 4);
        return std::uint32_t(u16(offset)) | std::uint32_t(u16(offset + 2)) << 16;
    }

    Header read_header() const
    {
        Header h;
        if (u16(0) != 0x4D42) // "BM"
            throw bitmap_not_valid();
        h.pixel_offset = u32(10);
        const std::uint32_t info_size = u32(14);
        need(14, info_size);
        std::uint32_t compression = 0;
        std::uint32_t planes = 0;
        switch (info_size) {
        case 12: // OS/2 1.x: 16-bit sizes, three-byte palette entries
            h.width = u16(18);
            h.height = u16(20);
            planes = u16(22);
            h.bits = u16(24);
            h.palette_entry_size = 3;
            break;
        case 40: case 52: case 56: case 64: case 108: case 124:
            h.width = std::int32_t(u32(18));
            h.height = std::int32_t(u32(22));
            planes = u16(26);
            h.bits = u16(28);
            compression = u32(30);
            h.colours_used = u32(46);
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
            h.masks = {u32(masks_at), u32(masks_at + 4), u32(masks_at + 8)};
        } else if (h.bits == 16) {
            h.masks = {0x7C00, 0x03E0, 0x001F};
        } else if (h.bits == 32) {
            h.masks = {0xFF0000, 0xFF00, 0xFF};
        }

        const qint64 bitmap_row = (h.width * 3 + 3) & ~qint64{3};
        if (h.width > max_bitmap_bytes || bitmap_row * h.height > max_bitmap_bytes)
            throw bitmap_not_valid();
        if (h.pixel_offset < h.header_end || h.pixel_offset > size_)
            throw bitmap_not_valid();
        // Uncompressed rows must all be in the file before anything is
        // allocated; the last row's padding may be missing, its pixels may not.
        if (h.compression == Compression::none || h.compression == Compression::bitfields)
            need(h.pixel_offset, stride(h) * (h.height - 1) + (h.width * h.bits + 7) / 8);
        return h;
    }

    // The palette as blue, green, red triples for every index a pixel can
    // hold; an index past the file's palette shows the palette's first colour.
    std::array<uchar, 256 * 3> read_palette(const Header &h) const
    {
        const qint64 possible = qint64{1} << h.bits;
        if (h.colours_used > possible)
            throw bitmap_not_valid();
        const qint64 declared = h.colours_used ? h.colours_used : possible;
        const qint64 stored = (h.pixel_offset - h.header_end) / h.palette_entry_size;
        const qint64 count = std::min(declared, stored);
        if (count == 0)
            throw bitmap_not_valid();
        std::array<uchar, 256 * 3> table{};
        for (qint64 i = 0; i < 256; ++i) {
            const uchar *entry = data_ + h.header_end + (i < count ? i : 0) * h.palette_entry_size;
            std::memcpy(&table[std::size_t(i) * 3], entry, 3);
        }
        return table;
    }

    static qint64 stride(const Header &h) { return (h.width * h.bits + 31) / 32 * 4; }

    void read_rows(const Header &h, QImage &image) const
    {
        const qint64 stride = Reader::stride(h);
        std::array<uchar, 256 * 3> palette{};
        if (h.bits <= 8)
            palette = read_palette(h);
        const Channel red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]);
        const int width = int(h.width);

        for (qint64 row = 0; row < h.height; ++row) {
            const uchar *in = data_ + h.pixel_offset + row * stride;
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

    // Run-length data: pixels the stream skips or never reaches keep palette
    // index 0; a code that would write outside the picture is a fault. A few
    // bytes may describe a large picture, so the work is the picture's
    // filling with whole-row copies plus the pixels the stream writes.
    void read_rle(const Header &h, QImage &image) const
    {
        const auto palette = read_palette(h);
        fill_with_first_colour(image, palette);
        const bool four_bits = h.compression == Compression::rle4;
        qint64 x = 0, y = 0; // y counts rows from the bottom
        qint64 p = h.pixel_offset;
        const auto place = [&](qint64 count) -> uchar * {
            if (y >= h.height || count > h.width - x)
                throw bitmap_not_valid();
            uchar *at = image.scanLine(int(h.height - 1 - y)) + x * 3;
            x += count;
            return at;
        };
        const auto put = [&](uchar *at, int index) { std::memcpy(at, &palette[std::size_t(index) * 3], 3); };
        while (p + 2 <= size_) {
            const int count = data_[p];
            const int code = data_[p + 1];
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
                need(p, 2);
                x += data_[p];
                y += data_[p + 1];
                p += 2;
            } else { // `code` literal pixels, padded to a 16-bit boundary
                const qint64 bytes = four_bits ? (code + 1) / 2 : code;
                need(p, bytes);
                uchar *at = place(code);
                for (int i = 0; i < code; ++i)
                    put(at + i * 3, !four_bits ? data_[p + i] : i % 2 ? data_[p + i / 2] & 15 : data_[p + i / 2] >> 4);
                p += (bytes + 1) & ~qint64{1};
            }
        }
    }

    // Every pixel the palette's first colour: one pixel, doubled along the
    // first row, then the row copied to the others.
    static void fill_with_first_colour(QImage &image, const std::array<uchar, 256 * 3> &palette)
    {
        uchar *first = image.scanLine(0);
        const qint64 row_bytes = qint64(image.width()) * 3;
        std::memcpy(first, palette.data(), 3);
        for (qint64 done = 3; done < row_bytes; done *= 2)
            std::memcpy(first + done, first, std::size_t(std::min(done, row_bytes - done)));
        for (int y = 1; y < image.height(); ++y)
            std::memcpy(image.scanLine(y), first, std::size_t(row_bytes));
    }

    const uchar *data_;
    qint64 size_;
};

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

QImage read_bmp(QByteArrayView file)
{
    if (file.isEmpty())
        return QImage();
    return Reader(file).read();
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
