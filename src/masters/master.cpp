/*
 * Checks, opens and combines a set of frames into one master FITS file. The constructor refuses
 * settings that cannot work, open_frames then opens and compares the frames and settles the kind,
 * the rule and the warnings, and combine_and_write uses these to make the pixels and the header;
 * the calls must come in that order. Both long steps spread their work over a Workers, whose
 * threads draw the next frame or band from an atomic counter. The caller's thread waits meanwhile,
 * reports progress and receives the first error. Cancelling is polled between pieces of work and
 * ends in an exception.
 */
#include "masters/master.h"

#include "formats/fits_card.h"
#include "formats/picture_file.h"
#include "imaging/frame_facts.h"
#include "platform/errors.h"
#include "platform/owned_threads.h"

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <sched.h>

namespace {

// Threads that run one piece of work each and hand the first exception any
// of them throws to the thread that waits for them. `stop` is set when one
// fails, so that the others end early.
class Workers {
public:
    Workers() = default;
    // Runs also when an exception leaves the scope before wait() has ended, so no thread outlives
    // the caller's locals that its work refers to. stop is set first, as joining would otherwise
    // wait for all the remaining work.
    ~Workers()
    {
        stop.store(true);
        threads_.join_all();
    }
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

    // Starts `count` threads, each running work(its number); fewer when the
    // system starts no more, and none is an error with the system's reason.
    void start(int count, const std::function<void(int worker)> &work)
    {
        for (int i = 0; i < count; ++i) {
            // The second function is called as a thread ends, with a null error when its work
            // returned normally. It counts failed threads as finished too, or wait() would never
            // return.
            const std::optional<QString> refusal = threads_.start([work, i] { work(i); }, [this](std::exception_ptr error) {
                const std::lock_guard lock(mutex_);
                // The first error is kept and later ones are dropped.
                if (error && !error_) {
                    error_ = error;
                    stop.store(true);
                }
                ++finished_;
                changed_.notify_all();
            });
            // With no thread at all the work could not be done. With at least one, the loop just
            // stops: callers hand out work by a shared counter, so the threads that run take the
            // share of those that do not.
            if (refusal && started_ == 0)
                throw cannot_start_computation(*refusal);
            if (refusal)
                break;
            // Touched by the calling thread alone, which also runs wait(). A quick thread may
            // raise finished_ before this line, which is harmless because the two are not compared
            // until wait().
            ++started_;
        }
    }

