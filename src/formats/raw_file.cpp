#include "formats/raw_file.h"

#include "formats/fits_card.h"
#include "formats/picture_limits.h"
#include "platform/errors.h"
#include "platform/system_file.h"

#include <QScopeGuard>
#include <libraw.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sys/mman.h>

namespace {

// A raw file holds its picture at no more than 16 bits a sample, and previews.
constexpr qint64 max_raw_file_bytes = max_bitmap_bytes + (qint64{64} << 20);

// A file's bytes, in memory the system may back with large pages: a raw
// file is tens of MiB, and taking fresh memory for it 4 KiB at a time costs
// more than reading it.
class FileBytes {
public:
    explicit FileBytes(std::size_t size)
        : size_(size)
    {
        const bool large = size >= 4 * large_page;
        const std::size_t capacity = large ? (size + large_page - 1) / large_page * large_page : size;
        data_ = static_cast<char *>(large ? std::aligned_alloc(large_page, capacity) : std::malloc(capacity));
        if (!data_)
            throw out_of_memory_error();
        // A hint, which a system without large pages ignores.
        if (large)
            madvise(data_, capacity, MADV_HUGEPAGE);
    }
    ~FileBytes() { std::free(data_); }
    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;
    char *data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    static constexpr std::size_t large_page = std::size_t{2} << 20;
    char *data_ = nullptr;
    std::size_t size_ = 0;
};

// The file's bytes as LibRaw reads them, with two duties besides. LibRaw
// allocates the samples' buffer without clearing it and then seeks to the
// raw data: at that seek, once asked, the buffer is zeroed, so that what a
// short or failed stream leaves unwritten is the same on every run and no
// byte of the heap's past reaches a picture. And every read looks at the
// load's cancel flag: once it is set LibRaw is told to stop, which its
// decoders do at their next row.
class RawStream final : public LibRaw_buffer_datastream {
public:
    RawStream(char *data, std::size_t size, LibRaw &raw, const std::atomic<bool> *cancel)
        : LibRaw_buffer_datastream(data, size)
        , raw_(raw)
        , cancel_(cancel)
    {
    }
    void zero_samples_at_next_seek() { zero_pending_ = true; }

    int read(void *data, std::size_t size, std::size_t count) override
    {
        poll_cancel();
        return LibRaw_buffer_datastream::read(data, size, count);
    }
    int seek(INT64 offset, int whence) override
    {
        poll_cancel();
        if (zero_pending_) {
            zero_pending_ = false;
            // A mosaic of one sample a pixel: raw_width samples a row, as
            // LibRaw's decoders address it, in a buffer of at least raw_height rows.
            const libraw_image_sizes_t &sizes = raw_.imgdata.sizes;
            if (std::uint16_t *samples = raw_.imgdata.rawdata.raw_image)
                std::memset(samples, 0, std::size_t(sizes.raw_width) * sizes.raw_height * sizeof *samples);
        }
        return LibRaw_buffer_datastream::seek(offset, whence);
    }
    int get_char() override
    {
        poll_cancel();
        return LibRaw_buffer_datastream::get_char();
    }

private:
    void poll_cancel()
    {
        if (cancel_ && cancel_->load(std::memory_order_relaxed))
            raw_.setCancelFlag();
    }

