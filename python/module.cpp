// The Python module quarnel: the program's scale analysis, sample rule,
// picture files and batch on numpy arrays and paths. Every function here
// only converts its arguments and calls the layers below; the work runs
// with the GIL released.
#include "arrays.h"
#include "header_cards.h"

#include "analysis/scale_advice.h"
#include "analysis/scale_analysis.h"
#include "batch/batch.h"
#include "batch/batch_scale.h"
#include "batch/shard.h"
#include "formats/picture_file.h"
#include "formats/raw_file.h"
#include "imaging/dark_correction.h"
#include "platform/errors.h"
#include "platform/file_name.h"
#include "scale/percent.h"

#include <QFileInfo>
#include <cstring>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <chrono>
#include <thread>

namespace py = pybind11;

namespace {

// The scales subtract() takes, checked here and nowhere else: up to 300 %,
// by the batch's rule past 100 %.
constexpr int highest_subtract_scale = highest_correction_scale;

// Takes any Python object rather than an int, so that every refusal, of a wrong type as much as of
// a wrong size, ends in the same scale_out_of_range() error. With the 765 (300 %) limit, 0 and 765
// pass, while -1, 766, True and 128.0 are refused.
int checked_scale(const py::handle &k)
{
    // Whole numbers only (int, numpy's integers), never a bool or a float.
    const py::object numpy_bool = py::module_::import("numpy").attr("bool_");
    // Python's bool passes PyIndex_Check(), so it has to be ruled out by name; numpy's bool is no
    // subclass of it and needs a test of its own. A float has no __index__ and fails the last
    // test.
    if (py::isinstance<py::bool_>(k) || py::isinstance(k, numpy_bool) || !PyIndex_Check(k.ptr()))
        throw scale_out_of_range(QString::fromStdString(py::repr(k).cast<std::string>()), highest_subtract_scale);
    // PyNumber_Index() returns a new reference, which reinterpret_steal takes over, or null when
    // __index__ raises. Null is turned into -1 so that both kinds of failure meet in the check
    // below.
    const py::object whole = py::reinterpret_steal<py::object>(PyNumber_Index(k.ptr()));
    const long long value = whole ? PyLong_AsLongLong(whole.ptr()) : -1;
    // -1 is a real value as well as the C API's mark of failure, and only PyErr_Occurred() tells
    // them apart. 2**70 does not fit a long long and is caught here; a plain -1 goes on to the
    // range check.
    if (value == -1 && PyErr_Occurred()) {
        // The pending Python error has to go before repr() runs Python code again, and because a
        // C++ exception now takes its place.
        PyErr_Clear();
        throw scale_out_of_range(QString::fromStdString(py::repr(k).cast<std::string>()), highest_subtract_scale);
    }
    if (value < 0 || value > highest_subtract_scale)
        throw scale_out_of_range(QString::number(value), highest_subtract_scale);
    // The range check above makes this narrowing lossless.
    return int(value);
}

// A path as the system has it: str or os.PathLike, through its bytes.
QString path_of(const py::handle &path)
{
    // os.fsencode() takes str, bytes and path objects and raises TypeError for the rest.
    // Undecodable bytes that Python keeps in a str as surrogates come out as the bytes they were.
    const py::bytes bytes = py::module_::import("os").attr("fsencode")(path);
    // The view points into the bytes object, which therefore has to stay alive until the name has
    // been made from it.
    const std::string_view view = bytes;
    return file_name_from_bytes(QByteArrayView(view.data(), qsizetype(view.size())));
}

// The way back from path_of(), by the file system's encoding and error handler instead of strict
// UTF-8: on a POSIX system in UTF-8, a byte 0xFF in a name becomes a surrogate in the str, and
// path_of() turns it into 0xFF again.
py::str str_of_path(const QString &path)
{
    const QByteArray bytes = file_name_bytes(path);
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeFSDefaultAndSize(bytes.constData(), bytes.size()));
}

// These two go through UTF-8 and are meant for texts. File names take path_of() and str_of_path(),
// which also carry bytes that are not valid UTF-8.
std::string text(const QString &value) { return value.toStdString(); }
QString qtext(const std::string &value) { return QString::fromStdString(value); }

// A pedestal in ADU: any real number Python has, refused as the command
// line refuses one.
double pedestal_of(const py::handle &pedestal)
{
    // A bool has __index__ too, so without the first test True would pass as a pedestal of 1. Only
    // the type is judged here; for an array pair, whether the samples can hold the value is left
    // to check_bias() in pair_of().
    if (!py::isinstance<py::bool_>(pedestal) && (PyFloat_Check(pedestal.ptr()) || PyIndex_Check(pedestal.ptr())))
        return py::float_(py::reinterpret_borrow<py::object>(pedestal)).cast<double>();
    throw batch_pedestal_not_understood(QString::fromStdString(py::str(pedestal).cast<std::string>()));
}

