/*
 * Turns numpy arrays into the Picture objects the program computes on, and pictures back into
 * arrays, copying samples only where the layout, the byte order or the channel order calls for it.
 * An array's sample type and shape are checked before it is wrapped, and its rows must lie in one
 * piece before samples are reached through the picture. Such a picture merely points into the
 * array's memory, which is why the two travel together in an ArrayPicture. Arrays that cannot be
 * used are refused with errors that name their role.
 */
#include "arrays.h"

#include "imaging/dark_correction.h"
#include "platform/errors.h"

#include <algorithm>
#include <cstring>

namespace {

// Equality of dtypes includes the byte order, so big-endian uint16 matches nothing here on a
// little-endian processor. picture_of_array() converts such samples beforehand;
// writable_picture_of_array() does not, and so refuses them.
std::optional<SampleType> sample_type_of(const py::dtype &dtype)
{
    if (dtype.equal(py::dtype::of<std::uint8_t>()))
        return SampleType::uint8;
    if (dtype.equal(py::dtype::of<std::uint16_t>()))
        return SampleType::uint16;
    if (dtype.equal(py::dtype::of<float>()))
        return SampleType::float32;
    return std::nullopt;
}

py::dtype dtype_of(SampleType type)
{
    switch (type) {
    case SampleType::uint8:
        return py::dtype::of<std::uint8_t>();
    case SampleType::uint16:
        return py::dtype::of<std::uint16_t>();
    case SampleType::float32:
        break;
    }
    return py::dtype::of<float>();
}

QString text_of(const py::handle &object) { return QString::fromStdString(py::str(object).cast<std::string>()); }

py::array as_array(const py::handle &object)
{
    if (py::isinstance<py::array>(object))
        return py::reinterpret_borrow<py::array>(object);
    return py::module_::import("numpy").attr("asarray")(object);
}

// The samples and shape checked; returns the sample type and channels.
std::pair<SampleType, int> kind_of(const py::array &array, const QString &role)
{
    const std::optional<SampleType> type = sample_type_of(array.dtype());
    if (!type)
        throw array_samples_not_used(role, text_of(array.dtype()));
    const bool mono = array.ndim() == 2;
    const bool colour = array.ndim() == 3 && array.shape(2) == 3;
    if (!mono && !colour)
        throw array_shape_not_a_picture(role, text_of(py::tuple(array.attr("shape"))));
    // picture_over() narrows both lengths to int with a plain cast, so longer axes have to be
    // refused here.
    if (array.shape(0) > std::numeric_limits<int>::max() || array.shape(1) > std::numeric_limits<int>::max())
        throw array_shape_not_a_picture(role, text_of(py::tuple(array.attr("shape"))));
    if (array.shape(0) == 0 || array.shape(1) == 0)
        throw array_holds_no_samples(role);
    return {*type, mono ? 1 : 3};
}

// Whether the rows can be read in place: each row's samples one after the
// other, rows a whole number of samples apart, downwards, aligned.
bool rows_in_one_piece(const py::array &array, int channels)
{
    const py::ssize_t item = array.itemsize();
    // A mono array has no third axis, hence the channels test before strides(2). For uint16 colour
    // 100 pixels wide, item is 2: channels must lie 2 bytes apart, pixels 6, and rows at least
    // 600.
    if (array.strides(1) != item * channels || (channels == 3 && array.strides(2) != item))
        return false;
    const py::ssize_t row_bytes = item * channels * array.shape(1);
    const py::ssize_t stride = array.strides(0);
    // A single row has no next one, so its stride does not matter, and picture_over() computes one
    // instead. An array flipped top to bottom has a negative stride and fails the comparison with
    // row_bytes.
    if (array.shape(0) > 1 && (stride < row_bytes || stride % item != 0))
        return false;
    return reinterpret_cast<std::uintptr_t>(array.data()) % std::uintptr_t(item) == 0;
}

// The const_cast lets one function serve reading and writing. The array's writeable flag is not
// looked at, so a caller that means to write must test it, as writable_picture_of_array() does.
// Only an address is handed over, so the array must outlive the picture.
Picture picture_over(const py::array &array, SampleType type, int channels)
{
    const qsizetype stride = array.shape(0) > 1 ? qsizetype(array.strides(0))
                                                : qsizetype(array.itemsize() * channels * array.shape(1));
    return Picture::over_samples(static_cast<std::uint8_t *>(const_cast<void *>(array.data())), int(array.shape(1)),
                                 int(array.shape(0)), channels, type, stride);
}

// The lowest and one past the highest byte an array's samples take.
std::pair<const char *, const char *> extent_of(const py::array &array)
{
    const char *low = static_cast<const char *>(array.data());
    const char *high = low + array.itemsize();
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        // A negative stride reaches below data(), a positive one above it. For uint8 samples in 4
        // rows of 5, flipped top to bottom, the strides are -5 and 1: low moves down 15 bytes and
        // high, which starts one past data(), moves up 4, together the 20 bytes in use.
        const py::ssize_t reach = (array.shape(axis) - 1) * array.strides(axis);
        if (array.shape(axis) == 0)
            return {low, low};
        (reach < 0 ? low : high) += reach;
    }
    return {low, high};
}