    LibRaw &raw_;
    const std::atomic<bool> *cancel_;
    bool zero_pending_ = false;
};

// LibRaw reads some of its locals before a damaged file has set them (the
// table of colour planes in its TIFF parser, for one, which a pattern of
// colours the file does not name indexes): the stack it is about to use is
// zeroed first, so that such a read gives the same picture or refusal on
// every run.
[[gnu::noinline]] void zero_stack_for_libraw()
{
    unsigned char scratch[256 * 1024];
    explicit_bzero(scratch, sizeof scratch);
}

// A lossless JPEG stream's header, read as LibRaw reads it before it
// decodes: start of image, then markers up to the start of scan.
struct LosslessFrame {
    int algorithm = 0; // 0xc3 lossless; 0xc0 and 0xc1 are lossy
    int bits = 0;      // after the point transform
    int height = 0;
    int width = 0;
    int components = 0; // as LibRaw counts them, its sRAW samples included
    bool huffman_table = false;
};

// The frame at `offset`, or nothing where the bytes there hold no start of
// image, frame and scan, or a marker runs past the file's end. Stricter than
// LibRaw only in stopping at an end of image and at a marker cut short.
// Outside DNG files LibRaw skips a byte after a frame header of 9 bytes, as
// some cameras write one.
std::optional<LosslessFrame> lossless_frame_at(const unsigned char *file, std::size_t size, std::uint64_t offset,
                                               bool dng)
{
    std::uint64_t at = offset;
    const auto take = [&](std::uint64_t count) -> const unsigned char * {
        if (at > size || size - at < count)
            return nullptr;
        const unsigned char *bytes = file + at;
        at += count;
        return bytes;
    };
    const unsigned char *start = take(2);
    if (!start || start[1] != 0xd8)
        return std::nullopt;
    LosslessFrame frame;
    int sraw = 0;
    for (int markers = 0;; ++markers) {
        // LibRaw reads no more than 1024 markers.
        if (markers > 1024)
            return std::nullopt;
        const unsigned char *head = take(4);
        if (!head)
            return std::nullopt;
        const int tag = head[0] << 8 | head[1];
        const std::uint64_t length = std::uint16_t((head[2] << 8 | head[3]) - 2);
        if (tag <= 0xff00 || tag == 0xffd9)
            return std::nullopt;
        const unsigned char *data = take(length);
        if (!data)
            return std::nullopt;
        switch (tag) {
        case 0xffc3:
            if (length < 8)
                return std::nullopt;
            sraw = ((data[7] >> 4) * (data[7] & 15) - 1) & 3;
            [[fallthrough]];
        case 0xffc1:
        case 0xffc0:
            if (length < 6)
                return std::nullopt;
            frame.algorithm = tag & 0xff;
            frame.bits = data[0];
            frame.height = data[1] << 8 | data[2];
            frame.width = data[3] << 8 | data[4];
            frame.components = data[5] + sraw;
            if (length == 9 && !dng)
                ++at;
            break;
        case 0xffc4:
            // Tables one after another, each its class and number, 16
            // counts and the symbols; LibRaw decodes with table 0.
            for (std::uint64_t table = 0; table < length && !(data[table] & -20);) {
                if (data[table] == 0)
                    frame.huffman_table = true;
                if (length - table < 17)
                    return std::nullopt;
                std::uint64_t symbols = 0;
                for (int i = 1; i <= 16; ++i)
                    symbols += data[table + std::uint64_t(i)];
                table += 17 + symbols;
            }
            break;
        case 0xffda: {
            if (length < 1 || length < 4 + 2 * std::uint64_t(data[0]))
                return std::nullopt;
            frame.bits -= data[3 + data[0] * 2] & 15;
            return frame;
        }
        default:
            break;
        }
    }
}

// Why LibRaw's lossless DNG decoder must not run on this file, if it must
// not. It reads one frame a tile, the tiles' offsets one after another from
// the raw data's offset (or, untiled, one frame there for the whole
// picture), and fills each tile row by row with what its frame decodes. A
// frame that claims more samples than its tile keeps it decoding for nothing
// (a few bytes can claim 65535 x 65535); one it cannot start or that claims
// fewer leaves samples unwritten. So every frame must start, be lossless,
// and hold exactly its tile's samples, and a tile may be no larger than the
// picture rounded up to whole tiles of 16 (or 256) pixels: the decoder's
// whole work is then bounded by the picture's size.
std::optional<QString> lossless_dng_refusal(const unsigned char *file, std::size_t size, LibRaw &raw)
{
    const unpacker_data_t &unpacker = raw.get_internal_data_pointer()->unpacker_data;
    const std::uint64_t raw_width = raw.imgdata.sizes.raw_width, raw_height = raw.imgdata.sizes.raw_height;
    const bool tiled = unpacker.tile_length < unsigned(INT_MAX);
    const auto damaged = [](const QString &detail) { return QStringLiteral("Its raw data is damaged: %1").arg(detail); };
    if (tiled != (unpacker.tile_width < unsigned(INT_MAX)))
        return damaged(QStringLiteral("its tiles have no width or no length"));
    const std::uint64_t tile_width = tiled ? unpacker.tile_width : raw_width;
    const std::uint64_t tile_length = tiled ? unpacker.tile_length : raw_height;
    const auto fits_side = [](std::uint64_t tile, std::uint64_t side) {
        return tile > 0 && tile <= std::max<std::uint64_t>((side + 15) / 16 * 16, 256);
    };
    if (!fits_side(tile_width, raw_width) || !fits_side(tile_length, raw_height))
        return damaged(QStringLiteral("its tiles of %1 x %2 pixels do not fit its picture of %3 x %4 pixels")
                           .arg(tile_width)
                           .arg(tile_length)
                           .arg(raw_width)
                           .arg(raw_height));
    const std::uint64_t across = (raw_width + tile_width - 1) / tile_width;
    const std::uint64_t count = across * ((raw_height + tile_length - 1) / tile_length);
    const bool big_endian = unpacker.order == 0x4d4d;
    for (std::uint64_t index = 0; index < count; ++index) {
        std::uint64_t offset = std::uint64_t(unpacker.data_offset);
        const QString part = tiled ? QStringLiteral("tile %1").arg(index + 1) : QStringLiteral("the picture");
        if (tiled) {
            // A 32-bit offset in the file's byte order, as LibRaw reads it.
            const std::uint64_t entry = offset + 4 * index;
            if (entry > size || size - entry < 4)
                return damaged(QStringLiteral("the offset of %1 lies past the file's end").arg(part));
            const unsigned char *b = file + entry;
            offset = big_endian ? std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3]
                                : std::uint32_t(b[3]) << 24 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[1]) << 8 | b[0];
        }
        const std::optional<LosslessFrame> frame = lossless_frame_at(file, size, offset, true);
        if (!frame || !frame->huffman_table)
            return damaged(QStringLiteral("%1 holds no lossless JPEG stream").arg(part));
        if (frame->algorithm != 0xc3)
            return QStringLiteral("Lossy (JPEG) compressed raw data is not read: its samples are not the sensor's own");
        if (frame->bits < 1 || frame->bits > 16)
            return damaged(QStringLiteral("the lossless JPEG frame of %1 has %2 bits a sample").arg(part).arg(frame->bits));
        const std::uint64_t row = std::uint64_t(frame->width) * std::uint64_t(frame->components);
        // LibRaw reads rows of a frame of more than one component whose
        // row times its components is the picture's width as rows of that width.
        const bool misread = frame->components > 1 && row * std::uint64_t(frame->components) == raw_width;
        if (frame->components > 6 || row * std::uint64_t(frame->height) != tile_width * tile_length || misread)
            return damaged(QStringLiteral("the lossless JPEG frame of %1 claims %2 x %3 samples of %4 component(s) "
                                          "where %5 %6 x %7 pixels")
                               .arg(part)
                               .arg(frame->width)
                               .arg(frame->height)
                               .arg(frame->components)
                               .arg(tiled ? QStringLiteral("the tile has") : QStringLiteral("it has"))
                               .arg(tile_width)
                               .arg(tile_length));
    }
    return std::nullopt;
}

