// Peak resident memory of the program after loading two 6000 x 4000
// pictures through the loading path and processing them:
//   QT_QPA_PLATFORM=offscreen build/quarnel_peak_memory
// It prints the peak, the bytes of the four full-size bitmaps (dark frame,
// raw test image, scaled dark frame, corrected image) and the difference.
// With the argument "float", the same for two 9576 x 6388 float mono FITS
// files, the frames of a 61-megapixel full-frame camera. With "batch", the
// peak of a command-line batch over 8 lights of 6000 x 4000 16-bit mono FITS
// against the dark frame and two lights per worker. With "load FILE", the peak
// of loading that one file alone, beside its picture's and the file's bytes.
// With "fits-one-tile" or "fits-sparse", the same for a FITS file made for it
// in a temporary folder and loaded by a child process: a 357-megapixel 16-bit
// frame Rice-compressed in one tile (a few MiB), or an 18,700 x 18,700
// 16-bit frame whose data is a hole in a sparse file (a block on disk).
// With "master COUNT", the peak of a command-line master of COUNT frames of
// 6000 x 4000 16-bit mono FITS (1 GiB of files for 20), with "master COUNT
// raw" of COUNT DNG files of that size (decoded to scratch files).
#include "formats/picture_file.h"
#include "dng_fixture.h"
#include "window_support.h"

#include <QFile>
#include <QFileInfo>
#include <fitsio.h>
#include <vector>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sched.h>
#include <algorithm>

