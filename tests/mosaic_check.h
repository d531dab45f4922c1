#pragma once
// Whether a FITS file's BAYERPAT names the colours of its first stored 2 x 2
// samples, as other programs read it: the first row stored is the first row
// of the pattern, whatever ROWORDER says, and a sample's colour is told by
// its level (a fixture gives each colour a level of its own). Checked by
// cfitsio's own reading and by astropy's.
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <fitsio.h>
#include <map>

// Empty when BAYERPAT matches the block; else what is wrong.
inline QString first_block_fault(const QString &path, const std::map<char, int> &levels)
{
    fitsfile *file = nullptr;
    int status = 0;
    if (fits_open_file(&file, path.toLocal8Bit().constData(), READONLY, &status))
        return QStringLiteral("cfitsio cannot open %1").arg(path);
    char pattern[FLEN_VALUE] = {};
    fits_read_key_str(file, "BAYERPAT", pattern, nullptr, &status);
    long first[2] = {1, 1};
    double row1[2] = {}, row2[2] = {};
    fits_read_pix(file, TDOUBLE, first, 2, nullptr, row1, nullptr, &status);
    first[1] = 2;
    fits_read_pix(file, TDOUBLE, first, 2, nullptr, row2, nullptr, &status);
    fits_close_file(file, &status);
    if (status)
        return QStringLiteral("cfitsio status %1").arg(status);
    const QString letters = QString::fromLatin1(pattern).trimmed();
    const double block[4] = {row1[0], row1[1], row2[0], row2[1]};
    if (letters.size() != 4)
        return QStringLiteral("BAYERPAT '%1'").arg(letters);
    for (int i = 0; i < 4; ++i)
        if (int(block[i]) != levels.at(char(letters[i].toLatin1())))
            return QStringLiteral("BAYERPAT '%1', sample %2 of the first block is %3").arg(letters).arg(i).arg(block[i]);
    return QString();
}

// The same through astropy (Debian's Python): "skip: ..." where astropy is
// not there.
inline QString first_block_fault_astropy(const QString &path, const std::map<char, int> &levels)
{
    const QString script = QStringLiteral(
        "import sys\n"
        "try:\n"
        "    from astropy.io import fits\n"
        "except ImportError:\n"
        "    print('skip: astropy is not installed for /usr/bin/python3'); sys.exit(0)\n"
        "levels = dict(zip('RGB', map(int, sys.argv[2:5])))\n"
        "with fits.open(sys.argv[1]) as f:\n"
        "    hdu = f[0]\n"
        "    pattern = hdu.header['BAYERPAT'].strip()\n"
        "    data = hdu.data\n"
        "    block = [data[0, 0], data[0, 1], data[1, 0], data[1, 1]]\n"
        "    wrong = [i for i in range(4) if int(block[i]) != levels[pattern[i]]]\n"
        "    print('BAYERPAT %s, first block %s' % (pattern, block) if wrong else 'ok')\n");
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
        return QStringLiteral("skip: there is no /usr/bin/python3");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), script, path, QString::number(levels.at('R')), QString::number(levels.at('G')),
                  QString::number(levels.at('B'))});
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return QStringLiteral("astropy failed: ") + QString::fromLocal8Bit(python.readAllStandardError());
    const QString said = QString::fromLocal8Bit(python.readAllStandardOutput()).trimmed();
    return said == u"ok" ? QString() : said;
}
