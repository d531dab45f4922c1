#include "platform/file_name.h"

namespace {

constexpr char16_t first_kept_byte = 0xDC80; // stands for the byte 0x80

bool is_kept_byte(char16_t unit) { return unit >= first_kept_byte && unit <= 0xDCFF; }

bool is_continuation(uchar byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at the start of bytes, or 0.
qsizetype valid_sequence_length(QByteArrayView bytes)
{
    const auto byte = [&](qsizetype i) { return uchar(bytes[i]); };
    const uchar lead = byte(0);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    // The smallest second byte that is no overlong form or surrogate, and
    // the largest one within U+10FFFF.
    uchar second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            second_low = 0xA0;
        if (lead == 0xED)
            second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            second_low = 0x90;
        if (lead == 0xF4)
            second_high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < length || byte(1) < second_low || byte(1) > second_high)
        return 0;
    for (qsizetype i = 2; i < length; ++i) {
        if (!is_continuation(byte(i)))
            return 0;
    }
    return length;
}

} // namespace

QString file_name_from_bytes(QByteArrayView bytes)
{
    if (bytes.isValidUtf8())
        return QString::fromUtf8(bytes);
    QString name;
    name.reserve(bytes.size());
    while (!bytes.isEmpty()) {
        if (const qsizetype length = valid_sequence_length(bytes)) {
            name += QString::fromUtf8(bytes.first(length));
            bytes = bytes.sliced(length);
        } else {
            name += QChar(char16_t(first_kept_byte + uchar(bytes.front()) - 0x80));
            bytes = bytes.sliced(1);
        }
    }
    return name;
}

QByteArray file_name_bytes(const QString &name)
{
    QByteArray bytes;
    qsizetype run = 0; // the start of the characters not yet converted
    for (qsizetype i = 0; i < name.size(); ++i) {
        // A kept byte is a low surrogate without its high one before it.
        if (is_kept_byte(name[i].unicode()) && (i == 0 || !name[i - 1].isHighSurrogate())) {
            bytes += QStringView(name).sliced(run, i - run).toUtf8();
            bytes += char(name[i].unicode() - first_kept_byte + 0x80);
            run = i + 1;
        }
    }
    return bytes + QStringView(name).sliced(run).toUtf8();
}

QString shown_file_name(const QString &name)
{
    QString shown = name;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (is_kept_byte(shown[i].unicode()) && (i == 0 || !shown[i - 1].isHighSurrogate()))
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}