// A batch's scale: "auto", or a percentage from 0 to 100, which gives the
// k the percentage box gives for it.
std::optional<std::uint8_t> fixed_scale_of(const py::handle &scale)
{
    // An empty result stands for "auto". Another string, "50" included, is neither a float nor an
    // index, so it falls through to the error at the end.
    if (py::isinstance<py::str>(scale) && scale.cast<std::string>() == "auto")
        return std::nullopt;
    if (!py::isinstance<py::bool_>(scale) && (PyFloat_Check(scale.ptr()) || PyIndex_Check(scale.ptr()))) {
        const double percent = py::float_(py::reinterpret_borrow<py::object>(scale)).cast<double>();
        // NaN fails both comparisons and is refused with the values out of range. The upper limit
        // of 100 % is k = 255, the largest value the returned uint8 can hold; the scales past it
        // that subtract() takes cannot be fixed here.
        if (percent >= 0 && percent <= 100)
            return percent_int(percent).scale;
    }
    throw batch_scale_not_understood(QString::fromStdString(py::str(scale).cast<std::string>()));
}

// The names are matched exactly, so "Mono" or an empty string is refused and not taken as "auto".
Pairing pairing_of(const std::string &name)
{
    if (name == "auto")
        return Pairing::automatic;
    if (name == "mono")
        return Pairing::mono;
    if (name == "mosaic")
        return Pairing::mosaic;
    throw pairing_not_understood(qtext(name));
}

// The arrays of one call: the dark frame, the light, and the bias in force,
// checked as the model checks the pictures it is given.
struct Pair {
    ArrayPicture dark;
    ArrayPicture light;
    // Empty when there is no bias or only a pedestal. It is kept beside bias.frame because
    // subtract() needs the array itself, to see whether out shares memory with it.
    std::optional<ArrayPicture> bias_frame;
    Bias bias;
    // What the correction computes with, as the model and the batch take
    // the pictures: for a float master with integer lights, the light's
    // samples as float and a 0..1 master in ADU.
    WorkingPair working;
};

// Turns one call's Python arguments into pictures that are ready to compute with, or throws. It
// reads Python objects, so best_scale() and subtract() call it before they release the GIL. With
// neither a bias nor a pedestal the default Bias stays in force.
Pair pair_of(const py::handle &dark, const py::handle &light, const py::handle &bias, const py::handle &pedestal)
{
    Pair pair{picture_of_array(dark, QStringLiteral("the dark frame")),
              picture_of_array(light, QStringLiteral("the light")), std::nullopt, Bias(), WorkingPair()};
    if (!bias.is_none() && !pedestal.is_none())
        throw bias_and_pedestal_both();
    if (!bias.is_none()) {
        pair.bias_frame = picture_of_array(bias, QStringLiteral("the bias frame"));
        pair.bias.frame = pair.bias_frame->picture;
    } else if (!pedestal.is_none()) {
        // A pedestal of 0 still comes through here and is set as a value; only None means that no
        // pedestal was given.
        pair.bias.pedestal = pedestal_of(pedestal);
    }
    // This has to come before the comparison of kinds: a float32 dark frame and a uint16 light
    // differ as given, but match once the light's samples have been taken as float. The checks
    // below therefore look at the working pictures and not at the arrays passed in.
    pair.working = working_pair(pair.dark.picture, pair.bias, pair.light.picture);
    const Picture &d = pair.working.dark;
    const Picture &t = pair.working.test;
    if (!d.same_kind(t))
        throw pictures_cannot_be_combined(sample_kind_text(d.sample_type(), d.channels()), QString(),
                                          sample_kind_text(t.sample_type(), t.channels()), QString(), false);
    // The model's own checks: a bias frame of the dark frame's kind and size,
    // a pedestal its samples can hold.
    check_bias(d, pair.working.bias, true);
    return pair;
}

// What the scale analysis finds for a pair, as the window and the batch
// take it.
struct ScaleResult {
    // The noise here is indexed by point and the clipped share by k. The two agree only up to 255,
    // see curve_scales() and clipped_curve().
    ScaleCurves curves;
    ScaleAdvice advice;
    int k = 0; // the batch's scale from the advice
    AdviceTexts texts;
    // Made from the advice together with k, so it speaks of the scale that is applied.
    QString status;
};

// Value i belongs to the scale at index i of curve_scales(). Each call fills a new array, so a
// script that changes it does not touch the result. The unchecked access tests no bounds, which is
// why array and loop share point_count.
py::array_t<double> noise_curve(const ScaleCurves &curves)
{
    py::array_t<double> noise(point_count);
    auto out = noise.mutable_unchecked<1>();
    for (int point = 0; point < point_count; ++point)
        out(point) = curves.sigma(point);
    return noise;
}

