#include "window/inspect_readout.h"

#include "formats/fits_file.h"

namespace {

// A sample of a picture as the readout shows it, in its own units: a whole
// number of ADU, or the float value; a dash where the picture does not reach.
QString sample_text(const Picture &picture, QPoint pixel, int channel)
{
    if (!picture.rect().contains(pixel))
        return QStringLiteral("\u2013");
    const qsizetype i = qsizetype(pixel.x()) * picture.channels() + channel;
    switch (picture.sample_type()) {
    case SampleType::uint8:
        return QString::number(picture.row(pixel.y())[i]);
    case SampleType::uint16:
        return QString::number(picture.row_of<std::uint16_t>(pixel.y())[i]);
    case SampleType::float32:
        break;
    }
    return QString::number(picture.row_of<float>(pixel.y())[i], 'g', 7);
}

// A pixel as its file's kind counts it, said in a word: a FITS picture's
// from 1, row 1 the file's first row (the bottom one unless ROWORDER says
// TOP-DOWN), as DS9 gives them; any other picture's from 0 at the top left,
// as image editors give them.
QString pixel_coordinates(const Picture &picture, QPoint pixel)
{
    if (picture.origin().kind != FileKind::fits)
        return QStringLiteral("image x %1, y %2").arg(pixel.x()).arg(pixel.y());
    const int row = fits_rows_run_down(picture.origin()) ? pixel.y() + 1 : picture.height() - pixel.y();
    return QStringLiteral("FITS x %1, y %2").arg(pixel.x() + 1).arg(row);
}

// The bias in force at a sample: the bias frame's, or the pedestal (a dash
// where the bias frame does not reach); none without a bias.
QString bias_text(const Bias &bias, QPoint pixel, int channel)
{
    if (!bias.frame.is_null())
        return sample_text(bias.frame, pixel, channel);
    return QString::number(bias.pedestal, 'g', 7);
}

} // namespace

QString pixel_readout(const DarkCorrection &model, QPoint p)
{
    const Picture &dark = model.dark_picture();
    const Picture &test = model.test_picture();
    if (!(dark.rect().contains(p) || test.rect().contains(p)))
        return QString();
    // The test image's coordinates, or the dark frame's where only it reaches.
    QString text = pixel_coordinates(test.rect().contains(p) ? test : dark, p);
    // Red, green, blue, as people read a colour; the bitmap holds them the
    // other way round.
    const struct {
        QString name;
        int byte;
    } colours[] = {{QStringLiteral("R"), 2}, {QStringLiteral("G"), 1}, {QStringLiteral("B"), 0}};
    const bool mono = (test.is_null() ? dark : test).channels() == 1;
    const Bias &bias = model.bias();
    for (const auto &channel : colours) {
        const int c = mono ? 0 : channel.byte;
        QString samples = QStringLiteral("d ") + sample_text(dark, p, c);
        if (bias.in_force())
            samples += QStringLiteral(" b ") + bias_text(bias, p, c);
        samples += QStringLiteral(" t %1 S %2 C %3")
                       .arg(sample_text(test, p, c), sample_text(model.scaled_picture(), p, c),
                            sample_text(model.corrected_picture(), p, c));
        if (mono) {
            text += QStringLiteral("   ") + samples;
            break;
        }
        text += QStringLiteral("   %1: %2").arg(channel.name, samples);
    }
    return text;
}
