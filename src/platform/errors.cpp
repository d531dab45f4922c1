/*
 * Puts failures into the words the user reads. Functions that return a QuarnelError build it and
 * leave the throw to the caller; those that return a QString give either a reason, to be set into
 * an error that names the file, or a notice that stands by itself. File names pass through
 * shown_file_name() before they enter a text, and byte limits are shown in MiB by a shift of 20
 * bits. exception_message() goes the other way, from a caught exception back to its text.
 */
#include "platform/errors.h"

#include "platform/file_name.h"

#include <new>

// toStdString() encodes as UTF-8, so what() holds UTF-8 bytes whatever the system's locale is.
QuarnelError::QuarnelError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

// Must decode as the constructor encoded: reading the bytes in a local 8-bit encoding could garble
// file names outside ASCII.
QString QuarnelError::message() const
{
    return QString::fromUtf8(what());
}

QuarnelError unknown_error() { return QuarnelError(QStringLiteral("Unknown error")); }
QuarnelError out_of_memory_error() { return QuarnelError(QStringLiteral("Out of memory")); }

// The error must not be null, since rethrowing a null pointer is undefined; MasterJob checks
// before it calls. The order of the handlers matters: QuarnelError and std::bad_alloc both derive
// from std::exception, so that handler, placed first, would take them too.
QString exception_message(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QuarnelError &quarnel_error) {
        return quarnel_error.message();
    } catch (const std::bad_alloc &) {
        // The library's own what() text for this is not written for users, so it is replaced.
        return out_of_memory_error().message();
    } catch (const std::exception &other) {
        // An exception may carry an empty text; the fallback keeps the message from being blank.
        const QString text = QString::fromUtf8(other.what());
        return text.isEmpty() ? unknown_error().message() : text;
    } catch (...) {
        // Reached by thrown values outside std::exception, such as an int.
        return unknown_error().message();
    }
}

QuarnelError unable_to_write(const QString &path, const QString &reason)
{
    // One arg() call with both texts fills the markers in a single pass. With a file named
    // "a%2.fits", chained calls would put the reason into the file's name; this way the name stays
    // as it is. The other messages that take a file name and a reason do the same.
    return QuarnelError(QStringLiteral("Unable to write to %1. %2").arg(shown_file_name(path), reason));
}

// Also used for reads that fail after the opening, as in the scratch file of a decoded frame.
QuarnelError cannot_open_file(const QString &path, const QString &reason)
{
    return QuarnelError(QStringLiteral("Cannot open file \"%1\". %2").arg(shown_file_name(path), reason));
}

QString not_a_regular_file_reason() { return QStringLiteral("Not a regular file"); }

QuarnelError not_a_regular_file(const QString &path)
{
    return cannot_open_file(path, not_a_regular_file_reason());
}

// The reason for a read that reaches the end before it has all its bytes, where errno says
// nothing.
QString file_cut_short_reason() { return QStringLiteral("The file was cut short while it was read"); }

// The size is shown in bytes and the limit in MiB: a limit of 268435456 bytes reads as 256 MiB.
// The shift rounds down, so a limit that is no whole number of MiB shows smaller than it is.
QuarnelError file_too_large(const QString &path, qint64 size, qint64 max_bytes)
{
    return cannot_open_file(path, QStringLiteral("Too large: %1 bytes, the limit is %2 MiB").arg(size).arg(max_bytes >> 20));
}

// A text and not an error, so the caller can set it into a message of its own.
QString cannot_create_folder_reason(const QString &folder, const QString &reason)
{
    return QStringLiteral("Cannot create folder \"%1\". %2").arg(shown_file_name(folder), reason);
}

// Covers failed writes too: the scratch file reports a full disk through this.
QuarnelError cannot_create_file(const QString &path, const QString &reason)
{
    return QuarnelError(QStringLiteral("Cannot create file \"%1\". %2").arg(shown_file_name(path), reason));
}

// The extension comes without its dot, which the text adds: "xyz" is shown as (.xyz).
QuarnelError unknown_picture_extension(const QString &extension)
{
    return QuarnelError(QStringLiteral("Unknown picture file extension (.%1)").arg(extension));
}

QuarnelError bitmap_not_valid() { return QuarnelError(QStringLiteral("Bitmap image is not valid")); }