// Translates point numbers to scales. Up to 255 they are equal; from there the scale goes up in
// fives, so point 256 is k = 260 and point 357 is k = 765, 358 points in all.
py::array_t<int> curve_scales()
{
    py::array_t<int> scales(point_count);
    auto out = scales.mutable_unchecked<1>();
    for (int point = 0; point < point_count; ++point)
        out(point) = scale_of_point(point);
    return scales;
}

// Indexed by k itself and not by point, and ending at k = 255, so this array is shorter than the
// noise curve and must not be plotted against curve_scales() as a whole.
py::array_t<double> clipped_curve(const ScaleCurves &curves)
{
    py::array_t<double> clipped(scale_count);
    auto out = clipped.mutable_unchecked<1>();
    for (int k = 0; k < scale_count; ++k)
        out(k) = curves.clipped_share_at(k);
    return clipped;
}

// Runs in two halves: everything that touches Python objects or can refuse an argument comes
// first, then the analysis on C++ data alone. A new argument has to be converted in the first
// half.
ScaleResult best_scale(const py::handle &dark, const py::handle &light, const py::handle &bias,
                       const py::handle &pedestal, const std::string &pairing, const py::handle &max_scale)
{
    const Pair pair = pair_of(dark, light, bias, pedestal);
    const Pairing chosen = pairing_of(pairing);
    const int highest = checked_scale(max_scale);
    ScaleResult result;
    // Declared after pair on purpose: locals are destroyed in reverse order, so the GIL is held
    // again before pair lets go of its arrays. What is declared below this line is destroyed
    // without the GIL and must not own Python objects.
    const py::gil_scoped_release working;
    const WorkingPair &pictures = pair.working;
    const std::unique_ptr<ScalePass> pass = scale_pass(pictures.dark, pictures.bias, pictures.test, chosen);
    // The pass has to be run before its curves are read.
    run_pass_parts(*pass);
    result.curves = pass->curves();
    // The scale the batch would apply, with its advice and words.
    const BatchScale scale = batch_scale(result.curves, dark_has_level(pictures.dark, pictures.bias), highest);
    result.advice = scale.advice;
    // k is the scale the batch applies under the limit in max_scale. The status text and
    // noise_after are built on this k.
    result.k = scale.k;
    result.texts = advice_texts(result.curves, result.advice);
    result.status = advice_status_text(result.advice, result.k);
    return result;
}

// Copies row by row, so the two pictures may have different distances between their rows. The
// sizes come from the source alone: the target needs the same sample type and at least as many
// rows and samples per row. Rows must not overlap, as memcpy() does not allow it.
void copy_rows(const Picture &from, Picture &to)
{
    const std::size_t bytes = std::size_t(from.row_samples()) * std::size_t(sample_bytes(from.sample_type()));
    for (int y = 0; y < from.height(); ++y)
        std::memcpy(to.row(y), from.row(y), bytes);
}

// Puts the light's samples into the result first and then corrects that result in place, so new
// array, out and out-is-the-light share one path. By the integer rule d = 1000, t = 1500 and k =
// 128 give S = floor(128000 / 255) = 501 and a result of 999.
py::array subtract(const py::handle &dark, const py::handle &light, const py::handle &k, const py::handle &bias,
                   const py::handle &pedestal, const py::handle &out)
{
    const int scale = checked_scale(k);
    const Pair pair = pair_of(dark, light, bias, pedestal);
    const WorkingPair &pictures = pair.working;
    // Integer lights with a float master give float samples, as the batch
    // writes them.
    ArrayPicture result = out.is_none() ? new_array_like(pictures.test)
                                        : writable_picture_of_array(out, QStringLiteral("out"), pictures.test);
    // In place means that out already holds the very samples to correct, so the copy and the
    // overlap check against the light can be skipped. That is not so when the light was taken as
    // float, because the samples to correct are then not those of the caller's array.
    const bool in_place = !out.is_none() && !pictures.test_taken_as_float && same_view(result.held, pair.light.held);
    if (!out.is_none()) {
        // An out that shared memory with the dark frame would change it while it is still being
        // read, and later samples would be corrected with wrong values. The same holds for the
        // bias frame below.
        check_apart(result.held, QStringLiteral("out"), pair.dark.held, QStringLiteral("the dark frame"));
        if (pair.bias_frame)
            check_apart(result.held, QStringLiteral("out"), pair.bias_frame->held, QStringLiteral("the bias frame"));
        // Exactly the same view is fine, a shifted one is not: with light = a[:-1] and out =
        // a[1:], copying the light's row 0 into out would overwrite the light's row 1 before it
        // has been read.
        if (!in_place)
            check_apart(result.held, QStringLiteral("out"), pair.light.held, QStringLiteral("the light"));
    }
    {
        // Released for this block only, because returning result.held afterwards touches a Python
        // reference count and needs the GIL.
        const py::gil_scoped_release working;
        // The whole light is copied and not just the area shared with the dark frame, which is how
        // samples outside that area keep the light's values in a new array.
        if (!in_place)
            copy_rows(pictures.test, result.picture);
        // Up to 100 % the rule of the window (subtract_in_place()), past it
        // the batch's, clipped at zero.
        correct_in_place(pictures.dark, pictures.bias, result.picture, CorrectionRule{scale, 0.0, true});
    }
    return result.held;
}