// What libtiff sees of a DNG file, for the reasons LibRaw does not give:
// the largest colour filter array directory (the main chain and its
// sub-directories), and whether its strips or tiles lie within the file.
struct DngFacts {
    bool dng = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool data_within_file = false;
};

struct MemoryStream {
    const char *data;
    std::uint64_t size;
    std::uint64_t position = 0;
};

tmsize_t memory_read(thandle_t handle, void *buffer, tmsize_t size)
{
    auto *stream = static_cast<MemoryStream *>(handle);
    const std::uint64_t left = stream->position < stream->size ? stream->size - stream->position : 0;
    const std::uint64_t count = std::min<std::uint64_t>(left, std::uint64_t(size));
    std::memcpy(buffer, stream->data + stream->position, count);
    stream->position += count;
    return tmsize_t(count);
}
tmsize_t memory_no_write(thandle_t, void *, tmsize_t) { return -1; }
toff_t memory_seek(thandle_t handle, toff_t offset, int whence)
{
    auto *stream = static_cast<MemoryStream *>(handle);
    const std::uint64_t base = whence == SEEK_CUR ? stream->position : whence == SEEK_END ? stream->size : 0;
    stream->position = base + offset;
    return stream->position;
}
int memory_close(thandle_t) { return 0; }
toff_t memory_size(thandle_t handle) { return static_cast<MemoryStream *>(handle)->size; }
int no_map(thandle_t, void **, toff_t *) { return 0; }
void no_unmap(thandle_t, void *, toff_t) {}
int quiet(TIFF *, void *, const char *, const char *, va_list) { return 1; }