QuarnelError picture_too_large(qint64 width, qint64 height, qint64 max_side, qint64 max_bitmap_bytes)
{
    // Each chained arg() fills the lowest marker left, so the calls must keep the order of the
    // numbers in the text.
    return QuarnelError(
        QStringLiteral("Picture too large: %1 x %2 pixels. The limit is %3 pixels on a side and %4 MiB at 24 bits per pixel")
            .arg(width)
            .arg(height)
            .arg(max_side)
            .arg(max_bitmap_bytes >> 20));
}
QuarnelError picture_samples_too_large(qint64 width, qint64 height, const QString &sample_kind, qint64 max_side,
                                       qint64 max_bytes)
{
    // The sample kind goes in before the last two numbers, so it must hold no place marker, or a
    // later call would fill that one.
    return QuarnelError(
        QStringLiteral("Picture too large: %1 x %2 pixels, %3. The limit is %4 pixels on a side and %5 MiB of samples")
            .arg(width)
            .arg(height)
            .arg(sample_kind)
            .arg(max_side)
            .arg(max_bytes >> 20));
}

namespace {

// A picture named by its file, where it has one.
QString named(const QString &what, const QString &path)
{
    // "The test image" with no path stays as it is; with the path of t.fits, the quoted name
    // follows it.
    return path.isEmpty() ? what : QStringLiteral("%1 \"%2\"").arg(what, shown_file_name(path));
}

} // namespace

// The picture just opened is called "this" and the one already there "the". With dark_is_new false
// the text runs: The dark frame is ..., this test image is ...: they cannot be combined.
QuarnelError pictures_cannot_be_combined(const QString &dark_kind, const QString &dark_path, const QString &test_kind,
                                         const QString &test_path, bool dark_is_new)
{
    const QString dark = named(dark_is_new ? QStringLiteral("This dark frame") : QStringLiteral("The dark frame"), dark_path);
    const QString test = named(dark_is_new ? QStringLiteral("the test image") : QStringLiteral("this test image"), test_path);
    return QuarnelError(QStringLiteral("%1 is %2, %3 is %4: they cannot be combined").arg(dark, dark_kind, test, test_kind));
}

QuarnelError bias_does_not_fit(const QString &bias_kind, const QString &dark_kind, bool bias_is_new)
{
    // Both sentences name the bias frame's kind first and the dark frame's second, so one arg()
    // call serves either.
    return QuarnelError(
        (bias_is_new ? QStringLiteral("This bias frame is %1, the dark frame is %2: the bias frame must be of the "
                                      "dark frame's kind and size")
                     : QStringLiteral("The bias frame is %1, this dark frame is %2: the bias frame must be of the "
                                      "dark frame's kind and size"))
            .arg(bias_kind, dark_kind));
}

// The pedestal comes as text, so it is shown with the digits the caller gave it.
QuarnelError pedestal_does_not_fit(const QString &pedestal, const QString &dark_kind, bool pedestal_is_new)
{
    return QuarnelError(
        (pedestal_is_new ? QStringLiteral("A pedestal of %1 ADU does not fit the dark frame's samples (%2)")
                         : QStringLiteral("The pedestal of %1 ADU does not fit this dark frame's samples (%2)"))
            .arg(pedestal, dark_kind));
}

// Not an error: the bias frame wins and the work can go on. batch_bias_or_pedestal() is the
// refusal for the same pair on the command line.
QString bias_and_pedestal_given()
{
    return QStringLiteral("Only one bias can be in force: the bias frame is used, the pedestal is left out");
}

// The reasons that begin with "Its" or "It" are meant to follow such a sentence, where they refer
// to the file just named.
QuarnelError cannot_read_fits_file(const QString &path, const QString &reason)
{
    return QuarnelError(QStringLiteral("Cannot read FITS file \"%1\". %2").arg(shown_file_name(path), reason));
}

QuarnelError cannot_read_tiff_file(const QString &path, const QString &reason)
{
    return QuarnelError(QStringLiteral("Cannot read TIFF file \"%1\". %2").arg(shown_file_name(path), reason));
}

QuarnelError cannot_read_xisf_file(const QString &path, const QString &reason)
{
    return QuarnelError(QStringLiteral("Cannot read XISF file \"%1\". %2").arg(shown_file_name(path), reason));
}

// Has a text of its own because not_this_kind_reason() puts "a" before the kind, and XISF takes
// "an".
QString not_xisf_reason() { return QStringLiteral("It is not an XISF file"); }