// The file is read without the GIL into a picture declared outside the block. The empty check, the
// header and the array follow with the GIL held.
py::tuple read_picture_file(const py::handle &path)
{
    const QString file = path_of(path);
    Picture picture;
    {
        const py::gil_scoped_release working;
        picture = load_picture(file);
    }
    if (picture.is_null())
        throw picture_file_is_empty(file);
    // The header needs a statement of its own before the tuple: the picture is moved from there,
    // and C++ does not fix the order in which arguments are evaluated.
    py::dict header = header_of_cards(picture.origin().fits_cards);
    return py::make_tuple(array_of_picture(std::move(picture)), header);
}

// The name, the array and the header are all checked and converted before save_picture() is
// called, so a refused argument leaves a file already at that path untouched.
void write_array_file(const py::handle &path, const py::handle &array, const py::handle &header)
{
    const QString file = path_of(path);
    // A name says what is written: no FITS file under another name.
    if (!names_written_kind(file)) {
        // suffix() is what follows the last dot, so "m31.fits.fz" gives "fz". The lookup below
        // uses it in lower case, while the error text shows it as the caller typed it.
        const QString extension = QFileInfo(file).suffix();
        if (raw_file_extensions().contains(extension.toLower()))
            throw raw_file_not_written(extension);
        throw unknown_picture_extension(extension);
    }
    ArrayPicture written = picture_for_file(array);
    PictureOrigin origin;
    origin.kind = FileKind::fits;
    origin.fits_cards = cards_of_header(header);
    if (!header.is_none()) {
        const py::dict cards = py::cast<py::dict>(header);
        // The colour pattern is a field of the origin as well as a card, so it is picked out here.
        // The key must be exactly BAYERPAT and the value a str; trimming takes off padding, so
        // "RGGB    " becomes "RGGB".
        for (const auto &[key, value] : cards)
            if (py::str(key).cast<std::string>() == "BAYERPAT" && py::isinstance<py::str>(value))
                origin.bayer_pattern = qtext(value.cast<std::string>()).trimmed();
    }
    written.picture.set_origin(origin);
    // Last of the locals, so it is destroyed first and the GIL is back before the array behind
    // written is let go.
    const py::gil_scoped_release working;
    save_picture(file, written.picture, std::nullopt);
}

// None means no sharding and gives an empty result, which calibrate() treats as shard 1 of 1.
// Every other unusable value ends in the one error at the bottom.
std::optional<Shard> shard_of(const py::handle &shard)
{
    if (shard.is_none())
        return std::nullopt;
    try {
        // A pair of ints can come from any sequence of two, a list as well as a tuple. A wrong
        // type or length throws cast_error, which is swallowed below so that it meets the same
        // error as numbers is_shard() refuses.
        const auto [index, count] = shard.cast<std::pair<int, int>>();
        if (is_shard(index, count))
            return Shard{index, count};
    } catch (const py::cast_error &) {
    }
    throw shard_of_python_not_understood();
}