// Copies the samples between two pictures of one kind, reversing the order
// of a colour pixel's channels (red, green, blue against blue, green, red).
template <class Sample>
void copy_reversing_channels(const Picture &from, Picture &to)
{
    const int width = from.width();
    for (int y = 0; y < from.height(); ++y) {
        const Sample *in = from.row_of<Sample>(y);
        Sample *out = to.row_of<Sample>(y);
        if (from.channels() == 1) {
            std::memcpy(out, in, std::size_t(width) * sizeof(Sample));
            continue;
        }
        // Swapping the outer two samples undoes itself, so the same loop serves arrays to pictures
        // and pictures to arrays. It needs separate buffers: in place, the first write would
        // destroy the value the third still has to read.
        for (int x = 0; x < width; ++x) {
            out[3 * x] = in[3 * x + 2];
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x];
        }
    }
}

void copy_reversing_channels(const Picture &from, Picture &to)
{
    switch (from.sample_type()) {
    case SampleType::uint8:
        copy_reversing_channels<std::uint8_t>(from, to);
        break;
    case SampleType::uint16:
        copy_reversing_channels<std::uint16_t>(from, to);
        break;
    case SampleType::float32:
        copy_reversing_channels<float>(from, to);
        break;
    }
}

// An array over the picture's own samples, which it keeps alive.
py::array array_over(Picture picture)
{
    const py::dtype dtype = dtype_of(picture.sample_type());
    const py::ssize_t item = sample_bytes(picture.sample_type());
    // The array refers to these samples without copying them, so the Picture moves to the heap and
    // the capsule, as the array's base, deletes it once no array or view needs it. Shape and
    // strides must come from held from here on, since picture has been moved from.
    auto *held = new Picture(std::move(picture));
    const py::capsule owner(held, [](void *p) { delete static_cast<Picture *>(p); });
    std::vector<py::ssize_t> shape = {held->height(), held->width()};
    std::vector<py::ssize_t> strides = {py::ssize_t(held->stride()), item * held->channels()};
    if (held->channels() == 3) {
        shape.push_back(3);
        strides.push_back(item);
    }
    return py::array(dtype, shape, strides, held->row(0), owner);
}

} // namespace

QString kind_text(const Picture &picture) { return picture_kind_text(picture); }

ArrayPicture picture_of_array(const py::handle &object, const QString &role)
{
    py::array array = as_array(object);
    // Samples in the other byte order (FITS's, as astropy hands them over)
    // are copied into this processor's.
    const py::object dtype = array.attr("dtype");
    if (!dtype.attr("isnative").cast<bool>())
        array = array.attr("astype")(dtype.attr("newbyteorder")("="));
    const auto [type, channels] = kind_of(array, role);
    // This changes only the layout, so the type and channels found above still hold. The local
    // array now names the copy, and the returned held is what keeps that copy alive under the
    // picture.
    if (!rows_in_one_piece(array, channels))
        array = py::module_::import("numpy").attr("ascontiguousarray")(array);
    return {picture_over(array, type, channels), array};
}

