#pragma once
// Failures are exceptions whose message is the exact text the user sees in
// the error box. Each fault the program reports has one maker here, so the
// wording lives in one place.
#include <QString>
#include <QStringList>
#include <exception>
#include <stdexcept>

class QuarnelError : public std::runtime_error {
public:
    explicit QuarnelError(const QString &message);
    QString message() const;
};

QuarnelError unknown_error();
QuarnelError out_of_memory_error();
// The text a person sees for whatever was thrown: a QuarnelError's own,
// "Out of memory" for std::bad_alloc, another exception's what() where it
// says anything, else "Unknown error".
QString exception_message(const std::exception_ptr &error);
QuarnelError unable_to_write(const QString &path, const QString &reason);
QuarnelError cannot_open_file(const QString &path, const QString &reason);
QuarnelError not_a_regular_file(const QString &path);
QString not_a_regular_file_reason();
QString file_cut_short_reason();
QString cannot_create_folder_reason(const QString &folder, const QString &reason);
QuarnelError file_too_large(const QString &path, qint64 size, qint64 max_bytes);
QuarnelError no_settings_folder();
// Names the files past the first two.
QuarnelError too_many_files(const QStringList &paths);
QuarnelError cannot_create_file(const QString &path, const QString &reason);
QuarnelError unknown_picture_extension(const QString &extension);
QuarnelError bitmap_not_valid();
QuarnelError picture_too_large(qint64 width, qint64 height, qint64 max_side, qint64 max_bitmap_bytes);
// A FITS or TIFF picture past the limits, its samples named as
// sample_kind_text() does ("16-bit mono").
QuarnelError picture_samples_too_large(qint64 width, qint64 height, const QString &sample_kind, qint64 max_side,
                                       qint64 max_bytes);
// Not one thread for Qt's painting could start (see painting_threads.h).
QuarnelError no_painting_thread();
// A picture within the limit for one that, with the other picture of the
// pair, passes the limit for both; `room` is what the other leaves.
QuarnelError pair_too_large(qint64 width, qint64 height, const QString &sample_kind, qint64 bytes, qint64 max_pair_bytes,
                            qint64 room);
QuarnelError floating_point_overflow();
// A bias frame whose kind of picture (samples and size, as "16-bit colour
// 6000 x 4000") is not the dark frame's; `bias_is_new` when the bias frame is
// the picture being given.
QuarnelError bias_does_not_fit(const QString &bias_kind, const QString &dark_kind, bool bias_is_new);
// A pedestal (in ADU, as typed) that the dark frame's samples cannot hold.
QuarnelError pedestal_does_not_fit(const QString &pedestal, const QString &dark_kind, bool pedestal_is_new);
// Said when a command line gives both a bias frame and a pedestal.
QString bias_and_pedestal_given();
QuarnelError cannot_write_as_bmp(const QString &sample_kind);

// Picture files that do not load, in one voice: "Cannot read FITS file
// "path". " and a reason that says in plain words what is wrong and, where
// there is one, what would load. A library's own words reach the user only
// where they tell something to act on.
QuarnelError cannot_read_fits_file(const QString &path, const QString &reason);
QuarnelError cannot_read_tiff_file(const QString &path, const QString &reason);
QuarnelError cannot_read_xisf_file(const QString &path, const QString &reason);
// The files loaded first and second, by kind of samples as
// sample_kind_text() names them, and by path (none for a picture made in
// memory); `dark_is_new` when the dark frame is the picture being loaded.
QuarnelError pictures_cannot_be_combined(const QString &dark_kind, const QString &dark_path, const QString &test_kind,
                                         const QString &test_path, bool dark_is_new);
// The reasons, for either kind of file where both can have them.
QString not_this_kind_reason(const QString &kind); // "It is not a FITS file"
QString no_image_reason();
QString no_pixels_reason();
QString cut_short_before_image_reason();
QString file_larger_than_reason(qint64 max_mib);
QString header_damaged_reason();
QString image_data_damaged_reason();
// A FITS image whose axes make no picture: its axes, leaving out trailing
// ones of length 1, and the length of the third.
QString fits_image_shape_reason(int axes, qint64 planes);
// Tiles compressed by a method that is not read; an empty name for one that
// has none.
QString fits_tile_compression_reason(const QString &method);
// TIFF samples of a kind not read: bits, and "unsigned", "signed" or "float".
QString tiff_samples_reason(int bits, const QString &format);
QString tiff_photometric_reason();
// XISF images of a kind not read: the sample format, the colour space with
// its channels, the compression, data not attached to the file, more than
// two axes.
QString not_xisf_reason(); // "It is not an XISF file"
QString xisf_sample_format_reason(const QString &format);
QString xisf_colour_space_reason(const QString &space, qint64 channels);
QString xisf_compression_reason(const QString &codec);
QString xisf_location_reason();
QString xisf_dimensions_reason(int axes);
// A camera raw file that cannot be read: "Cannot read raw file "path". reason".
QuarnelError cannot_read_raw_file(const QString &path, const QString &reason);
// A load stopped because its result is no longer wanted (a newer load, a
// closed window): "Loading file "path" was cancelled".
QuarnelError load_cancelled(const QString &path);
QuarnelError not_a_floating_point_value(const QString &text);
// A file to read or write in the background, whose thread the system refused.
QuarnelError cannot_start_reading(const QString &path, const QString &reason);
QuarnelError cannot_start_writing(const QString &path, const QString &reason);
// Background work whose thread the system refused: a computation of
// numbers (the scale analysis, the statistics), a batch run.
QuarnelError cannot_start_computation(const QString &reason);
QuarnelError cannot_start_batch(const QString &reason);