// Collects all settings while the GIL is held, runs the batch without it on a second thread, and
// comes back to Python for the result or the exception. An interrupted call raises and returns no
// rows, so the table is then the record of what was done.
std::vector<FrameRow> calibrate(const py::handle &dark, const py::handle &light_paths, const py::handle &out,
                                const py::handle &bias, const py::handle &scale, const py::handle &pedestal,
                                bool overwrite, const py::handle &shard, const py::handle &workers, bool table)
{
    BatchSettings settings;
    settings.dark_path = path_of(dark);
    settings.output_folder = path_of(out);
    // A str can be iterated too, so without this test a single path "a.fits" would be taken as six
    // lights named "a", "." and so on. bytes would be split into numbers in the same way.
    if (py::isinstance<py::str>(light_paths) || py::isinstance<py::bytes>(light_paths)
        || py::hasattr(light_paths, "__fspath__"))
        settings.lights.append(path_of(light_paths));
    else
        for (const py::handle light : light_paths)
            settings.lights.append(path_of(light));
    if (!bias.is_none() && !pedestal.is_none())
        throw bias_and_pedestal_both();
    if (!bias.is_none())
        settings.bias_path = path_of(bias);
    if (!pedestal.is_none())
        settings.pedestal = pedestal_of(pedestal);
    settings.fixed_scale = fixed_scale_of(scale);
    settings.overwrite = overwrite;
    const std::optional<Shard> part = shard_of(shard);
    // A shard writes under a name of its own, so that runs sharing one output folder do not
    // overwrite each other's table: shard (2, 4) gives scales-2-of-4.tsv.
    settings.table_name = !table ? QString() : part ? shard_table_name(*part) : QStringLiteral("scales.tsv");
    // hardware_concurrency() may return 0 where the number is unknown, and a caller may pass 0 or
    // less; both end up as one thread.
    const int threads = workers.is_none() ? int(std::max(1u, std::thread::hardware_concurrency()))
                                          : std::max(1, workers.cast<int>());

    // Written by this thread and handed to run_batch() on the other, hence atomic.
    std::atomic<bool> interrupted(false);
    std::vector<FrameRow> rows;
    {
        const py::gil_scoped_release working;
        const Batch batch(settings);
        // Done before any light is started, and outside the runner thread, so an error here goes
        // straight to the caller.
        batch.prepare_output_folder();
        // The night runs on a thread of its own while this one, where Python
        // handles signals, looks for Ctrl+C: the lights in flight are then
        // finished and written whole, no other starts, and the table lists
        // those done.
        const std::vector<int> lights = shard_lights(batch.frame_count(), part.value_or(Shard{1, 1}));
        std::atomic<bool> finished(false);
        // An exception that leaves a thread's function ends the whole process. It is therefore
        // stored here and thrown again on the calling thread after the join.
        std::exception_ptr failure;
        // Captures by reference, so batch, lights, rows and failure must outlive the thread; the
        // join below sees to that before the block is left.
        const auto night = [&] {
            try {
                rows = run_batch(batch, lights, threads, interrupted, [](int, const FrameRow &) {});
            } catch (...) {
                failure = std::current_exception();
            }
            // Reached after success and after failure alike, as the last step. Without it on both
            // ways the loop below would wait for ever.
            finished = true;
        };
        std::thread runner;
        try {
            runner = std::thread(night);
        } catch (const std::system_error &) {
            night(); // no thread to be had: the night on this one, without Ctrl+C
        }
        // Nothing in this loop may throw: leaving the block with the thread still joinable would
        // call std::terminate(). That is why signals are looked for with a C call that reports
        // through its return value.
        while (!finished) {
            // The wait limits how late Ctrl+C is noticed, and also means that a finished batch may
            // be seen some 20 ms late.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Held for one check and released at the end of each round, so other Python threads
            // can run while the batch works.
            const py::gil_scoped_acquire python;
            // The order of the two tests matters: once interrupted, the signal check is not called
            // again with an exception already pending. Python runs its signal handlers in the main
            // thread only, so a call from another thread finds nothing here.
            if (!interrupted && PyErr_CheckSignals() != 0)
                interrupted = true; // its exception stays set
        }
        // Not joinable when the batch ran on this thread. After the join, rows and failure can be
        // read without a lock.
        if (runner.joinable())
            runner.join();
        // Comes before the table, so a batch that failed as a whole writes none.
        if (failure)
            std::rethrow_exception(failure);
        if (table)
            write_scales_table(settings.output_folder, settings.table_name, rows);
    }
    // error_already_set takes over the exception left pending by the signal check, normally
    // KeyboardInterrupt. That needs the GIL and this same thread, so it stands after the block.
    if (interrupted)
        throw py::error_already_set();
    return rows;
}

// Rows without a status are left out: three rows of which one has an empty status give the header
// and two lines.
py::bytes table_bytes(const std::vector<FrameRow> &rows)
{
    QByteArray table = scales_table_header();
    for (const FrameRow &row : rows)
        if (!row.status.isEmpty())
            table += scales_table_line(row);
    return py::bytes(table.constData(), std::size_t(table.size()));
}

// Only an empty optional becomes None. A value of 0, such as k = 0 or a clipped share of 0.0,
// stays a number, so scripts should test for None and not for truth.
template <class T>
py::object optional(const std::optional<T> &value)
{
    return value ? py::cast(*value) : py::none();
}

// Keeps "no scale" apart from "scale 0": an empty k stays empty, k = 0 gives 0 % and k = 255 gives
// 100 %.
std::optional<double> optional_percent(const std::optional<int> &k)
{
    return k ? std::optional<double>(percent_of_scale(*k)) : std::nullopt;
}