DngFacts dng_facts(const char *data, std::size_t size)
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    DngFacts facts;
    MemoryStream stream{data, size};
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t{64} << 20);
    TIFF *tiff = TIFFClientOpenExt("DNG", "rm", &stream, memory_read, memory_no_write, memory_seek, memory_close,
                                   memory_size, no_map, no_unmap, options);
    TIFFOpenOptionsFree(options);
    if (!tiff)
        return facts;
    std::uint8_t *version = nullptr;
    facts.dng = TIFFGetField(tiff, TIFFTAG_DNGVERSION, &version) == 1;
    // The directories to look at: the chain's, then each one's sub-directories.
    std::vector<toff_t> directories;
    for (int chain = 0; chain < 16; ++chain) {
        directories.push_back(TIFFCurrentDirOffset(tiff));
        std::uint16_t count = 0;
        toff_t *offsets = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_SUBIFD, &count, &offsets) == 1)
            directories.insert(directories.end(), offsets, offsets + std::min<std::uint16_t>(count, 16));
        if (!TIFFReadDirectory(tiff))
            break;
    }
    for (const toff_t directory : directories) {
        std::uint16_t photometric = 0;
        std::uint32_t width = 0, height = 0;
        if (!TIFFSetSubDirectory(tiff, directory) || !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)
            || photometric != 32803 || !TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width)
            || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)
            || std::uint64_t(width) * height <= std::uint64_t(facts.width) * facts.height)
            continue;
        facts.width = width;
        facts.height = height;
        facts.data_within_file = true;
        const std::uint32_t parts = TIFFNumberOfStrips(tiff);
        for (std::uint32_t part = 0; part < parts && facts.data_within_file; ++part) {
            int error = 0;
            const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, part, &error);
            const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tiff, part, &error);
            facts.data_within_file = !error && bytes > 0 && offset <= size && bytes <= size - offset;
        }
    }
    TIFFClose(tiff);
    return facts;
}

// The first fault LibRaw reported while it decoded: it fills what it could
// not read with zeros and carries on, which would hide a damaged frame.
struct DataFault {
    bool found = false;
    int offset = 0;
};

void keep_data_fault(void *data, const char *, const int offset)
{
    auto *fault = static_cast<DataFault *>(data);
    if (!fault->found)
        *fault = DataFault{true, offset};
}