QString xisf_sample_format_reason(const QString &format)
{
    // An empty format still gives a whole sentence: "Its samples are of no format named, which are
    // not read". The formats listed are plain text, so a change in what the reader takes must be
    // made here too.
    return QStringLiteral("Its samples are %1, which are not read: UInt8, UInt16, UInt32, Float32 and Float64 "
                          "samples load")
        .arg(format.isEmpty() ? QStringLiteral("of no format named") : format);
}

// The space and the channels are judged together: RGB with 4 channels is refused although RGB
// itself loads, and the text shows both.
QString xisf_colour_space_reason(const QString &space, qint64 channels)
{
    return QStringLiteral("Its image is %1 with %2 channels: Gray with 1 channel (mono) and RGB with 3 (colour) load")
        .arg(space)
        .arg(channels);
}

QString xisf_compression_reason(const QString &codec)
{
    return QStringLiteral("Its data is compressed as %1, which is not read: zlib, lz4, lz4hc and zstd, shuffled or "
                          "not, load")
        .arg(codec);
}

QString xisf_location_reason()
{
    return QStringLiteral("Its image data is not attached to the file: monolithic files, the data after the "
                          "header, load");
}

QString xisf_dimensions_reason(int axes)
{
    return QStringLiteral("Its image has %1 axes: a picture has 2").arg(axes);
}

// The kind follows the article "a", so it has to be a name that goes with it.
QString not_this_kind_reason(const QString &kind) { return QStringLiteral("It is not a %1 file").arg(kind); }
QString no_image_reason() { return QStringLiteral("The file holds no image"); }
QString no_pixels_reason() { return QStringLiteral("The image has no pixels"); }
QString cut_short_before_image_reason() { return QStringLiteral("The file is cut short: it ends before its image"); }

// Takes the limit in MiB already, unlike file_too_large(), which takes bytes and shifts them.
QString file_larger_than_reason(qint64 max_mib)
{
    return QStringLiteral("The file is larger than %1 MiB").arg(max_mib);
}

QString header_damaged_reason() { return QStringLiteral("Its header is damaged"); }
QString image_data_damaged_reason() { return QStringLiteral("Its image data is damaged"); }

// With 3 axes the number of planes is what is wrong, so 3 axes with 4 planes gives "Its image has
// 4 planes". For other shapes the planes are not looked at, and 1 axis gets the singular word.
QString fits_image_shape_reason(int axes, qint64 planes)
{
    const QString loads = QStringLiteral("a picture has 2 axes (mono), or 3 with 3 planes (colour)");
    if (axes == 3)
        return QStringLiteral("Its image has %1 planes: %2").arg(planes).arg(loads);
    // The first arg() fills the number; the second fills the word and the closing clause together.
    return QStringLiteral("Its image has %1 %2: %3").arg(axes).arg(axes == 1 ? QStringLiteral("axis") : QStringLiteral("axes"), loads);
}

// The method is empty when its name is not known; the sentence then does without it instead of
// showing a gap.
QString fits_tile_compression_reason(const QString &method)
{
    const QString loads = QStringLiteral("tiles compressed with RICE_1, GZIP_1 or GZIP_2 load");
    if (method.isEmpty())
        return QStringLiteral("Its tiles are compressed by a method that is not read: %1").arg(loads);
    return QStringLiteral("Its tiles are compressed with %1, which is not read: %2").arg(method, loads);
}

// The depth and the format are named together, since one depth may load in one format and not in
// another: 32-bit loads as float but not as an integer.
QString tiff_samples_reason(int bits, const QString &format)
{
    return QStringLiteral("Its samples are %1-bit %2, which are not read: 8-bit and 16-bit unsigned and 32-bit float "
                          "samples load")
        .arg(bits)
        .arg(format);
}

QString tiff_photometric_reason()
{
    return QStringLiteral("Its pixels are neither grey (1 sample, black at zero) nor RGB (3 samples), the two kinds "
                          "that load");
}

QuarnelError cannot_read_raw_file(const QString &path, const QString &reason)
{
    return QuarnelError(QStringLiteral("Cannot read raw file \"%1\". %2").arg(shown_file_name(path), reason));
}

QuarnelError load_cancelled(const QString &path)
{
    return QuarnelError(QStringLiteral("Loading file \"%1\" was cancelled").arg(shown_file_name(path)));
}