// A row's fields for pickling (a cluster's workers hand rows to the client).
py::tuple state_of(const FrameRow &row)
{
    // The order of these 13 values is what row_of_state() reads by index. A field added to
    // FrameRow has to be added in both functions, and the count tested there raised with it.
    return py::make_tuple(str_of_path(row.file), row.calibrated, optional(row.k), optional(row.good_from),
                          optional(row.good_to), optional(row.noise_before), optional(row.noise_after),
                          optional(row.clipped_share), text(row.exposure), text(row.temperature), text(row.date_obs),
                          text(row.status), row.kept);
}

FrameRow row_of_state(const py::tuple &state)
{
    // Checked before any element is read, so a state of another length is refused as a whole and
    // not half taken over.
    if (state.size() != 13)
        throw py::value_error("not a quarnel.Row's state");
    FrameRow row;
    row.file = path_of(state[0]);
    row.calibrated = state[1].cast<bool>();
    // None comes back as an empty optional, through the conversions of pybind11/stl.h, which
    // mirrors optional() on the way out.
    row.k = state[2].cast<std::optional<int>>();
    row.good_from = state[3].cast<std::optional<int>>();
    row.good_to = state[4].cast<std::optional<int>>();
    row.noise_before = state[5].cast<std::optional<double>>();
    row.noise_after = state[6].cast<std::optional<double>>();
    row.clipped_share = state[7].cast<std::optional<double>>();
    row.exposure = qtext(state[8].cast<std::string>());
    row.temperature = qtext(state[9].cast<std::string>());
    row.date_obs = qtext(state[10].cast<std::string>());
    row.status = qtext(state[11].cast<std::string>());
    row.kept = state[12].cast<bool>();
    return row;
}

} // namespace

