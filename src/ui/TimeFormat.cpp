#include "ui/TimeFormat.h"

#include <cmath>
#include <limits>

QString TimeFormat::time(double seconds)
{
    if (!(seconds > 0)) // also NaN
        seconds = 0;
    // Far beyond any audio file; keeps the conversion defined for infinities.
    const double cap = double(std::numeric_limits<long long>::max() / 2);
    const long long whole = (long long)std::trunc(std::min(seconds, cap));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}