QuarnelError cannot_write_as_bmp(const QString &sample_kind)
{
    return QuarnelError(QStringLiteral("A %1 picture cannot be written as a BMP file").arg(sample_kind));
}

// The picture's size is rounded up and the room left rounded down, so one that misses by a byte
// does not seem to fit. With 104857601 bytes and room for 104857600, the text says 101 MiB against
// 100 MiB; both rounded down would read 100 against 100.
QuarnelError pair_too_large(qint64 width, qint64 height, const QString &sample_kind, qint64 bytes, qint64 max_pair_bytes,
                            qint64 room)
{
    return QuarnelError(QStringLiteral("Picture too large: %1 x %2 pixels, %3 (%4 MiB). Both pictures together may "
                                       "take %5 MiB of samples: the other picture leaves %6 MiB")
                            .arg(width)
                            .arg(height)
                            .arg(sample_kind)
                            .arg((bytes + (1 << 20) - 1) >> 20)
                            .arg(max_pair_bytes >> 20)
                            .arg(room >> 20));
}

QuarnelError no_painting_thread()
{
    return QuarnelError(QStringLiteral("Cannot start a thread to paint the window: the system refuses new threads "
                                       "(a limit on processes, ulimit -u, may be reached)"));
}

QuarnelError floating_point_overflow() { return QuarnelError(QStringLiteral("Floating point overflow")); }

QuarnelError not_a_floating_point_value(const QString &text)
{
    return QuarnelError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}

QuarnelError too_many_files(const QStringList &paths)
{
    QStringList left_out;
    // The list must hold at least 2 paths, or sliced(2) is out of range. The first two are the
    // ones opened: of a, b, c and d, the text names c and d.
    for (const QString &path : paths.sliced(2))
        left_out << QStringLiteral("\"%1\"").arg(shown_file_name(path));
    return QuarnelError(QStringLiteral("At most two files are opened, the dark frame and the test image. Not opened: %1")
                            .arg(left_out.join(QStringLiteral(", "))));
}

QuarnelError no_settings_folder()
{
    return QuarnelError(QStringLiteral("Cannot find a folder for the settings: neither XDG_CONFIG_HOME nor HOME names "
                                       "an absolute folder, and the user has no home folder"));
}

// "This file" is not named here, so the text must follow one that names the settings file.
QString settings_left_alone_text()
{
    return QStringLiteral("Quarnel starts with its default settings and leaves this file as it is.");
}

// The closed picture is named with its file and kind, the new one by its kind alone. test_closed
// tells which of the two went: true means a new dark frame closed the test image.
QString picture_closed_text(bool test_closed, const QString &closed_file, const QString &closed_kind,
                            const QString &new_kind)
{
    return (test_closed ? QStringLiteral("Closed the test image %1 (%2): it cannot be combined with the new dark "
                                         "frame (%3)")
                        : QStringLiteral("Closed the dark frame %1 (%2): it cannot be combined with the new test "
                                         "image (%3)"))
        .arg(shown_file_name(closed_file), closed_kind, new_kind);
}

QString bias_frame_dropped_text(const QString &bias_file, const QString &bias_kind, const QString &dark_kind)
{
    return QStringLiteral("Dropped the bias frame %1 (%2): it does not fit the new dark frame (%3)")
        .arg(shown_file_name(bias_file), bias_kind, dark_kind);
}

// Speaks of the dark frame's samples, not its size: unlike a bias frame, a pedestal is one value
// and has no size to match.
QString pedestal_dropped_text(const QString &pedestal, const QString &dark_kind)
{
    return QStringLiteral("Cleared the pedestal of %1 ADU: the new dark frame's samples (%2) cannot hold it")
        .arg(pedestal, dark_kind);
}

QString nothing_to_export_text() { return QStringLiteral("There is no scaled dark frame to export yet."); }

QuarnelError batch_folder_holds_light(const QString &folder, const QString &light)
{
    return QuarnelError(QStringLiteral("The output folder \"%1\" holds the light \"%2\": its result would replace it. "
                                       "Choose another folder")
                            .arg(shown_file_name(folder), shown_file_name(light)));
}

// Results take the file names of their lights, so lights of one name from two folders would end as
// one file in the output folder.
QuarnelError batch_lights_share_name(const QString &first, const QString &second)
{
    return QuarnelError(QStringLiteral("The lights \"%1\" and \"%2\" have one file name: their results would "
                                       "replace each other")
                            .arg(shown_file_name(first), shown_file_name(second)));
}