ArrayPicture writable_picture_of_array(const py::handle &object, const QString &role, const Picture &kind)
{
    // Other objects are not converted as in as_array(): results written into a converted copy
    // would never reach the caller's object.
    if (!py::isinstance<py::array>(object))
        throw array_samples_not_used(role, text_of(py::type::handle_of(object).attr("__name__")));
    const py::array array = py::reinterpret_borrow<py::array>(object);
    const auto [type, channels] = kind_of(array, role);
    // Serves only for comparing and naming the shape until the checks below pass. Its samples must
    // not be touched before then, as the array may be read-only or its rows scattered.
    const Picture shape_only = picture_over(array, type, channels);
    if (type != kind.sample_type() || channels != kind.channels() || shape_only.size() != kind.size())
        throw array_does_not_fit(role, kind_text(shape_only), kind_text(kind));
    if (!array.writeable())
        throw array_cannot_be_written(role, array_read_only_reason());
    if (!rows_in_one_piece(array, channels))
        throw array_cannot_be_written(role, array_rows_not_in_one_piece_reason());
    return {shape_only, array};
}

ArrayPicture new_array_like(const Picture &kind)
{
    // The program's own buffer, which asks a large picture's memory for
    // large pages, held by the array.
    const Picture samples(kind.width(), kind.height(), kind.channels(), kind.sample_type());
    return {samples, array_over(samples)};
}

void check_apart(const py::array &written, const QString &role, const py::array &read, const QString &other)
{
    const auto [written_low, written_high] = extent_of(written);
    const auto [read_low, read_high] = extent_of(read);
    // The ranges are half-open, so bytes 0 to 100 and 100 to 200 touch without overlapping. Whole
    // spans are compared: two interleaved views, such as the even and the odd columns of one
    // buffer, are refused although they share no sample.
    if (written_low < read_high && read_low < written_high)
        throw array_shares_memory(role, other);
}

bool same_view(const py::array &first, const py::array &second)
{
    if (first.data() != second.data() || first.ndim() != second.ndim())
        return false;
    for (py::ssize_t axis = 0; axis < first.ndim(); ++axis)
        if (first.shape(axis) != second.shape(axis) || first.strides(axis) != second.strides(axis))
            return false;
    return true;
}

py::array array_of_picture(Picture picture)
{
    if (picture.channels() == 1 && !picture.is_bitmap())
        return array_over(std::move(picture));
    ArrayPicture colour = new_array_like(picture);
    {
        // The copy uses no Python object, so other Python threads may run meanwhile. The inner
        // scope ends before the return, which needs the interpreter lock again for the array's
        // reference count.
        const py::gil_scoped_release working;
        copy_reversing_channels(picture, colour.picture);
    }
    return colour.held;
}

ArrayPicture picture_for_file(const py::handle &object)
{
    ArrayPicture given = picture_of_array(object, QStringLiteral("the picture"));
    const Picture &from = given.picture;
    if (from.channels() == 1) {
        // The file's writer only reads: the caller's samples as they are.
        return given;
    }
    // Colour of 8 bits goes into a QImage of bitmap_format, while deeper colour keeps its sample
    // type in a Picture of its own.
    Picture to = from.sample_type() == SampleType::uint8 ? Picture(QImage(from.size(), bitmap_format))
                                                         : Picture(from.width(), from.height(), 3, from.sample_type());
    if (to.is_null())
        throw out_of_memory_error();
    {
        const py::gil_scoped_release working;
        copy_reversing_channels(from, to);
    }
    // The copy does not point into the caller's array, so there is none to keep. The mono case
    // above returns held along with its picture because that picture still does.
    return {to, py::array()};
}
