#include "formats/raw_file.h"

#include "formats/fits_card.h"
#include "formats/picture_limits.h"
#include "platform/errors.h"
#include "platform/system_file.h"

#include <libraw.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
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
// within 2 x 2 pixels. A longer pattern is taken at its lowest.
std::array<int, 4> black_levels(const libraw_colordata_t &colour, unsigned filters)
{
    const unsigned rows = colour.cblack[4], columns = colour.cblack[5];
    const bool has_pattern = rows > 0 && columns > 0 && rows * columns <= LIBRAW_CBLACK_SIZE - 6;
    const bool within_2x2 = has_pattern && rows <= 2 && columns <= 2;
    unsigned lowest = 0;
    if (has_pattern && !within_2x2)
        lowest = *std::min_element(colour.cblack + 6, colour.cblack + 6 + rows * columns);
    std::array<int, 4> levels{};
    for (int position = 0; position < 4; ++position) {
        const int row = position / 2, column = position % 2;
        const unsigned own = within_2x2 ? colour.cblack[6 + (row % rows) * columns + column % columns] : lowest;
        levels[std::size_t(position)] = int(colour.black + colour.cblack[colour_at(filters, row, column)] + own);
    }
    return levels;
}

// What the camera recorded, as FITS cards.
QStringList camera_cards(const libraw_data_t &data, const QString &pattern, const std::array<int, 4> &black)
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
    if (std::all_of(black.begin(), black.end(), [&](int level) { return level == black[0]; })) {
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

Picture read_raw(const QString &path, const RegularFile &file, qint64 room)
{
    const auto fail = [&](const QString &reason) { return cannot_read_raw_file(path, reason); };
    if (file.size() == 0)
        throw fail(QStringLiteral("The file is empty"));
    if (file.size() > max_raw_file_bytes)
        throw fail(QStringLiteral("The file is larger than %1 MiB").arg(max_raw_file_bytes >> 20));
    const FileBytes bytes{std::size_t(file.size())};
    if (!file.read(0, {iovec{bytes.data(), bytes.size()}}))
        throw fail(file_cut_short_reason());

    if (has_6x6_pattern_entry(bytes.data(), bytes.size()))
        throw fail(xtrans_refused);

    // LibRaw's state is large: on the heap, not on a background thread's stack.
    std::unique_ptr<LibRaw> raw(new (std::nothrow)
                                    LibRaw(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK));
    if (!raw)
        throw out_of_memory_error();
    DataFault fault;
    raw->set_dataerror_handler(keep_data_fault, &fault);
    // LibRaw allocates no more for the raw data than the largest picture needs.
    raw->imgdata.params.max_raw_memory_mb = unsigned(max_bitmap_bytes >> 20);

    int code = raw->open_buffer(bytes.data(), bytes.size());
    if (code == LIBRAW_UNSUFFICIENT_MEMORY)
        throw out_of_memory_error();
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

    code = raw->unpack();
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
    const std::array<int, 4> black = black_levels(raw->imgdata.color, filters);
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