int main(int argc, char *argv[])
{
    if (argc > 2 && std::strcmp(argv[1], "load") == 0) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const Picture picture = load_picture(path);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const double picture_bytes = double(picture.stride()) * picture.height() / (1024 * 1024);
        std::printf("peak resident %.0f MiB (%.0f MiB before the load), picture %.0f MiB, file %.0f MiB\n",
                    usage.ru_maxrss / 1024.0, before.ru_maxrss / 1024.0, picture_bytes,
                    double(QFileInfo(path).size()) / (1024 * 1024));
        return 0;
    }
    if (argc > 1 && (std::strcmp(argv[1], "fits-one-tile") == 0 || std::strcmp(argv[1], "fits-sparse") == 0)) {
        // Made by one child and loaded by another: the memory of making it
        // is no part of the load's peak.
        QCoreApplication application(argc, argv);
        const QTemporaryDir folder;
        const QString path = folder.filePath(std::strcmp(argv[1], "fits-one-tile") == 0 ? QStringLiteral("one-tile.fz")
                                                                                       : QStringLiteral("sparse.fits"));
        for (const QStringList &arguments : {QStringList{QStringLiteral("make"), QString::fromLatin1(argv[1]), path},
                                             QStringList{QStringLiteral("load"), path}}) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(), arguments);
            if (!child.waitForFinished(-1) || child.exitCode() != 0)
                return 1;
        }
        return 0;
    }
    if (argc > 3 && std::strcmp(argv[1], "make") == 0) {
        const bool one_tile = std::strcmp(argv[2], "fits-one-tile") == 0;
        const long side = one_tile ? 18894 : 18700;
        const QString path = QString::fromLocal8Bit(argv[3]);
        fitsfile *file = nullptr;
        int status = 0;
        fits_create_file(&file, ("!" + path).toLocal8Bit().constData(), &status);
        if (one_tile) {
            long axes[2] = {side, side};
            long tile[2] = {side, side};
            fits_set_compression_type(file, RICE_1, &status);
            fits_set_tile_dim(file, 2, tile, &status);
            fits_create_img(file, USHORT_IMG, 2, axes, &status);
            const std::vector<unsigned short> samples(std::size_t(side) * std::size_t(side), 1000);
            fits_write_img(file, TUSHORT, 1, LONGLONG(side) * side, const_cast<unsigned short *>(samples.data()), &status);
            fits_close_file(file, &status);
        } else {
            // A frame of 1 x 1 whose header then claims the whole frame, its
            // data left a hole.
            long one[2] = {1, 1};
            const unsigned short sample = 0;
            fits_create_img(file, USHORT_IMG, 2, one, &status);
            fits_write_img(file, TUSHORT, 1, 1, const_cast<unsigned short *>(&sample), &status);
            fits_close_file(file, &status);
            QFile written(path);
            if (status == 0 && written.open(QIODevice::ReadWrite)) {
                QByteArray header = written.read(2880);
                for (const char *axis : {"NAXIS1  =", "NAXIS2  ="}) {
                    const qsizetype at = header.indexOf(axis);
                    header.replace(at, 80, QByteArray(axis).append(QByteArray::number(qlonglong(side)).rightJustified(21)).leftJustified(80));
                }
                written.seek(0);
                if (written.write(header) != 2880 || !written.resize(2880 + (qint64(side) * side * 2 + 2879) / 2880 * 2880))
                    status = FILE_NOT_CREATED;
            }
        }
        if (status) {
            std::fprintf(stderr, "cfitsio could not make the file (status %d)\n", status);
            return 1;
        }
        return 0;
    }
    QApplication application(argc, argv);
    const QTemporaryDir folder;
    if (argc > 2 && std::strcmp(argv[1], "master") == 0) {
        const int count = std::max(2, std::atoi(argv[2]));
        const bool raw = argc > 3 && std::strcmp(argv[3], "raw") == 0;
        QStringList arguments = {"--master", "--out", folder.filePath("master.fits")};
        {
            Picture picture(6000, 4000, 1, SampleType::uint16);
            for (int i = 0; i < count; ++i) {
                for (int y = 0; y < picture.height(); ++y)
                    for (int x = 0; x < picture.width(); ++x)
                        picture.row_of<std::uint16_t>(y)[x] = std::uint16_t(800 + (x * 7 + y * 13 + i * 31) % 1000);
                arguments << folder.filePath(QStringLiteral("dark_%1.%2").arg(i).arg(raw ? "dng" : "fits"));
                if (!raw) {
                    save_picture(arguments.last(), picture, std::nullopt);
                    continue;
                }
                DngLayout layout;
                layout.width = picture.width();
                layout.height = picture.height();
                write_dng(arguments.last(), layout, [&](int x, int y) { return picture.row_of<std::uint16_t>(y)[x]; });
            }
        }
        QProcess master;
        master.start(QStringLiteral(QUARNEL_PROGRAM), arguments);
        master.waitForFinished(-1);
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        const double frame = 6000.0 * 4000 * 2 / (1024 * 1024);
        std::printf("master of %d %s frames, exit %d: peak resident %.0f MiB; one frame %.0f MiB, all of them %.0f MiB\n",
                    count, raw ? "DNG" : "FITS", master.exitCode(), usage.ru_maxrss / 1024.0, frame, frame * count);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "batch") == 0) {
        QStringList arguments = {"--batch", "--dark", folder.filePath("dark.fits"), "--out", folder.filePath("out")};
        {
            Picture picture(6000, 4000, 1, SampleType::uint16);
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    picture.row_of<std::uint16_t>(y)[x] = std::uint16_t(800 + (x * 7 + y * 13) % 1000);
            save_picture(arguments[2], picture, std::nullopt);
            for (int i = 0; i < 8; ++i) {
                arguments << folder.filePath(QStringLiteral("light_%1.fits").arg(i));
                save_picture(arguments.last(), picture, std::nullopt);
            }
        }
        QProcess batch;
        batch.start(QStringLiteral(QUARNEL_PROGRAM), arguments);
        batch.waitForFinished(-1);
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        const double peak = usage.ru_maxrss / 1024.0;
        // The batch runs a worker per core it may use (taskset), 8 at most
        // for 8 lights; each may hold its light and the one being finished.
        cpu_set_t cores;
        CPU_ZERO(&cores);
        const int usable = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
        const int workers = std::clamp(usable, 1, 8);
        const double pictures = (1.0 + 2.0 * workers) * 6000 * 4000 * 2 / (1024 * 1024);
        std::printf("batch of 8 lights, exit %d: peak resident %.0f MiB; the dark frame and two lights for each of %d "
                    "workers %.0f MiB\n",
                    batch.exitCode(), peak, workers, pictures);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "float") == 0) {
        const QString dark_path = folder.filePath("dark.fits");
        const QString test_path = folder.filePath("test.fits");
        {
            Picture picture(9576, 6388, 1, SampleType::float32);
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    picture.row_of<float>(y)[x] = float((x * 7 + y * 13) % 1000);
            save_picture(dark_path, picture, ScaleNote{100, 255, QString()});
            save_picture(test_path, picture, ScaleNote{100, 255, QString()});
        }
        QuarnelWindow window(folder.path() + QLatin1Char('/'));
        window.show();
        window.open_files({dark_path, test_path});
        if (!wait_for_work(window))
            return 1;
        set_scale(window, 153);
        ui(window).test_dark_image->repaint();
        ui(window).test_image->repaint();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const double peak = usage.ru_maxrss / 1024.0;
        const double pictures = 4.0 * 9576 * 6388 * 4 / (1024 * 1024);
        std::printf("peak resident %.0f MiB, four float pictures %.0f MiB, beyond them %.0f MiB\n", peak, pictures,
                    peak - pictures);
        return 0;
    }
    const QString dark_path = folder.filePath("dark.bmp");
    const QString test_path = folder.filePath("test.bmp");
    // Writing the files needs less memory than the part measured after it.
    save_bitmap(dark_path, noise_image(6000, 4000, 1));
    save_bitmap(test_path, noise_image(6000, 4000, 2));
    QuarnelWindow window(folder.path() + QLatin1Char('/'));
    window.show();
    window.open_files({dark_path, test_path});
    if (!wait_for_work(window))
        return 1;
    set_scale(window, 153);
    ui(window).test_dark_image->repaint();
    ui(window).test_image->repaint();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peak = usage.ru_maxrss / 1024.0; // kB to MB
    const double bitmaps = 4.0 * 6000 * 4000 * 3 / (1024 * 1024);
    std::printf("peak resident %.0f MiB, four bitmaps %.0f MiB, beyond them %.0f MiB\n", peak, bitmaps,
                peak - bitmaps);
    return 0;
}