// A batch over many lights.
QuarnelError batch_folder_holds_light(const QString &folder, const QString &light);
QuarnelError batch_lights_share_name(const QString &first, const QString &second);
QuarnelError batch_dark_is_empty(const QString &path);
QuarnelError batch_light_is_empty(const QString &path);
QuarnelError batch_output_exists(const QString &path);
// A light of another size, kind or colour mosaic than the dark frame:
// "... is 16-bit mono 512 x 384, the dark frame ... 16-bit mono 1024 x 768".
QuarnelError batch_light_does_not_fit(const QString &light, const QString &light_kind, const QString &dark,
                                      const QString &dark_kind);
// A bias frame whose mosaic does not fall on the dark frame's.
QuarnelError batch_bias_mosaic_differs(const QString &bias, const QString &bias_mosaic, const QString &dark,
                                       const QString &dark_mosaic);
// A file in the output folder that is one of the batch's inputs (`role`:
// "the dark frame", "the bias frame", "the light \"x\""), by any name.
QuarnelError batch_output_is_input(const QString &path, const QString &role);
QuarnelError batch_output_pedestal_does_not_fit(const QString &value, const QString &kind);
// The batch's command line, used wrongly.
QuarnelError batch_needs(const QString &option_and_meaning);
QuarnelError batch_scale_not_understood(const QString &text);
QuarnelError batch_scale_past_limit(const QString &text, const QString &limit);
QuarnelError batch_max_scale_not_understood(const QString &text);
QuarnelError batch_output_pedestal_not_understood(const QString &text);
QuarnelError batch_options_without_batch();
QuarnelError batch_bias_or_pedestal();
QuarnelError batch_pedestal_not_understood(const QString &text);
// The Batch window, started without what it needs.
QuarnelError batch_needs_dark_frame();
QuarnelError batch_needs_lights();
QuarnelError batch_needs_output_folder();

// Not faults: what the status line says when a new picture put another out
// of the pair. The picture closed because the two cannot be combined (its
// file's name and kind, and the new picture's kind), a bias frame or a
// pedestal that does not fit a new dark frame.
QString picture_closed_text(bool test_closed, const QString &closed_file, const QString &closed_kind,
                            const QString &new_kind);
QString bias_frame_dropped_text(const QString &bias_file, const QString &bias_kind, const QString &dark_kind);
QString pedestal_dropped_text(const QString &pedestal, const QString &dark_kind);

// Not a fault: what the export says when there is nothing to write yet.
QString nothing_to_export_text();
// Said after the reason a settings file cannot be read.
QString settings_left_alone_text();

// A master frame made of many frames.
QuarnelError master_needs(const QString &option_and_meaning);
// An option's value that is not one it takes: "--combine takes median or
// mean, not "avg"".
QuarnelError master_value_not_understood(const QString &option, const QString &takes, const QString &text);
QuarnelError master_rejection_needs_mean();
QuarnelError master_options_without_master();
QuarnelError master_option_not_for_master(const QString &option);
QuarnelError master_output_not_fits(const QString &path);
QuarnelError master_output_exists(const QString &path);
QuarnelError master_output_is_frame(const QString &path);
// A frame unlike the first: what it is and what the first is ("4000 x 3000
// pixels", "mono", "a mosaic RGGB with rows top down").
QuarnelError master_frame_does_not_match(const QString &path, const QString &its, const QString &first_path,
                                         const QString &first_its);
// A frame whose IMAGETYP names the other kind than the first's.
QuarnelError master_frames_of_two_kinds(const QString &path, const QString &kind, const QString &first_path,
                                        const QString &first_kind);
QuarnelError master_cancelled();
// The Masters window, started without what it needs.
QuarnelError masters_need_frames();
QuarnelError masters_need_output();