QuarnelError batch_dark_is_empty(const QString &path)
{
    return QuarnelError(QStringLiteral("The dark frame \"%1\" holds no picture").arg(shown_file_name(path)));
}

QuarnelError batch_light_is_empty(const QString &path)
{
    return QuarnelError(QStringLiteral("The light \"%1\" holds no picture").arg(shown_file_name(path)));
}

QuarnelError batch_output_exists(const QString &path)
{
    return QuarnelError(QStringLiteral("Skipped: \"%1\" exists already and was not written by this batch "
                                       "with this dark frame").arg(shown_file_name(path)));
}

QuarnelError batch_light_does_not_fit(const QString &light, const QString &light_kind, const QString &dark,
                                      const QString &dark_kind)
{
    return QuarnelError(QStringLiteral("Not calibrated: the light \"%1\" is %2, the dark frame \"%3\" is %4")
                            .arg(shown_file_name(light), light_kind, shown_file_name(dark), dark_kind));
}

// The mosaic texts come after "has", where the kinds in other messages come after "is", so they
// must be phrased for that.
QuarnelError batch_bias_mosaic_differs(const QString &bias, const QString &bias_mosaic, const QString &dark,
                                       const QString &dark_mosaic)
{
    return QuarnelError(QStringLiteral("The bias frame \"%1\" has %2, the dark frame \"%3\" has %4")
                            .arg(shown_file_name(bias), bias_mosaic, shown_file_name(dark), dark_mosaic));
}

// The role is a phrase that follows "is", such as "the dark frame".
QuarnelError batch_output_is_input(const QString &path, const QString &role)
{
    return QuarnelError(QStringLiteral("Not written: \"%1\" is %2, which the batch never replaces")
                            .arg(shown_file_name(path), role));
}

QuarnelError batch_output_pedestal_does_not_fit(const QString &value, const QString &kind)
{
    return QuarnelError(QStringLiteral("An output pedestal of %1 ADU cannot be added to %2 samples: it must be a "
                                       "whole number they can hold").arg(value, kind));
}

// The option and its meaning arrive as one text, dashes included, so one function serves for
// whichever option is lacking.
QuarnelError batch_needs(const QString &option_and_meaning)
{
    return QuarnelError(QStringLiteral("--batch needs %1").arg(option_and_meaning));
}

// The range is written out in the text; it must be changed together with the check that refuses
// the value. This one ends at 100, that of --max-scale at 300.
QuarnelError batch_scale_not_understood(const QString &text)
{
    return QuarnelError(QStringLiteral("--scale takes auto or a percentage from 0 to 100, not \"%1\"").arg(text));
}

// For a percentage that was understood but is too high: 90 with a limit of 80 gives "--scale 90
// lies past --max-scale 80".
QuarnelError batch_scale_past_limit(const QString &text, const QString &limit)
{
    return QuarnelError(QStringLiteral("--scale %1 lies past --max-scale %2").arg(text, limit));
}

QuarnelError batch_max_scale_not_understood(const QString &text)
{
    return QuarnelError(QStringLiteral("--max-scale takes a percentage from 0 to 300, not \"%1\"").arg(text));
}

QuarnelError batch_output_pedestal_not_understood(const QString &text)
{
    return QuarnelError(QStringLiteral("--output-pedestal takes a number of ADU, not \"%1\"").arg(text));
}

// The options are listed by hand, so a new option of the batch has to be added to this text.
QuarnelError batch_options_without_batch()
{
    return QuarnelError(QStringLiteral("--dark, --out, --scale, --max-scale, --output-pedestal, --no-clip and --overwrite belong to a --batch run"));
}

// This and the next two speak to the user of the window, where batch_needs() names options of the
// command line.
QuarnelError batch_needs_dark_frame()
{
    return QuarnelError(QStringLiteral("Load a dark frame in the main window first: every light is calibrated with it"));
}

QuarnelError batch_needs_lights() { return QuarnelError(QStringLiteral("Add the lights to calibrate first")); }

QuarnelError batch_needs_output_folder()
{
    return QuarnelError(QStringLiteral("Choose the output folder the calibrated lights are written to"));
}

QuarnelError batch_bias_or_pedestal()
{
    return QuarnelError(QStringLiteral("--batch takes --bias BIAS or --pedestal ADU, not both"));
}