// Whether the file holds a TIFF directory entry of a colour filter pattern
// of 36 entries (a 6 x 6 pattern: EXIF CFAPattern or Kodak's), in either
// byte order. LibRaw 0.20 writes such a pattern past the array it fills
// unless the file declared a 6 x 6 pattern before it, and damaged files
// reach that; the pattern is X-Trans's, which is refused anyway, so such a
// file is refused before LibRaw reads it. Directories may lie anywhere in a
// raw file (sub-directories, maker notes), so every place is looked at:
// the entry's count, 36, is found first.
bool has_6x6_pattern_entry(const char *bytes, std::size_t size)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes);
    const auto tag_is = [&](std::size_t at, unsigned char first, unsigned char second) {
        return data[at] == first && data[at + 1] == second;
    };
    for (const unsigned char *hit = data; (hit = static_cast<const unsigned char *>(
                                               std::memchr(hit, 36, std::size_t(data + size - hit))));
         ++hit) {
        const std::size_t at = std::size_t(hit - data);
        // Little-endian: tag, type, then the count 36 0 0 0.
        if (at >= 4 && at + 3 < size && !data[at + 1] && !data[at + 2] && !data[at + 3]
            && (tag_is(at - 4, 0x8e, 0x82) || tag_is(at - 4, 0x09, 0xfd)))
            return true;
        // Big-endian: tag, type, then the count 0 0 0 36.
        if (at >= 7 && !data[at - 1] && !data[at - 2] && !data[at - 3]
            && (tag_is(at - 7, 0x82, 0x8e) || tag_is(at - 7, 0xfd, 0x09)))
            return true;
        if (at + 1 >= size)
            break;
    }
    return false;
}

const QString xtrans_refused = QStringLiteral(
    "X-Trans sensors (a 6 x 6 colour filter pattern) are not read: the scale analysis pairs samples of one colour "
    "within a 2 x 2 pattern");

// LibRaw's failure in plain words; `opening` while it reads the header.
QString libraw_reason(int code, bool opening)
{
    switch (code) {
    case LIBRAW_FILE_UNSUPPORTED:
        return QStringLiteral("It is not a camera raw file that LibRaw knows");
    case LIBRAW_DATA_ERROR:
    case LIBRAW_IO_ERROR:
        return opening ? QStringLiteral("Its header is damaged or cut short")
                       : QStringLiteral("Its raw data is damaged or cut short");
    default:
        return QString::fromLatin1(libraw_strerror(code));
    }
}

// The visible area's colour at (row, column), as LibRaw numbers colours.
int colour_at(unsigned filters, int row, int column)
{
    return int(filters >> ((((row << 1) & 14) | (column & 1)) << 1) & 3);
}

// The black level of each position of the 2 x 2 pattern: LibRaw's common
// level, its level per colour, and its pattern of levels where that repeats
// within 2 x 2 pixels. A longer pattern is taken at its lowest. Summed
// without wrapping: a file may claim any levels.
std::array<qint64, 4> black_levels(const libraw_colordata_t &colour, unsigned filters)
{
    const unsigned rows = colour.cblack[4], columns = colour.cblack[5];
    const bool has_pattern = rows > 0 && columns > 0 && rows * columns <= LIBRAW_CBLACK_SIZE - 6;
    const bool within_2x2 = has_pattern && rows <= 2 && columns <= 2;
    unsigned lowest = 0;
    if (has_pattern && !within_2x2)
        lowest = *std::min_element(colour.cblack + 6, colour.cblack + 6 + rows * columns);
    std::array<qint64, 4> levels{};
    for (int position = 0; position < 4; ++position) {
        const int row = position / 2, column = position % 2;
        const unsigned own = within_2x2 ? colour.cblack[6 + (row % rows) * columns + column % columns] : lowest;
        levels[std::size_t(position)] = qint64(colour.black) + colour.cblack[colour_at(filters, row, column)] + own;
    }
    return levels;
}