// The name given here must match the built module's file name, or Python cannot import it. The
// classes are registered before the functions that return them, so that the signatures in the help
// show Python's names for the types.
PYBIND11_MODULE(quarnel, m)
{
    m.doc() = "Quarnel's exact dark-frame scale on numpy arrays: the scale analysis, the sample rule, the "
              "program's picture files and its batch over a night of lights.";

    // Static because the translator below has no captures and is called long after this function
    // has returned.
    static py::exception<QuarnelError> error(m, "Error", PyExc_Exception);
    error.doc() = "A failure, with the text the program itself gives for it.";
    // Handles just the two types caught here. An exception of another type leaves the lambda
    // again, and pybind11 passes it on to its other translators.
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const QuarnelError &e) {
            // Memory that ran out is Python's MemoryError, with the program's text.
            if (e.message() == out_of_memory_error().message())
                PyErr_SetString(PyExc_MemoryError, e.what());
            else
                error(e.what());
        } catch (const std::bad_alloc &) {
            // The UTF-8 bytes are a temporary that lives to the end of this statement, which is
            // enough because PyErr_SetString() makes its own str.
            PyErr_SetString(PyExc_MemoryError, out_of_memory_error().message().toUtf8().constData());
        }
    });

    m.attr("__version__") = QUARNEL_VERSION;
    // The highest k subtract() takes.
    m.attr("HIGHEST_SCALE") = highest_subtract_scale;

    // No constructor is bound, so scripts get these only from best_scale(). The properties are
    // read-only; scales, noise and clipped build a new array at every access, so a loop should
    // read them once into a variable.
    py::class_<ScaleResult>(m, "ScaleResult", "What the scale analysis finds for a dark frame and a light.")
        .def_property_readonly("k", [](const ScaleResult &r) { return r.k; },
                               "The scale k the batch applies: the lowest noise up to max_scale (k of 255, up to "
                               "765, 300 %); 0 where no scale lowers the noise by more than chance.")
        .def_property_readonly("percent", [](const ScaleResult &r) { return percent_of_scale(r.k); })
        .def_property_readonly("good_from", [](const ScaleResult &r) { return r.advice.good_from; },
                               "The lowest k as good as the best (up to 765, 300 %).")
        .def_property_readonly("good_to", [](const ScaleResult &r) { return r.advice.good_to; })
        .def_property_readonly("good_from_percent",
                               [](const ScaleResult &r) { return percent_of_scale(r.advice.good_from); })
        .def_property_readonly("good_to_percent",
                               [](const ScaleResult &r) { return percent_of_scale(r.advice.good_to); })
        .def_property_readonly("lowest", [](const ScaleResult &r) { return r.advice.lowest; },
                               "Where the noise is lowest, past 100 % included.")
        .def_property_readonly("scales", [](const ScaleResult &) { return curve_scales(); },
                               "The scale k of each point of the noise curve: 0 to 255, then every fifth to 765.")
        .def_property_readonly("noise", [](const ScaleResult &r) { return noise_curve(r.curves); },
                               "The pixel-scale noise (sigma) of the corrected image at each point of scales.")
        .def_property_readonly("noise_before", [](const ScaleResult &r) { return r.curves.sigma(0); })
        .def_property_readonly("noise_after", [](const ScaleResult &r) { return r.curves.sigma(point_of_scale(r.k)); })
        .def_property_readonly("clipped", [](const ScaleResult &r) { return clipped_curve(r.curves); },
                               "The share (0 to 1) of samples clipped at zero at each k from 0 to 255.")
        .def_property_readonly("clipped_share", [](const ScaleResult &r) { return r.advice.clipped_share_at_best; },
                               "The share (0 to 1) of samples clipped at zero at k (at 100 % for a k past it).")
        .def_property_readonly("clipped_share_at_zero",
                               [](const ScaleResult &r) { return r.advice.clipped_share_at_zero; })
        .def_property_readonly("drop_is_chance", [](const ScaleResult &r) { return r.advice.drop_is_chance; })
        .def_property_readonly("mosaic", [](const ScaleResult &r) { return r.curves.mosaic; },
                               "The samples were paired within each colour of a mosaic.")
        .def_property_readonly("best_text", [](const ScaleResult &r) { return text(r.texts.best); })
        .def_property_readonly("noise_text", [](const ScaleResult &r) { return text(r.texts.noise); })
        .def_property_readonly("fit_text", [](const ScaleResult &r) { return text(r.texts.fit); })
        .def_property_readonly("warnings",
                               [](const ScaleResult &r) {
                                   // Each text is converted by itself, as pybind11 knows
                                   // std::string but not QString. The caller gets a new list every
                                   // time.
                                   std::vector<std::string> warnings;
                                   for (const QString &warning : r.texts.warnings)
                                       warnings.push_back(text(warning));
                                   return warnings;
                               })
        .def_property_readonly("status", [](const ScaleResult &r) { return text(r.status); },
                               "The advice in a few words, as the batch's table says it.")
        .def("__repr__", [](const ScaleResult &r) {
            return "<quarnel.ScaleResult k=" + std::to_string(r.k) + " " + text(r.status) + ">";
        });

    // No constructor here either: rows come from calibrate() or from unpickling. Numbers a light
    // does not have read as None.
    py::class_<FrameRow>(m, "Row", "What became of one light of a batch: a row of scales.tsv.")
        .def_property_readonly("file", [](const FrameRow &r) { return str_of_path(r.file); })
        .def_property_readonly("calibrated", [](const FrameRow &r) { return r.calibrated; })
        .def_property_readonly("k", [](const FrameRow &r) { return optional(r.k); })
        .def_property_readonly("percent",
                               [](const FrameRow &r) {
                                   return optional(r.k ? std::optional<double>(percent_of_scale(*r.k)) : std::nullopt);
                               })
        .def_property_readonly("good_from", [](const FrameRow &r) { return optional(r.good_from); })
        .def_property_readonly("good_to", [](const FrameRow &r) { return optional(r.good_to); })
        .def_property_readonly("good_from_percent",
                               [](const FrameRow &r) { return optional(optional_percent(r.good_from)); })
        .def_property_readonly("good_to_percent",
                               [](const FrameRow &r) { return optional(optional_percent(r.good_to)); })
        .def_property_readonly("noise_before", [](const FrameRow &r) { return optional(r.noise_before); })
        .def_property_readonly("noise_after", [](const FrameRow &r) { return optional(r.noise_after); })
        .def_property_readonly("clipped_share", [](const FrameRow &r) { return optional(r.clipped_share); })
        .def_property_readonly("exposure", [](const FrameRow &r) { return text(r.exposure); })
        .def_property_readonly("temperature", [](const FrameRow &r) { return text(r.temperature); })
        .def_property_readonly("date_obs", [](const FrameRow &r) { return text(r.date_obs); })
        .def_property_readonly("status", [](const FrameRow &r) { return text(r.status); })
        .def_property_readonly("kept", [](const FrameRow &r) { return r.kept; },
                               "Written by an earlier run of the batch with the same dark frame, and kept.")
        .def_property_readonly(
            "line",
            [](const FrameRow &r) {
                // The same call that table_bytes() makes for each row, but without its test of the
                // status, so a row without a status has a line here too.
                const QByteArray line = scales_table_line(r);
                return py::bytes(line.constData(), std::size_t(line.size()));
            },
            "The row's line of scales.tsv, as the batch writes it (UTF-8 bytes).")
        .def(py::pickle(&state_of, &row_of_state))
        .def("__repr__", [](const FrameRow &r) {
            // The path goes through Python's own repr(), which quotes it and escapes surrogates.
            // Without that, a name with undecodable bytes could not be turned into a UTF-8 string
            // and printing the row would fail.
            return "<quarnel.Row " + py::repr(str_of_path(r.file)).cast<std::string>() + " " + text(r.status) + ">";
        });

    // max_scale is a k and not a percentage: 255 keeps the result within 100 %, and 100 would mean
    // about 39 %.
    m.def("best_scale", &best_scale, py::arg("dark"), py::arg("light"), py::arg("bias") = py::none(),
          py::arg("pedestal") = py::none(), py::arg("pairing") = "auto", py::kw_only(),
          py::arg("max_scale") = highest_subtract_scale,
          "The best scale of the dark frame for the light, by the program's scale analysis.\n\n"
          "dark, light: arrays of one kind, (height, width) or (height, width, 3), uint8, uint16 or float32;\n"
          "the area they share is analysed. bias: a master bias frame (the dark frame's kind and size), or\n"
          "pedestal: one value in ADU; kept out of the scaling. pairing: 'auto' (as the data suggest),\n"
          "'mono' or 'mosaic' (samples two apart, within each colour of a colour filter array).\n"
          "k is the scale a batch applies: the lowest noise up to max_scale (k, 765 is 300 %).");
    // No call guard releases the GIL around the function, because it still has to read its
    // arguments as Python objects; it lets go by itself once they are converted.
    m.def("subtract", &subtract, py::arg("dark"), py::arg("light"), py::arg("k"), py::arg("bias") = py::none(),
          py::arg("pedestal") = py::none(), py::arg("out") = py::none(),
          "The light with the dark frame scaled by k/255 subtracted, by the program's rule and kernels:\n"
          "S = floor(d*k/255) (b + floor(max(0, d-b)*k/255) over a bias b), C = t - S, never below 0;\n"
          "float samples S = d*k/255 (b + (d-b)*k/255), C = t - S, 0 below 0, NaN kept.\n"
          "Over the area both share; the light's other samples are kept. Returns a new array, or out\n"
          "(an array of the light's kind, which may be the light itself) written in place.");
    m.def("read", &read_picture_file, py::arg("path"),
          "(array, header) of a FITS, TIFF, camera raw or BMP file, read by the program's own readers:\n"
          "(height, width) or (height, width, 3) red, green, blue; header a dict of its cards.");
    m.def("write", &write_array_file, py::arg("path"), py::arg("array"), py::arg("header") = py::none(),
          "Writes the array in the kind of file its name's extension says (FITS, .fz, TIFF or BMP),\n"
          "with the header's cards, through a temporary file renamed into place.");
    // The py::arg entries are matched to the C++ parameters by position, so their order must
    // follow calibrate()'s. The pedestal is keyword-only here, unlike in best_scale() and
    // subtract(), where it may follow the bias.
    m.def("calibrate", &calibrate, py::arg("dark"), py::arg("light_paths"), py::arg("out"),
          py::arg("bias") = py::none(), py::arg("scale") = "auto", py::kw_only(), py::arg("pedestal") = py::none(),
          py::arg("overwrite") = false, py::arg("shard") = py::none(), py::arg("workers") = py::none(),
          py::arg("table") = true,
          "Calibrates the lights with the dark frame as `quarnel --batch` does, into the folder out, and\n"
          "returns the rows of its table. scale: 'auto' or a percentage from 0 to 100. shard=(I, N): the I-th, (I+N)-th, ...\n"
          "light only, its table scales-I-of-N.tsv. table=False writes no table (the rows are returned).");
    m.def("scales_table", &table_bytes, py::arg("rows"),
          "scales.tsv's text (UTF-8 bytes) for the rows, as the batch writes it.");
    m.def(
        "write_scales_table",
        [](const py::handle &folder, const std::vector<FrameRow> &rows, const std::string &name) {
            // The path is converted first, while the GIL is held. The rows have already become C++
            // values by then and can be written without it.
            const QString path = path_of(folder);
            const py::gil_scoped_release working;
            write_scales_table(path, qtext(name), rows);
        },
        py::arg("folder"), py::arg("rows"), py::arg("name") = "scales.tsv",
        "Writes folder/scales.tsv for the rows in the order given, as the batch writes it.");
    m.def(
        "merge_tables",
        [](const py::handle &folder) {
            const QString path = path_of(folder);
            const py::gil_scoped_release working;
            // The result becomes a Python int only after the lambda has returned, when the GIL is
            // held again.
            return merge_shard_tables(path);
        },
        py::arg("folder"), "Merges the shards' tables in the folder into its scales.tsv, as "
                           "`quarnel --merge-tables` does. Returns the number of rows.");
}