QuarnelError batch_pedestal_not_understood(const QString &text)
{
    return QuarnelError(QStringLiteral("--pedestal takes a number of ADU, not \"%1\"").arg(text));
}

QuarnelError cannot_start_reading(const QString &path, const QString &reason)
{
    return QuarnelError(QStringLiteral("Cannot start reading file \"%1\": %2").arg(shown_file_name(path), reason));
}

QuarnelError cannot_start_writing(const QString &path, const QString &reason)
{
    return QuarnelError(QStringLiteral("Cannot start writing file \"%1\": %2").arg(shown_file_name(path), reason));
}

// MasterJob::start() passes the refusal of its thread runner here, so the reason tells why no
// thread started and not what is wrong with a frame.
QuarnelError cannot_start_computation(const QString &reason)
{
    return QuarnelError(QStringLiteral("Cannot start the computation: %1").arg(reason));
}

QuarnelError cannot_start_batch(const QString &reason)
{
    return QuarnelError(QStringLiteral("Cannot start the batch: %1").arg(reason));
}

QuarnelError master_needs(const QString &option_and_meaning)
{
    return QuarnelError(QStringLiteral("--master needs %1").arg(option_and_meaning));
}

// The option comes without its dashes, which the text adds, while master_needs() expects them in
// what it is given. "sigma" is shown as --sigma.
QuarnelError master_value_not_understood(const QString &option, const QString &takes, const QString &text)
{
    return QuarnelError(QStringLiteral("--%1 takes %2, not \"%3\"").arg(option, takes, text));
}

QuarnelError master_rejection_needs_mean()
{
    return QuarnelError(QStringLiteral("--reject and --sigma go with --combine mean: a median rejects nothing"));
}

// Like the batch's list, kept by hand: an option added to --master belongs here too.
QuarnelError master_options_without_master()
{
    return QuarnelError(QStringLiteral("--combine, --reject, --sigma and --imagetyp belong to a --master run"));
}

QuarnelError master_option_not_for_master(const QString &option)
{
    return QuarnelError(QStringLiteral("--%1 does not belong to a --master run").arg(option));
}

// The endings named are those is_fits_name() accepts; the two must change together.
QuarnelError master_output_not_fits(const QString &path)
{
    return QuarnelError(QStringLiteral("A master is written as a FITS file: \"%1\" does not end in .fits, .fit, .fts "
                                       "or .fz")
                            .arg(shown_file_name(path)));
}

QuarnelError master_output_exists(const QString &path)
{
    return QuarnelError(QStringLiteral("\"%1\" exists already: --overwrite replaces it").arg(shown_file_name(path)));
}

QuarnelError master_output_is_frame(const QString &path)
{
    return QuarnelError(
        QStringLiteral("The master would replace one of its own frames, \"%1\"").arg(shown_file_name(path)));
}

// The first frame is the measure for the others, so the message shows its value beside the one
// that differs. "its" and "first_its" must describe the same property, or the comparison makes no
// sense.
QuarnelError master_frame_does_not_match(const QString &path, const QString &its, const QString &first_path,
                                         const QString &first_its)
{
    return QuarnelError(QStringLiteral("The frame \"%1\" is %2, where the first frame \"%3\" is %4: a master is made "
                                       "of frames of one camera and one kind")
                            .arg(shown_file_name(path), its, shown_file_name(first_path), first_its));
}

// Both kinds follow the article "a", so they are given as nouns that fit it.
QuarnelError master_frames_of_two_kinds(const QString &path, const QString &kind, const QString &first_path,
                                        const QString &first_kind)
{
    return QuarnelError(QStringLiteral("The frame \"%1\" is a %2 by its IMAGETYP, where the first frame \"%3\" is a "
                                       "%4: a master is made of one kind (--imagetyp sets it)")
                            .arg(shown_file_name(path), kind, shown_file_name(first_path), first_kind));
}

// The cancel is an error like a failure, so exception_message() can put it into words for the end
// of a run.
QuarnelError master_cancelled() { return QuarnelError(QStringLiteral("The master was cancelled: nothing was written")); }

QuarnelError masters_need_frames() { return QuarnelError(QStringLiteral("Add at least 2 darks or biases to combine")); }

QuarnelError masters_need_output() { return QuarnelError(QStringLiteral("Choose the master's FITS file")); }