// What the camera recorded, as FITS cards.
QStringList camera_cards(const libraw_data_t &data, const QString &pattern, const std::array<qint64, 4> &black)
{
    QStringList cards;
    cards << fits_card("BAYERPAT", fits_string_value(pattern.toLatin1().constData()), QStringLiteral("colour filter array of the sensor"));
    const QByteArray instrument = QByteArray(data.idata.make).trimmed() + ' ' + QByteArray(data.idata.model).trimmed();
    if (!instrument.trimmed().isEmpty())
        cards << fits_card("INSTRUME", fits_string_value(instrument.trimmed().constData()), QStringLiteral("camera"));
    if (data.other.shutter > 0)
        cards << fits_card("EXPTIME", fits_real_value(data.other.shutter), QStringLiteral("[s] exposure time"));
    if (data.other.iso_speed > 0)
        cards << fits_card("ISOSPEED", QString::number(std::lround(data.other.iso_speed)), QStringLiteral("ISO speed"));
    if (data.other.timestamp > 0) {
        // LibRaw took the camera's clock as local time; it is given back as
        // the camera showed it.
        std::tm time{};
        if (localtime_r(&data.other.timestamp, &time)) {
            char text[32];
            std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &time);
            cards << fits_card("DATE-OBS", fits_string_value(text), QStringLiteral("camera's clock, time zone not recorded"));
        }
    }
    // LibRaw marks a temperature the file does not record as -1000.
    const auto recorded = [](float celsius) { return celsius > -273.15f && celsius < 1000; };
    const libraw_metadata_common_t &common = data.makernotes.common;
    if (recorded(common.SensorTemperature))
        cards << fits_card("CCD-TEMP", fits_real_value(common.SensorTemperature), QStringLiteral("[C] sensor temperature"));
    else if (recorded(common.CameraTemperature))
        cards << fits_card("CCD-TEMP", fits_real_value(common.CameraTemperature), QStringLiteral("[C] camera's temperature"));
    if (std::all_of(black.begin(), black.end(), [&](qint64 level) { return level == black[0]; })) {
        cards << fits_card("BLKLEVEL", QString::number(black[0]), QStringLiteral("[ADU] camera's black level"));
    } else {
        const char *keys[] = {"BLKLEV00", "BLKLEV01", "BLKLEV10", "BLKLEV11"};
        for (int position = 0; position < 4; ++position)
            cards << fits_card(keys[position], QString::number(black[std::size_t(position)]),
                          QStringLiteral("[ADU] black level, row %1 column %2 of BAYERPAT")
                              .arg(position / 2)
                              .arg(position % 2));
    }
    return cards;
}

} // namespace

const QStringList &raw_file_extensions()
{
    static const QStringList extensions = {QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("nef"),
                                           QStringLiteral("arw"), QStringLiteral("dng"), QStringLiteral("raf"),
                                           QStringLiteral("orf"), QStringLiteral("rw2"), QStringLiteral("pef")};
    return extensions;
}