    // Waits until every thread has finished, calling `tick` whenever one
    // notifies, then throws the first error.
    void wait(const std::function<void()> &tick = {})
    {
        {
            std::unique_lock lock(mutex_);
            // Checked under the same mutex that guards finished_, so the last thread's notice
            // cannot slip in between the test and the wait.
            while (finished_ < started_) {
                changed_.wait(lock);
                // tick runs unlocked, so that workers can go on notifying. Notices sent meanwhile
                // are merged, and a wake-up may come without news, so a tick must look up the
                // current state itself.
                if (tick) {
                    lock.unlock();
                    tick();
                    lock.lock();
                }
            }
        }
        // After the join no thread can write error_ any more, so it is read without the lock.
        threads_.join_all();
        if (error_)
            std::rethrow_exception(error_);
    }
    // Wakes wait() from a worker, for a tick.
    void notify()
    {
        const std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

    // Work functions have to poll this between pieces; setting it interrupts nothing by itself.
    std::atomic<bool> stop{false};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    int finished_ = 0;
    std::exception_ptr error_;
    // Last: its threads are joined before the members they use go.
    OwnedThreads threads_;
};

// Drops the folders, so that messages stay short and no path is written into the master's HISTORY.
QString name_of(const QString &path) { return QFileInfo(path).fileName(); }

// Six significant digits without trailing zeros: 3 gives "3", 2.5 gives "2.5".
QString number_text(double value) { return QString::number(value, 'g', 6); }

QString shape_text(const MasterFrame &frame)
{
    return QStringLiteral("%1 x %2 pixels").arg(frame.width()).arg(frame.height());
}

QString channels_text(const MasterFrame &frame) { return frame.channels() == 1 ? QStringLiteral("mono") : QStringLiteral("colour"); }

// Serves as a comparison key as well as a message: open_frames refuses a frame whose text differs
// from the first one's. Trimming and upper case make " rggb" and "RGGB" equal, and any detail
// added to the text makes that check stricter.
QString mosaic_text(const MasterFrame &frame)
{
    const QString pattern = frame.origin().bayer_pattern.trimmed().toUpper();
    if (pattern.isEmpty())
        return QStringLiteral("not a mosaic");
    return QStringLiteral("a mosaic %1 with rows %2").arg(pattern, frame.rows_run_down() ? QStringLiteral("top down")
                                                                                          : QStringLiteral("bottom up"));
}

// What a frame's IMAGETYP says it is: dark or bias, as capture programs
// write it ('Dark Frame', 'DARK', 'Bias Frame', 'BIAS', 'Offset', 'Zero');
// none when it says nothing or something else, which `other` then holds.
std::optional<MasterKind> kind_of(const PictureOrigin &origin, QString &other)
{
    // Matches parts of words in any case, with dark tested first. 'Master Dark' gives dark, 'Flat
    // Field' gives none with other set to it, and a missing or blank card gives none with other
    // empty.
    const std::optional<QString> value = fits_card_value(origin.fits_cards, QStringLiteral("IMAGETYP"));
    other.clear();
    if (!value || value->trimmed().isEmpty())
        return std::nullopt;
    const QString type = value->toLower();
    if (type.contains(u"dark"))
        return MasterKind::dark;
    if (type.contains(u"bias") || type.contains(u"offset") || type.contains(u"zero"))
        return MasterKind::bias;
    other = value->trimmed();
    return std::nullopt;
}

QString kind_text(MasterKind kind) { return kind == MasterKind::dark ? QStringLiteral("dark frame") : QStringLiteral("bias frame"); }

// The least and the most of a fact over the frames that record it.
struct Spread {
    int known = 0;
    double sum = 0;
    double least = 0, most = 0;
    QString least_frame, most_frame;
    void add(const std::optional<double> &value, const QString &frame)
    {
        // An unrecorded or non-finite value is left out altogether, so it spoils neither the sum
        // nor the comparisons.
        if (!value || !std::isfinite(*value))
            return;
        // The test for known == 0 keeps the initial zeros out: with temperatures of -10 and -12,
        // most must become -10 and not stay 0. On equal values the earlier frame keeps its name.
        if (known == 0 || *value < least) {
            least = *value;
            least_frame = frame;
        }
        if (known == 0 || *value > most) {
            most = *value;
            most_frame = frame;
        }
        sum += *value;
        ++known;
    }
    // Callers test known > 0 first. Exposures of 300, 300 and 310 give 910 / 3 = 303.33.
    double mean() const { return sum / known; }
};

// Printable ASCII for a header card.
QString card_text(const QString &text)
{
    QString ascii;
    // FITS header text is limited to these characters; others, such as a degree sign or an
    // accented letter in a file name, become "?".
    for (const QChar c : text)
        ascii += c.unicode() >= 0x20 && c.unicode() < 0x7f ? c : QChar(u'?');
    return ascii;
}

// HISTORY cards of a text, cut into cards of 72 characters.
void add_history(QStringList &cards, const QString &text)
{
    const QString ascii = card_text(text);
    // "HISTORY " takes 8 of a card's 80 columns, which leaves 72. A text of 100 characters gives
    // cards of 72 and 28, the second padded with spaces to 80; an empty text gives none.
    for (qsizetype at = 0; at < ascii.size(); at += 72)
        cards << (QStringLiteral("HISTORY ") + ascii.mid(at, 72)).leftJustified(80, u' ');
}

// The first frame's cards that stay true of the master: those that say
// what the master is, and its history, are the master's own.
QStringList kept_frame_cards(const QStringList &cards)
{
    // Holds the keywords combine_and_write writes itself, which would otherwise appear twice, and
    // others that describe a single exposure, such as DATE-END. A new card of the master's own
    // belongs here too.
    static const QStringList own = {QStringLiteral("EXPTIME"),  QStringLiteral("EXPOSURE"), QStringLiteral("CCD-TEMP"),
                                    QStringLiteral("DATE-OBS"), QStringLiteral("IMAGETYP"), QStringLiteral("NCOMBINE"),
                                    QStringLiteral("COMBINE"),  QStringLiteral("REJECT"),   QStringLiteral("REJLOW"),
                                    QStringLiteral("REJHIGH"),  QStringLiteral("REJSHARE"), QStringLiteral("EXPSPRD"),
                                    QStringLiteral("TEMPSPRD"), QStringLiteral("HISTORY"),  QStringLiteral("COMMENT"),
                                    QStringLiteral("ROWORDER"), QStringLiteral("BAYERPAT"), QStringLiteral("DATE-END")};
    QStringList kept;
    bool dropped = false;
    for (const QString &card : cards) {
        const QString keyword = card.left(8).trimmed().toUpper();
        // CONTINUE carries on the long string of the card before it, so it must share that card's
        // fate. Skipping it leaves dropped set, which removes a whole run of them.
        if (keyword == u"CONTINUE" && dropped)
            continue;
        dropped = own.contains(keyword);
        if (!dropped)
            kept << card;
    }
    return kept;
}

} // namespace

int available_cores()
{
    // The affinity mask counts the cores this process may use: bound to 4 cores of a 16-core
    // machine, it gets 4. The fallback can report 0 when the number is unknown, hence the lower
    // bound of 1.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

QString combine_rule_text(const CombineRule &rule)
{
    // A median ignores the rejection in the rule, whatever it holds. The text goes into the
    // master's HISTORY and the closing message.
    if (rule.method == CombineMethod::median)
        return QStringLiteral("median");
    switch (rule.rejection) {
    case Rejection::none:
        return QStringLiteral("mean");
    case Rejection::sigma:
        return QStringLiteral("mean of the samples kept by sigma rejection (low %1, high %2)")
            .arg(number_text(rule.low), number_text(rule.high));
    case Rejection::winsor:
        return QStringLiteral("mean of the samples winsorized at (low %1, high %2) sigma")
            .arg(number_text(rule.low), number_text(rule.high));
    }
    // Reached just for a value outside the enumeration. The switch has no default, so that
    // compilers can warn when an enumerator is added and not handled.
    return QString();
}

// Makes every check that needs no frame to be opened, so that a bad output name fails at once and
// not after the combining. rule_ is copied from settings_, as the parameter has already been moved
// from.
Master::Master(MasterSettings settings)
    : settings_(std::move(settings))
    , rule_(settings_.rule)
{
    if (settings_.frames.size() < 2)
        throw master_needs(QStringLiteral("at least 2 frames to combine"));
    const QString &output = settings_.output;
    if (output.isEmpty())
        throw master_needs(QStringLiteral("--out FILE, the master's FITS file"));
    if (!is_fits_name(output))
        throw master_output_not_fits(output);
    const QFileInfo target(output);
    if (!QFileInfo(target.absolutePath()).isDir())
        throw cannot_create_file(output, QString::fromLocal8Bit(std::strerror(ENOENT)));
    if (target.exists()) {
        // Never made to replace a folder or a device, after all the work.
        if (!target.isFile())
            throw cannot_create_file(output, not_a_regular_file_reason());
        // Canonical paths see through links and "..", so a frame is recognised under another name.
        // A frame that does not exist gives an empty path, which cannot equal that of the existing
        // target.
        const QString canonical = target.canonicalFilePath();
        for (const QString &frame : settings_.frames)
            if (QFileInfo(frame).canonicalFilePath() == canonical)
                throw master_output_is_frame(frame);
        // Comes after the comparison with the frames, so that overwriting, even when asked for,
        // never replaces one of them.
        if (!settings_.overwrite)
            throw master_output_exists(output);
    }
}

Master::~Master() = default;

// Sets frames_, warnings_, kind_ and rule_ afresh, so it may be called again. Throws on the first
// frame that cannot be opened or does not match, and when cancelled.
void Master::open_frames(int threads, const std::atomic<bool> &cancel)
{
    const QString scratch_folder = QFileInfo(settings_.output).absolutePath();
    const int count = int(settings_.frames.size());
    frames_.clear();
    // Given its full size before any thread starts: each worker then fills its own slots without a
    // lock, and the reference to the first frame stays valid.
    frames_.resize(std::size_t(count));
    // Opened on this thread ahead of the others, because check compares each of them with it.
    frames_[0] = open_master_frame(settings_.frames[0], scratch_folder);
    const MasterFrame &first = *frames_[0];
    const QString &first_path = settings_.frames[0];
    // Called from several workers at once; it reads the first frame and the one its own worker has
    // just opened.
    const auto check = [&](int index) {
        const MasterFrame &frame = *frames_[std::size_t(index)];
        const QString &path = settings_.frames[index];
        if (frame.width() != first.width() || frame.height() != first.height())
            throw master_frame_does_not_match(path, shape_text(frame), first_path, shape_text(first));
        if (frame.channels() != first.channels())
            throw master_frame_does_not_match(path, channels_text(frame), first_path, channels_text(first));
        if (mosaic_text(frame) != mosaic_text(first))
            throw master_frame_does_not_match(path, mosaic_text(frame), first_path, mosaic_text(first));
    };
    // Decoding a raw frame holds its file and its picture: a few at a time.
    std::atomic<int> next{1};
    {
        Workers workers;
        // At most 4 threads and no more than there are frames left to open. The constructor's
        // minimum of 2 frames keeps count - 1 at 1 or more, which clamp needs for a valid range.
        workers.start(std::clamp(std::min(threads, 4), 1, count - 1), [&](int) {
            // next++ gives each index to one worker, starting at 1 because frame 0 is already
            // open. The flags are looked at between frames, so one being opened is finished first.
            for (int index = next++; index < count && !cancel.load() && !workers.stop.load(); index = next++) {
                frames_[std::size_t(index)] = open_master_frame(settings_.frames[index], scratch_folder);
                check(index);
            }
        });
        workers.wait();
    }
    // A cancelled run can leave empty slots in frames_, and the code below reads them all.
    if (cancel.load())
        throw master_cancelled();

    warnings_.clear();
    // IMAGETYP: the setting's, else the frames' own, one kind for all.
    kind_ = settings_.kind;
    std::optional<MasterKind> frames_kind;
    QString kind_frame;
    QStringList other_types, other_kind;
    for (int i = 0; i < count; ++i) {
        QString other;
        const std::optional<MasterKind> kind = kind_of(frames_[std::size_t(i)]->origin(), other);
        if (!other.isEmpty())
            other_types << QStringLiteral("\"%1\" ('%2')").arg(name_of(settings_.frames[i]), other);
        if (!kind)
            continue;
        if (!frames_kind) {
            frames_kind = kind;
            kind_frame = settings_.frames[i];
        } else if (*kind != *frames_kind && !settings_.kind) {
            // Ten darks and one bias are refused here when no kind was set. With a kind set they
            // pass, and the frames of the other kind are named in a warning.
            throw master_frames_of_two_kinds(settings_.frames[i], kind_text(*kind), kind_frame, kind_text(*frames_kind));
        }
        if (settings_.kind && *kind != *settings_.kind)
            other_kind << QStringLiteral("\"%1\"").arg(name_of(settings_.frames[i]));
    }
    if (!other_types.isEmpty())
        warnings_ << QStringLiteral("By their IMAGETYP these are neither darks nor biases: %1").arg(other_types.join(u", "));
    // other_kind is filled only when the settings name a kind, so the dereference below holds.
    if (!other_kind.isEmpty())
        warnings_ << QStringLiteral("By their IMAGETYP these are not %1s: %2; the master is written as a %1, as asked")
                         .arg(kind_text(*settings_.kind), other_kind.join(u", "));
    if (!kind_)
        kind_ = frames_kind;
    if (!kind_)
        warnings_ << QStringLiteral("IMAGETYP is not written: the frames do not say whether they are darks or biases "
                                    "(--imagetyp dark or bias, or the Masters window's IMAGETYP, says it)");

    // Darks of other exposures or temperatures hold other dark currents.
    Spread exposure, temperature;
    for (int i = 0; i < count; ++i) {
        const FrameFacts facts = frame_facts(frames_[std::size_t(i)]->origin());
        exposure.add(facts.exposure_seconds, settings_.frames[i]);
        temperature.add(facts.sensor_celsius, settings_.frames[i]);
    }
    // Relative to the longest exposure: were the tolerance 0.01, 300 s to 302 s would pass (2
    // against 3.02) and 300 s to 304 s would warn (4 against 3.04).
    if (exposure.known > 0 && exposure.most - exposure.least > exposure_tolerance * std::abs(exposure.most))
        warnings_ << QStringLiteral("EXPTIME runs from %1 s (\"%2\") to %3 s (\"%4\"), more than %5 % apart: frames of "
                                    "different exposures hold different dark currents")
                         .arg(number_text(exposure.least), name_of(exposure.least_frame), number_text(exposure.most),
                              name_of(exposure.most_frame), number_text(exposure_tolerance * 100));
    // An absolute difference, since a share of a Celsius value means nothing near 0.
    if (temperature.known > 0 && temperature.most - temperature.least > temperature_tolerance_celsius)
        warnings_ << QStringLiteral("CCD-TEMP runs from %1 \u00b0C (\"%2\") to %3 \u00b0C (\"%4\"), more than %5 \u00b0C "
                                    "apart: frames at different temperatures hold different dark currents")
                         .arg(number_text(temperature.least), name_of(temperature.least_frame),
                              number_text(temperature.most), name_of(temperature.most_frame),
                              number_text(temperature_tolerance_celsius));
    for (const auto &[spread, keyword] : {std::pair{&exposure, "EXPTIME"}, std::pair{&temperature, "CCD-TEMP"}})
        if (spread->known > 0 && spread->known < count)
            warnings_ << QStringLiteral("%1 is recorded in %2 of the %3 frames").arg(QLatin1String(keyword)).arg(spread->known).arg(count);
    for (int i = 1; i < count; ++i)
        if (frames_[std::size_t(i)]->origin().black_levels != first.origin().black_levels) {
            warnings_ << QStringLiteral("The camera's black level of \"%1\" is not that of \"%2\"")
                             .arg(name_of(settings_.frames[i]), name_of(first_path));
            // One differing frame is enough for the warning, so the rest are not listed.
            break;
        }

    // Starts from the settings again, so a fallback to the plain mean in an earlier call does not
    // stick. Cards and messages use rule_, and so report what was really done.
    rule_ = settings_.rule;
    if (rule_.method == CombineMethod::mean && rule_.rejection != Rejection::none && count < min_rejection_samples) {
        rule_.rejection = Rejection::none;
        warnings_ << QStringLiteral("Rejection is not possible with %1 frames: the master is their plain mean").arg(count);
    }
}

// Needs open_frames to have succeeded. Settles the size of the bands, then builds the header and
// the pixels, and returns the rule used and the share of samples rejected or replaced.
MasterSummary Master::combine_and_write(int threads, const std::atomic<bool> &cancel,
                                        const std::function<void(int done, int total)> &progress)
{
    const int count = int(frames_.size());
    const MasterFrame &first = *frames_.at(0);
    const int width = first.width(), height = first.height(), channels = first.channels();
    const std::size_t row_samples = std::size_t(width) * std::size_t(channels);
    threads = std::max(1, threads);

    // Bands as high as the processor's caches hold beside the master's rows
    // (each band's samples are combined right after they are read), within
    // the memory for each thread, in whole steps of the
    // first frame's tiles (or strips), and enough of them for every thread.
    // Where a step of every frame passes the memory, bands are read across
    // tiles, which then decode more than once; fewer threads share the
    // memory where their steps would pass it together.
    const qint64 row_bytes = qint64(count) * qint64(row_samples) * qint64(sizeof(float));
    // row_bytes above is one row of all the frames: 20 mono frames 6000 wide need 20 x 6000 x 4 =
    // 480000 bytes. It counts floats, so 16-bit samples take half of the plan.
    int step = std::clamp(first.band_step(), 1, height);
    if (qint64(step) * row_bytes > master_band_bytes)
        step = 1;
    // If the memory holds 6 steps of all frames, 8 threads become 6. When it holds less than one,
    // the clamp still leaves a single thread.
    threads = int(std::clamp<qint64>(master_band_bytes / (qint64(step) * row_bytes), 1, threads));
    int rows = int(std::clamp<qint64>(std::min(master_band_bytes / threads, cached_band_bytes) / row_bytes, 1, height));
    // Aims at four bands or more for each thread, to even out the work. A height of 4000 with 8
    // threads allows (4000 + 31) / 32 = 125 rows.
    rows = std::min(rows, (height + 4 * threads - 1) / (4 * threads));
    // Rounds up to whole steps, so that a tile is not shared by two bands: with steps of 16, 125
    // rows become 128. The result can pass the image's height, which the next line cuts back.
    rows = std::max(step, (rows + step - 1) / step * step);
    rows = std::min(rows, height);
    // 4000 rows in bands of 128 make 32 bands, the last with the 32 rows left from row 3968.
    const int bands = (height + rows - 1) / rows;

    // Each band's rows go to `write_rows` as they are made.
    const auto combine = [&](const std::function<void(int top, int count, const float *rows)> &write_rows) {
        // next hands out the bands and done counts those already written, so progress never
        // includes a band still being worked on.
        std::atomic<int> next{0}, done{0};
        std::mutex counts_mutex;
        CombineCounts counts;
        Workers workers;
        // Frames of 16-bit samples are combined from them as they are, any
        // others from their samples as float.
        const bool sixteen_bits =
            std::all_of(frames_.begin(), frames_.end(), [](const auto &frame) { return frame->holds_16_bits(); });
        // sample_type is passed for its type alone, which gives one body for both 16-bit and float
        // samples. Each worker allocates its own buffers and uses them for all its bands.
        const auto combine_bands = [&](int worker, auto sample_type) {
            using Sample = decltype(sample_type);
            std::vector<Sample> samples(std::size_t(count) * std::size_t(rows) * row_samples);
            std::vector<float> combined(std::size_t(rows) * row_samples);
            std::vector<const Sample *> band(static_cast<std::size_t>(count));
            CombineCounts own;
            for (int b = next++; b < bands && !cancel.load() && !workers.stop.load(); b = next++) {
                const int top = b * rows, band_rows = std::min(rows, height - top);
                // Threads start at different frames, so that they seldom
                // wait on one file.
                for (int i = 0; i < count && !cancel.load(); ++i) {
                    // With 20 frames, 8 threads and worker 3 the offset is 60 / 8 = 7, so the
                    // order is 7 to 19, then 0 to 6. Slots go by f and not by i, so combining sees
                    // the frames in their own order.
                    const int f = (i + worker * count / threads) % count;
                    Sample *to = samples.data() + std::size_t(f) * std::size_t(rows) * row_samples;
                    frames_[std::size_t(f)]->read_rows(top, band_rows, to);
                    band[std::size_t(f)] = to;
                }
                // Cancelling during the reads leaves some slots unread or holding an earlier band,
                // so this band must not be combined.
                if (cancel.load())
                    break;
                combine_samples(band.data(), count, std::size_t(band_rows) * row_samples, rule_, combined.data(), own);
                // Called from several threads at once and with bands in any order, so write_rows
                // has to cope with both.
                write_rows(top, band_rows, combined.data());
                // Raised before the notice, so that the woken thread finds the new number.
                ++done;
                workers.notify();
            }
            // Each worker adds its counts once at its end, so the lock costs nothing inside the
            // loop.
            const std::lock_guard lock(counts_mutex);
            counts.samples += own.samples;
            counts.rejected += own.rejected;
        };
        // No more threads than bands, as the others would find nothing to do.
        workers.start(std::min(threads, bands), [&](int worker) {
            if (sixteen_bits)
                combine_bands(worker, std::uint16_t{});
            else
                combine_bands(worker, float{});
        });
        int shown = 0;
        workers.wait([&] {
            const int now = done.load();
            // Wake-ups can be merged or come without a finished band, so progress is called on a
            // change and may jump, say from 3 to 5.
            if (now != shown && progress)
                progress(shown = now, bands);
        });
        if (cancel.load())
            throw master_cancelled();
        // The workers are joined by now, so counts needs no lock. 500 rejected of 1000000 samples
        // give 0.0005; no samples at all give 0 instead of a division by zero.
        return counts.samples > 0 ? double(counts.rejected) / double(counts.samples) : 0.0;
    };

    MasterSummary summary;
    summary.frames = count;
    summary.rule = rule_;
    // Called twice for a plain FITS file, before and after the combining. The share enters
    // REJSHARE's value alone, so both calls give the same keywords in the same order.
    const auto origin_of = [&](double rejected_share) {
        // The cards: the first frame's that stay true, then the master's own.
        PictureOrigin origin;
        origin.kind = FileKind::fits;
        origin.bayer_pattern = first.origin().bayer_pattern.trimmed().toUpper();
        QStringList cards = kept_frame_cards(first.origin().fits_cards);
        if (!origin.bayer_pattern.isEmpty())
            cards << fits_card("BAYERPAT", fits_string_value(origin.bayer_pattern.toLatin1().constData()),
                               QStringLiteral("mosaic of the first stored 2 x 2 block"));
        if (first.rows_run_down())
            cards << fits_card("ROWORDER", fits_string_value("TOP-DOWN"), QStringLiteral("first stored row is the top row"));
        if (kind_)
            cards << fits_card("IMAGETYP", fits_string_value(*kind_ == MasterKind::dark ? "Dark Frame" : "Bias Frame"),
                               QStringLiteral("master of %1 frames").arg(count));
        cards << fits_card("NCOMBINE", QString::number(count), QStringLiteral("frames combined"));
        const bool median = rule_.method == CombineMethod::median;
        cards << fits_card("COMBINE", fits_string_value(median ? "median" : "mean"), QStringLiteral("how samples combine"));
        // combine_rule_text ignores rejection for a median, and the cards have to agree with it,
        // so REJECT says none and the bounds are left out.
        const Rejection rejection = median ? Rejection::none : rule_.rejection;
        cards << fits_card("REJECT",
                           fits_string_value(rejection == Rejection::sigma    ? "sigma"
                                                 : rejection == Rejection::winsor ? "winsor"
                                                                                  : "none"),
                           QStringLiteral("rejection before the mean"));
        if (rejection != Rejection::none) {
            cards << fits_card("REJLOW", fits_real_value(rule_.low), QStringLiteral("[sigma] low bound below the median"));
            cards << fits_card("REJHIGH", fits_real_value(rule_.high), QStringLiteral("[sigma] high bound above the median"));
        }
        cards << fits_card("REJSHARE", fits_real_value(rejected_share),
                           rejection == Rejection::winsor ? QStringLiteral("share of samples replaced by a bound")
                                                          : QStringLiteral("share of samples rejected"));
        Spread exposure, temperature;
        // The spreads are gathered again from the open frames, this time for the cards; the names
        // are needed for warnings only and stay empty.
        for (const auto &frame : frames_) {
            const FrameFacts facts = frame_facts(frame->origin());
            exposure.add(facts.exposure_seconds, QString());
            temperature.add(facts.sensor_celsius, QString());
        }
        // Exposures of 300, 300 and 310 s give EXPTIME 303.333 and EXPSPRD 10. Frames that do not
        // record it are left out of the mean, and with none recorded both cards are absent.
        if (exposure.known > 0) {
            cards << fits_card("EXPTIME", fits_real_value(exposure.mean()), QStringLiteral("[s] mean exposure of the frames"));
            cards << fits_card("EXPSPRD", fits_real_value(exposure.most - exposure.least),
                               QStringLiteral("[s] longest exposure less shortest"));
        }
        if (temperature.known > 0) {
            cards << fits_card("CCD-TEMP", fits_real_value(temperature.mean()), QStringLiteral("[C] mean sensor temperature"));
            cards << fits_card("TEMPSPRD", fits_real_value(temperature.most - temperature.least),
                               QStringLiteral("[C] warmest sensor less coldest"));
        }
        // kept_frame_cards removed this card; it returns with a comment saying whose start it is.
        // The first frame is the first one named, which need not be the earliest.
        if (const std::optional<QString> taken = fits_card_value(first.origin().fits_cards, QStringLiteral("DATE-OBS")))
            cards << fits_card("DATE-OBS", fits_string_value(taken->toLatin1().constData()),
                               QStringLiteral("start of the first frame"));
        add_history(cards, QStringLiteral("Quarnel: master of %1 frames, %2").arg(count).arg(combine_rule_text(rule_)));
        if (!first.origin().black_levels.isEmpty())
            add_history(cards, QStringLiteral("Quarnel: the camera's black level is kept in the data"));
        for (const QString &frame : settings_.frames)
            add_history(cards, QStringLiteral("frame %1").arg(name_of(frame)));
        origin.fits_cards = cards;
        return origin;
    };
    // A plain FITS master goes into its file band by band as it is made; a
    // tile-compressed one is compressed whole once made.
    if (!is_compressed_fits_name(settings_.output)) {
        // The share is not known until the last band is combined. The first origin therefore
        // carries 0, and the one returned by the function carries the real share.
        write_fits_in_bands(settings_.output, width, height, channels, origin_of(0.0), [&](const FitsRowsWriter &write_rows) {
            summary.rejected_share = combine(write_rows);
            return origin_of(summary.rejected_share);
        });
        return summary;
    }
    // Holds the whole master in memory: 6000 x 4000 mono pixels take 96 MB as float, on top of the
    // bands.
    Picture master(width, height, channels, SampleType::float32);
    summary.rejected_share = combine([&](int top, int band_rows, const float *rows) {
        // Workers copy at the same time without a lock, because no two bands share a row. One copy
        // covers the whole band, which relies on the picture's rows lying one after another.
        std::memcpy(master.row_of<float>(top), rows, std::size_t(band_rows) * row_samples * sizeof(float));
    });
    // Has to wait for the combining, which yields the share, and to come before saving, which
    // takes the cards from the picture.
    master.set_origin(origin_of(summary.rejected_share));
    save_picture(settings_.output, master, std::nullopt);
    return summary;
}
