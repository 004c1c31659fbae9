#pragma once
// What the whole-process benchmarks of interleaved rounds share: the median of a series (of figures or
// of per-round ratios), the load average to print beside them, and the number of rounds
// (TESSARY_BENCH_ROUNDS, 10 unless set).
#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>

namespace benchsupport {

inline double median(QList<double> values)
{
    if (values.isEmpty()) return -1;
    std::sort(values.begin(), values.end());
    const qsizetype mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// "1.23 2.34 3.45": the load averages over 1, 5 and 15 minutes.
inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

inline int rounds()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("TESSARY_BENCH_ROUNDS", &ok);
    return ok && value > 0 ? value : 10;
}

} // namespace benchsupport