Picture read_raw(const QString &path, const RegularFile &file, qint64 room, const std::atomic<bool> *cancel)
{
    const auto fail = [&](const QString &reason) { return cannot_read_raw_file(path, reason); };
    const auto cancelled = [&] { return cancel && cancel->load(); };
    if (file.size() == 0)
        throw fail(QStringLiteral("The file is empty"));
    if (file.size() > max_raw_file_bytes)
        throw fail(QStringLiteral("The file is larger than %1 MiB").arg(max_raw_file_bytes >> 20));
    const FileBytes bytes{std::size_t(file.size())};
    if (!file.read(0, {iovec{bytes.data(), bytes.size()}}))
        throw fail(file_cut_short_reason());
    const auto *file_bytes = reinterpret_cast<const unsigned char *>(bytes.data());

    if (has_6x6_pattern_entry(bytes.data(), bytes.size()))
        throw fail(xtrans_refused);

    // LibRaw's state is large: on the heap, not on a background thread's
    // stack; and zeroed before LibRaw sets it up, for it reads some of its
    // fields before a damaged file has set them, and the same file must
    // give the same picture or refusal every time.
    static_assert(alignof(LibRaw) <= alignof(std::max_align_t));
    void *state = std::calloc(1, sizeof(LibRaw));
    if (!state)
        throw out_of_memory_error();
    const auto destroy = [](LibRaw *raw) {
        raw->~LibRaw();
        std::free(raw);
    };
    const std::unique_ptr<LibRaw, decltype(destroy)> raw(
        new (state) LibRaw(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK), destroy);
    RawStream stream(bytes.data(), bytes.size(), *raw, cancel);
    // LibRaw lets go of the stream before the stream goes.
    const auto close_stream = qScopeGuard([&] { raw->recycle(); });
    DataFault fault;
    raw->set_dataerror_handler(keep_data_fault, &fault);
    // LibRaw allocates no more for the raw data than the largest picture needs.
    raw->imgdata.params.max_raw_memory_mb = unsigned(max_bitmap_bytes >> 20);

    zero_stack_for_libraw();
    int code = raw->open_datastream(&stream);
    if (cancelled())
        throw load_cancelled(path);
    if (code == LIBRAW_UNSUFFICIENT_MEMORY)
        throw out_of_memory_error();
    if (code == LIBRAW_FILE_UNSUPPORTED) {
        // A DNG file LibRaw does not take is said as such: LibRaw's words
        // would call it no raw file at all.
        const DngFacts dng = dng_facts(bytes.data(), bytes.size());
        if (dng.dng && dng.width > 0 && (dng.width < 22 || dng.height < 22))
            throw fail(QStringLiteral("It is too small: %1 x %2 pixels, and LibRaw reads pictures of at least 22 x 22 "
                                      "pixels")
                           .arg(dng.width)
                           .arg(dng.height));
        if (dng.dng)
            throw fail(QStringLiteral("LibRaw could not read it: it is a DNG file of a kind LibRaw does not know"));
    }
    if (code != LIBRAW_SUCCESS)
        throw fail(libraw_reason(code, true));

    const libraw_image_sizes_t &sizes = raw->imgdata.sizes;
    const unsigned filters = raw->imgdata.idata.filters;
    if (filters == 9)
        throw fail(xtrans_refused);
    if (raw->is_fuji_rotated())
        throw fail(QStringLiteral("Sensors whose pattern is turned by 45 degrees (Fujifilm SuperCCD) are not read"));
    if (filters < 1000)
        throw fail(QStringLiteral("It holds no colour filter array mosaic, or one whose pattern does not repeat every "
                                  "2 x 2 pixels: only such mosaics are read"));
    // LibRaw's pattern has 8 rows of 2; a Bayer pattern repeats every 2.
    for (int row = 2; row < 8; ++row)
        for (int column = 0; column < 2; ++column)
            if (colour_at(filters, row, column) != colour_at(filters, row % 2, column))
                throw fail(QStringLiteral("Its colour filter pattern does not repeat every 2 x 2 pixels"));
    const QString decoder = QString::fromLatin1(raw->unpack_function_name());
    if (decoder.startsWith(u"lossy_dng") || decoder.startsWith(u"kodak_jpeg"))
        throw fail(QStringLiteral("Lossy (JPEG) compressed raw data is not read: its samples are not the sensor's own"));

    // The sizes, before LibRaw allocates for the raw data.
    // The picture is a 16-bit mosaic, held to the limits of every other
    // 16-bit picture, the pair's room included.
    const qint64 width = sizes.width, height = sizes.height;
    check_picture_bytes(width, height, 1, SampleType::uint16, room);
    // The masked margins too, which LibRaw unpacks with the rest into a
    // buffer of its own beside the picture.
    check_picture_bytes(sizes.raw_width, sizes.raw_height, 1, SampleType::uint16);
    if (width < 1 || height < 1 || sizes.left_margin + width > sizes.raw_width
        || sizes.top_margin + height > sizes.raw_height)
        throw fail(QStringLiteral("Its visible area lies outside its raw data"));

    // What the decoder will read, checked before it runs.
    const unpacker_data_t &unpacker = raw->get_internal_data_pointer()->unpacker_data;
    if (decoder.startsWith(u"lossless_dng")) {
        if (const std::optional<QString> reason = lossless_dng_refusal(file_bytes, bytes.size(), *raw))
            throw fail(*reason);
    } else if (decoder.startsWith(u"lossless_jpeg")) {
        // LibRaw decodes nothing of a frame it cannot start, and says nothing.
        const std::optional<LosslessFrame> frame = lossless_frame_at(
            file_bytes, bytes.size(), std::uint64_t(unpacker.data_offset), raw->imgdata.idata.dng_version != 0);
        if (!frame || !frame->huffman_table || frame->bits < 1 || frame->bits > 16 || frame->components < 1
            || frame->components > 6 || frame->width < 1 || frame->height < 1)
            throw fail(QStringLiteral("Its raw data is damaged: it holds no lossless JPEG stream"));
    } else if (decoder.startsWith(u"packed_dng") && unpacker.tile_length < unsigned(INT_MAX)) {
        // LibRaw's reader of uncompressed DNG data reads rows one after
        // another from the first tile's offset, and so runs past the file.
        throw fail(QStringLiteral("LibRaw could not read it: its uncompressed raw data lies in tiles, which LibRaw "
                                  "does not read"));
    }

    stream.zero_samples_at_next_seek();
    zero_stack_for_libraw();
    code = raw->unpack();
    if (cancelled())
        throw load_cancelled(path);
    if (fault.found && fault.offset < 0 && dng_facts(bytes.data(), bytes.size()).data_within_file)
        throw fail(QStringLiteral("LibRaw could not read its raw data, which lies within the file"));
    if (fault.found)
        throw fail(fault.offset < 0 ? QStringLiteral("The file is cut short: it ends before its raw data")
                                    : QStringLiteral("Its raw data is damaged at byte %1").arg(fault.offset));
    if (code == LIBRAW_UNSUFFICIENT_MEMORY)
        throw out_of_memory_error();
    if (code == LIBRAW_TOO_BIG)
        throw picture_samples_too_large(width, height, sample_kind_text(SampleType::uint16, 1), max_picture_side,
                                        max_picture_bytes);
    if (code != LIBRAW_SUCCESS)
        throw fail(libraw_reason(code, false));
    const std::uint16_t *samples = raw->imgdata.rawdata.raw_image;
    if (!samples)
        throw fail(QStringLiteral("It holds no colour filter array mosaic of one sample per pixel"));

    QString pattern;
    for (int position = 0; position < 4; ++position)
        pattern += QLatin1Char(raw->imgdata.idata.cdesc[colour_at(filters, position / 2, position % 2)]);
    // BAYERPAT names red, green and blue filters, and programs that read it
    // know no others; as a mono picture, the scale analysis would pair
    // samples behind different filters.
    if (!std::all_of(pattern.begin(), pattern.end(), [](QChar letter) { return QStringLiteral("RGB").contains(letter); }))
        throw fail(QStringLiteral("Its colour filters (%1) are not red, green and blue alone: only such mosaics are read")
                       .arg(pattern));
    const std::array<qint64, 4> black = black_levels(raw->imgdata.color, filters);
    // A level its samples cannot hold is no bias: the file is refused whole
    // rather than read with a bias that would be dropped, or scaled as dark current.
    if (const qint64 highest = *std::max_element(black.begin(), black.end()); highest > 65535)
        throw fail(QStringLiteral("Its black level of %1 ADU does not fit its 16-bit samples").arg(highest));
    PictureOrigin origin;
    origin.kind = FileKind::raw;
    origin.bayer_pattern = pattern;
    origin.black_levels = {black.begin(), black.end()};
    origin.fits_cards = camera_cards(raw->imgdata, pattern, black);
    origin.header_lines = origin.fits_cards;

    Picture picture(int(width), int(height), 1, SampleType::uint16);
    picture.set_origin(std::move(origin));
    const std::size_t pitch = sizes.raw_pitch / 2;
    const std::uint16_t *first = samples + std::size_t(sizes.top_margin) * pitch + sizes.left_margin;
    for (int y = 0; y < int(height); ++y)
        std::memcpy(picture.row(y), first + std::size_t(y) * pitch, std::size_t(width) * 2);
    return picture;
}
