// Dates and times as the windows show them and as saved files are named.
// Digits are always Latin (the C locale), whatever the system's language;
// the time is the one given (callers pass local time).
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// "2024/05/01 08:03:09": event times, clip captions.
inline const QString kDateTimeFormat = QStringLiteral("yyyy/MM/dd HH:mm:ss");
// "2024/05/01 08:03": the begin of a time range.
inline const QString kDateMinuteFormat = QStringLiteral("yyyy/MM/dd HH:mm");
// "08:03": the end of a time range on the same day.
inline const QString kMinuteFormat = QStringLiteral("HH:mm");
// "20240501080309": the stamp in the names of saved clips and pictures.
inline const QString kFileStampFormat = QStringLiteral("yyyyMMddHHmmss");

inline QString dateText(const QDateTime& time, const QString& format = kDateTimeFormat) {
    return QLocale::c().toString(time, format);
}
